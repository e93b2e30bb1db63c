#pragma once

#include "protocol/PeerStatus.h"
#include "support/UUID.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The published picture of the engine's state: plain values copied to the user interface
// and compared to decide whether anything must be shown again.
namespace velloway {

enum class StatusColor { off, red, yellow, green };

// "off", "red", "yellow" or "green": the colour of a status dot, by name.
inline std::string colorName(StatusColor color) {
    switch (color) {
    case StatusColor::off:
        return "off";
    case StatusColor::red:
        return "red";
    case StatusColor::yellow:
        return "yellow";
    case StatusColor::green:
        return "green";
    }
    return "off";
}

// One line of a session's activity log.
struct LogEntry {
    UUID id;
    WallClock::time_point date;
    std::string text;

    bool operator==(const LogEntry&) const = default;
};

// The published state of one session.
struct SessionStatus {
    UUID id;
    std::string name;
    bool enabled = false;
    bool running = false;
    // Just switched on, the real state not known yet: neither running nor failing.
    bool starting = false;
    std::optional<std::string> problem;
    // The problem is the local network being unavailable: on Linux, no DNS-SD daemon.
    bool localNetworkDenied = false;
    std::optional<std::string> registeredName;
    std::vector<PeerStatus> peers;
    std::vector<ParticipantStatus> participants;
    std::vector<LogEntry> log; // oldest first

    std::size_t connectedPeers() const;
    StatusColor color() const;
    // The one-line description shown in the menu, the sidebar and the session pane.
    std::string summary() const;

    bool operator==(const SessionStatus&) const = default;
};

} // namespace velloway
