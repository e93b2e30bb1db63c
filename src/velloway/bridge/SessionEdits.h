#pragma once

#include "config/Config.h"
#include "control/SessionEditing.h"

#include <QString>
#include <functional>
#include <optional>

namespace velloway {

class SessionManager;

// The settings the session pane changes, each checked and written through the manager. Every
// write takes the manager's current settings of the session, changes one field and hands the
// copy back; a session deleted meanwhile takes no edits and says nothing.
class SessionEdits {
public:
    static constexpr std::uint16_t lowestPort = SessionEditing::lowestPort;
    static constexpr std::uint16_t highestPort = SessionEditing::highestPort;

    SessionEdits(SessionManager& manager, const UUID& id) : manager_(manager), id_(id) {}

    // Each answers whether the edit was taken; a refused one changes nothing.
    bool rename(const QString& text);
    bool setNetworkName(const QString& text);
    bool setPort(const QString& text);
    void setActivateOnLaunch(bool on);
    void setWhoMayConnect(JoinPolicy policy);
    void removePeer(const UUID& peer);
    void appendPeer(const PeerConfig& peer);

    // Why the last port was refused; none once a port was taken.
    const std::optional<QString>& portMessage() const { return portMessage_; }

    // `text` without spaces and tabs at either end (line breaks stay).
    static QString withoutBlanks(const QString& text);
    // The number `text` spells: decimal digits with an optional leading "+", spaces and tabs
    // allowed at both ends, within 16 bits.
    static std::optional<std::uint16_t> parsePort(const QString& text);

private:
    void write(const std::function<void(SessionConfig&)>& change);
    bool refusePort(const QString& message);

    SessionManager& manager_;
    UUID id_;
    std::optional<QString> portMessage_;
};

} // namespace velloway
