#pragma once

#include "support/UUID.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velloway {

class SessionManager;

// The answer to one call: values of the given D-Bus signature ("s", "o" or "as" items), or a
// D-Bus error name with the text the user reads.
struct ControlAnswer {
    std::string errorName{}; // empty: success
    std::string errorText{};
    std::string signature{};
    std::vector<std::string> values{};

    static ControlAnswer error(std::string name, std::string text) {
        return {std::move(name), std::move(text), {}, {}};
    }
};

// The edits the bus offers, each done on the main thread through the manager with the
// window's checks, answering in the window's words. Nothing is changed when one is refused.
namespace ControlCalls {

ControlAnswer addSession(SessionManager& manager, const std::string& name, const std::string& port,
                         const std::string& whoMayConnect, bool on);
ControlAnswer moveSession(SessionManager& manager, const std::string& id, std::uint32_t position);

ControlAnswer remove(SessionManager& manager, const UUID& session);
// Keys "Name", "NetworkName", "Port", "WhoMayConnect" and "ActivateOnLaunch" ("true" or
// "false"), all checked before any is made.
ControlAnswer update(SessionManager& manager, const UUID& session,
                     const std::map<std::string, std::string>& changes);
ControlAnswer setEnabled(SessionManager& manager, const UUID& session, bool on);
ControlAnswer addPeer(SessionManager& manager, const UUID& session, const std::string& name,
                      const std::string& host, const std::string& port);
ControlAnswer addNetworkPeer(SessionManager& manager, const UUID& session,
                             const std::string& service);
ControlAnswer removePeer(SessionManager& manager, const UUID& session, const std::string& peer);
ControlAnswer retryPeer(SessionManager& manager, const UUID& session, const std::string& peer);
ControlAnswer disconnect(SessionManager& manager, const UUID& session, std::uint32_t participant);

} // namespace ControlCalls
} // namespace velloway
