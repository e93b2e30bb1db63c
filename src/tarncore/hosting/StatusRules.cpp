#include "hosting/StatusRules.h"

#include "support/Quoted.h"

#include <algorithm>

namespace velloway::StatusRules {

StatusColor color(bool enabled, bool running, std::size_t peers, std::size_t connected) {
    if (!enabled) {
        return StatusColor::off;
    }
    if (!running) {
        return StatusColor::red;
    }
    if (peers == 0 || connected >= peers) {
        return StatusColor::green;
    }
    return connected >= 1 ? StatusColor::yellow : StatusColor::red;
}

StatusColor overall(const std::vector<SessionStatus>& statuses) {
    std::vector<StatusColor> colors;
    for (const SessionStatus& status : statuses) {
        if (status.enabled) {
            colors.push_back(status.color());
        }
    }
    const auto all = [&colors](StatusColor wanted) {
        return std::all_of(colors.begin(), colors.end(),
                           [wanted](StatusColor c) { return c == wanted; });
    };
    if (all(StatusColor::red)) { // also when nothing is switched on
        return StatusColor::red;
    }
    return all(StatusColor::green) ? StatusColor::green : StatusColor::yellow;
}

namespace {

std::string connectionCount(std::size_t count, const char* none) {
    if (count == 0) {
        return none;
    }
    return count == 1 ? "1 connection" : std::to_string(count) + " connections";
}

} // namespace

std::string headline(const std::vector<SessionStatus>& statuses) {
    if (statuses.empty()) {
        return "No sessions set up";
    }
    std::vector<const SessionStatus*> enabled;
    for (const SessionStatus& status : statuses) {
        if (status.enabled) {
            enabled.push_back(&status);
        }
    }
    if (enabled.empty()) {
        return "All sessions are off";
    }
    for (const SessionStatus* status : enabled) {
        if (!status->running && !status->starting) {
            return enabled.size() == 1 ? "Session can't start"
                                       : curlyQuoted(status->name) + " can't start";
        }
    }
    std::size_t total = 0;
    std::size_t connected = 0;
    std::size_t participants = 0;
    for (const SessionStatus* status : enabled) {
        total += status->peers.size();
        connected += status->connectedPeers();
        participants += status->participants.size();
    }
    if (total == 0) {
        return connectionCount(participants, "Waiting for connections");
    }
    if (connected == total) {
        return total == 1 ? "Peer connected" : "All " + std::to_string(total) + " peers connected";
    }
    return std::to_string(connected) + " of " + std::to_string(total) + " peers connected";
}

} // namespace velloway::StatusRules

// A session's own colour and summary follow the same rules.
namespace velloway {

std::size_t SessionStatus::connectedPeers() const {
    return static_cast<std::size_t>(
        std::count_if(peers.begin(), peers.end(), [](const PeerStatus& p) { return p.connected; }));
}

StatusColor SessionStatus::color() const {
    if (enabled && starting) {
        return StatusColor::yellow;
    }
    return StatusRules::color(enabled, running, peers.size(), connectedPeers());
}

std::string SessionStatus::summary() const {
    if (!enabled) {
        return "Off";
    }
    if (starting) {
        return "Starting\u2026";
    }
    if (problem && !running) {
        return *problem;
    }
    if (peers.empty()) {
        return StatusRules::connectionCount(participants.size(), "On, waiting for connections");
    }
    const std::size_t connected = connectedPeers();
    const std::size_t count = peers.size();
    if (connected == count) {
        return count == 1 ? "Connected" : "All " + std::to_string(count) + " peers connected";
    }
    std::string waiting;
    if (count - connected == 1) {
        const auto missing = std::find_if(peers.begin(), peers.end(),
                                          [](const PeerStatus& p) { return !p.connected; });
        waiting = "waiting for " + curlyQuoted(missing->name);
    } else {
        waiting = "waiting for " + std::to_string(count - connected) + " peers";
    }
    if (connected == 0) {
        waiting[0] = 'W';
        return waiting;
    }
    return std::to_string(connected) + " of " + std::to_string(count) + " connected, " + waiting;
}

} // namespace velloway
