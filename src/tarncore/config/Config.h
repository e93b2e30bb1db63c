#pragma once

#include "protocol/PeerConfig.h"
#include "support/UUID.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velloway {

// One hosted session's saved settings. The defaults are those a session read from the
// settings file gets for the keys the file lacks. Every field has an initializer so that
// designated initializers may leave any of them out.
struct SessionConfig {
    static constexpr std::uint16_t defaultPort = 5004;

    UUID id = UUID::random();
    std::string name = "Session";
    // Empty: advertise under `name`.
    std::string bonjourName{};
    // The control port; the data port is the next one.
    std::uint16_t port = defaultPort;
    bool activateOnLaunch = true;
    JoinPolicy whoMayConnect = JoinPolicy::anyone;
    std::vector<PeerConfig> peers{};
    // The MIDI unique IDs the virtual endpoints had when first created; 0: none recorded yet.
    std::int32_t sourceUniqueID = 0;
    std::int32_t destinationUniqueID = 0;

    // The name advertised on the network: `bonjourName` without spaces and tabs at either
    // end, or `name` as stored when that leaves nothing.
    std::string networkName() const;

    bool operator==(const SessionConfig&) const = default;
    std::size_t hash() const;
};

// The whole configuration; the order of `sessions` is the order of the sidebar and the menu.
struct AppConfig {
    std::vector<SessionConfig> sessions{};

    bool operator==(const AppConfig&) const = default;
};

} // namespace velloway

template <> struct std::hash<velloway::SessionConfig> {
    std::size_t operator()(const velloway::SessionConfig& session) const noexcept {
        return session.hash();
    }
};
