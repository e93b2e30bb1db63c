// The edits the settings window makes: add, remove, move and update sessions, look them up,
// reconnect and disconnect, and choose or check ports. Each change is saved at once, then
// carried over to the engine queue.

#include "hosting/SessionManager.h"
#include "support/Quoted.h"
#include "transport/UDPSocketPair.h"

#include <algorithm>
#include <set>

namespace velloway {

namespace {

constexpr std::uint16_t firstSuggestedPort = 5004;
constexpr std::uint16_t lastSuggestedPort = 64998;

std::uint16_t dataPort(std::uint16_t port) {
    return static_cast<std::uint16_t>(port + 1);
}

} // namespace

std::string SessionManager::uniqueName(const std::string& base) const {
    std::set<std::string> names;
    for (const SessionConfig& session : config_.get().sessions) {
        names.insert(session.name);
    }
    int number = 1;
    if (base != "Session") {
        if (!names.contains(base)) {
            return base;
        }
        number = 2;
    }
    for (;; ++number) {
        std::string candidate = base + " " + std::to_string(number);
        if (!names.contains(candidate)) {
            return candidate;
        }
    }
}

SessionConfig SessionManager::addSession(std::optional<SessionConfig> given) {
    SessionConfig added;
    if (given) {
        added = std::move(*given);
        const auto& sessions = config_.get().sessions;
        const bool taken =
            std::any_of(sessions.begin(), sessions.end(),
                        [&added](const SessionConfig& s) { return s.name == added.name; });
        if (taken) {
            added.name = uniqueName(added.name);
        }
    } else {
        added.id = UUID::random();
        added.name = uniqueName("Session");
        added.port = suggestPort();
    }
    AppConfig config = config_.get();
    config.sessions.push_back(added);
    saveConfig(std::move(config));
    const std::vector<UUID> order = sessionIDs(config_.get().sessions);
    queue_.sync([this, &added, &order] {
        createSession(added);
        recordNotedUniqueIDs();
        order_ = order;
    });
    queue_.post(engineWork([this] { scheduleSnapshot(); }));
    return added;
}

void SessionManager::removeSession(const UUID& id) {
    AppConfig config = config_.get();
    if (std::erase_if(config.sessions, [&id](const SessionConfig& s) { return s.id == id; }) == 0) {
        return;
    }
    const std::vector<UUID> remaining = sessionIDs(config.sessions);
    saveConfig(std::move(config));
    queue_.post(engineWork([this, id, remaining] {
        if (const auto session = sessions_.find(id); session != sessions_.end()) {
            session->second->stop();
            sessions_.erase(session);
        }
        endpoints_.erase(id); // releasing them removes the virtual ports
        lastUniqueIDs_.erase(id);
        reportedDrops_.erase(id);
        order_ = remaining;
        scheduleSnapshot();
    }));
}

void SessionManager::moveSessions(const std::set<std::size_t>& from, std::size_t to) {
    std::vector<SessionConfig> sessions = config_.get().sessions;
    std::vector<SessionConfig> taken;
    for (std::size_t position : from) {
        taken.push_back(sessions.at(position));
    }
    for (auto position = from.rbegin(); position != from.rend(); ++position) {
        sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(*position));
    }
    const auto below = static_cast<std::size_t>(
        std::count_if(from.begin(), from.end(), [to](std::size_t p) { return p < to; }));
    const std::size_t insertAt = std::min(to >= below ? to - below : 0, sessions.size());
    sessions.insert(sessions.begin() + static_cast<std::ptrdiff_t>(insertAt), taken.begin(),
                    taken.end());
    const std::vector<UUID> order = sessionIDs(sessions);
    saveConfig(AppConfig{std::move(sessions)});
    queue_.post(engineWork([this, order] {
        order_ = order;
        scheduleSnapshot();
    }));
}

void SessionManager::update(const SessionConfig& settings) {
    AppConfig config = config_.get();
    const auto stored =
        std::find_if(config.sessions.begin(), config.sessions.end(),
                     [&settings](const SessionConfig& s) { return s.id == settings.id; });
    if (stored == config.sessions.end()) {
        return;
    }
    SessionConfig copy = settings;
    // The unique IDs belong to the manager; callers never change them.
    copy.sourceUniqueID = stored->sourceUniqueID;
    copy.destinationUniqueID = stored->destinationUniqueID;
    if (copy == *stored) {
        return;
    }
    const bool renamed = copy.name != stored->name;
    *stored = copy;
    saveConfig(std::move(config));
    queue_.post(engineWork([this, copy, renamed] {
        if (NetworkSession* session = findSession(copy.id)) {
            session->update(copy);
        }
        if (const auto endpoints = endpoints_.find(copy.id);
            renamed && endpoints != endpoints_.end()) {
            endpoints->second->rename(copy.name);
        }
        scheduleSnapshot();
    }));
}

std::optional<SessionConfig> SessionManager::session(const UUID& id) const {
    for (const SessionConfig& session : config_.get().sessions) {
        if (session.id == id) {
            return session;
        }
    }
    return std::nullopt;
}

void SessionManager::reconnect(const UUID& session, const UUID& peer) {
    queue_.post(engineWork([this, session, peer] {
        if (NetworkSession* target = findSession(session)) {
            target->reconnect(peer);
        }
    }));
}

void SessionManager::disconnect(const UUID& session, std::uint32_t participant) {
    queue_.post(engineWork([this, session, participant] {
        if (NetworkSession* target = findSession(session)) {
            target->disconnect(participant);
        }
    }));
}

std::uint16_t SessionManager::suggestPort(std::optional<UUID> excluding) const {
    std::set<std::uint16_t> used;
    for (const SessionConfig& session : config_.get().sessions) {
        if (session.id != excluding) {
            used.insert(session.port);
            used.insert(dataPort(session.port));
        }
    }
    for (unsigned candidate = firstSuggestedPort; candidate <= lastSuggestedPort; candidate += 2) {
        const auto port = static_cast<std::uint16_t>(candidate);
        if (used.contains(port) || used.contains(dataPort(port))) {
            continue;
        }
        if (UDPSocketPair::canBind(port)) {
            return port;
        }
    }
    return firstSuggestedPort;
}

std::optional<std::string> SessionManager::portClashes(std::uint16_t port, const UUID& id) const {
    for (const SessionConfig& session : config_.get().sessions) {
        if (session.id == id) {
            continue;
        }
        if (session.port == port || session.port == dataPort(port) ||
            dataPort(session.port) == port) {
            return curlyQuoted(session.name) + " uses port " + std::to_string(session.port) +
                   " and " + std::to_string(dataPort(session.port)) + ".";
        }
    }
    return std::nullopt;
}

} // namespace velloway
