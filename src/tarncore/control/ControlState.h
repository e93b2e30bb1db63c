#pragma once

#include "config/Config.h"
#include "hosting/Status.h"
#include "midi/DurableMIDIService.h"

#include <string>
#include <vector>

namespace velloway {

class SessionManager;

// What the bus shows of one session: its settings and its published status.
struct ControlSession {
    SessionConfig settings;
    SessionStatus status;

    bool operator==(const ControlSession&) const = default;
};

// The picture the bus serves, copied from the manager on the main thread so that the bus
// thread answers property reads without asking anyone.
struct ControlState {
    std::vector<ControlSession> sessions; // in the sidebar's order
    std::string headline;
    StatusColor overall = StatusColor::red;
    std::vector<std::string> networkSessions;
    MIDIAvailability midi; // whether the sessions' ports are on a MIDI system, which, or why not

    static ControlState of(const SessionManager& manager);
    const ControlSession* find(const UUID& id) const;
    bool operator==(const ControlState&) const = default;
};

} // namespace velloway
