#include "control/ControlState.h"

#include "hosting/SessionManager.h"

#include <algorithm>

namespace velloway {

ControlState ControlState::of(const SessionManager& manager) {
    ControlState state;
    const auto& statuses = manager.statuses().get();
    for (const SessionConfig& settings : manager.config().get().sessions) {
        ControlSession session{.settings = settings, .status = {}};
        const auto status = std::ranges::find_if(
            statuses, [&settings](const SessionStatus& s) { return s.id == settings.id; });
        if (status != statuses.end()) {
            session.status = *status;
        } else {
            session.status.id = settings.id;
            session.status.name = settings.name;
        }
        state.sessions.push_back(std::move(session));
    }
    state.headline = manager.headline().get();
    state.overall = manager.overall().get();
    state.networkSessions = manager.networkSessions().get();
    state.midi = manager.midi().get();
    return state;
}

const ControlSession* ControlState::find(const UUID& id) const {
    const auto session = std::ranges::find_if(
        sessions, [&id](const ControlSession& s) { return s.settings.id == id; });
    return session == sessions.end() ? nullptr : &*session;
}

} // namespace velloway
