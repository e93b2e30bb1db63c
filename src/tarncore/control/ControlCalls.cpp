#include "control/ControlCalls.h"

#include "control/ControlNames.h"
#include "control/SessionEditing.h"
#include "hosting/SessionManager.h"
#include "support/Quoted.h"

#include <algorithm>

namespace velloway::ControlCalls {

namespace {

using SessionEditing::Refusal;

const ControlAnswer done{};

ControlAnswer refused(const Refusal& refusal) {
    switch (refusal.kind) {
    case Refusal::Kind::invalidPort:
        return ControlAnswer::error(ControlNames::invalidPortError, refusal.text);
    case Refusal::Kind::portInUse:
        return ControlAnswer::error(ControlNames::portInUseError, refusal.text);
    case Refusal::Kind::invalidName:
        return ControlAnswer::error(ControlNames::invalidNameError, refusal.text);
    case Refusal::Kind::invalidValue:
        break;
    }
    return ControlAnswer::error(ControlNames::invalidValueError, refusal.text);
}

ControlAnswer invalidValue(const std::string& text) {
    return ControlAnswer::error(ControlNames::invalidValueError, text);
}

ControlAnswer unknownSession() {
    return ControlAnswer::error(ControlNames::unknownSessionError, "There's no such session.");
}

ControlAnswer unknownPeer(const SessionConfig& session) {
    return ControlAnswer::error(ControlNames::unknownPeerError,
                                curlyQuoted(session.name) + " has no such peer.");
}

const std::string policyText = "Who may connect is one of anyone, listedPeers and noOne.";

// The session and its peer `peer` names (by ID), or the answer saying which is unknown.
std::variant<PeerConfig, ControlAnswer> findPeer(const SessionManager& manager, const UUID& id,
                                                 const std::string& peer) {
    const auto session = manager.session(id);
    if (!session) {
        return unknownSession();
    }
    const auto peerID = UUID::parse(peer);
    const auto found = std::ranges::find_if(
        session->peers, [&peerID](const PeerConfig& p) { return peerID && p.id == *peerID; });
    if (found == session->peers.end()) {
        return unknownPeer(*session);
    }
    return *found;
}

ControlAnswer appendPeer(SessionManager& manager, const UUID& id, const PeerConfig& peer) {
    auto session = manager.session(id);
    if (!session) {
        return unknownSession();
    }
    session->peers.push_back(peer);
    manager.update(*session);
    return {.signature = "s", .values = {peer.id.text()}};
}

} // namespace

ControlAnswer addSession(SessionManager& manager, const std::string& name, const std::string& port,
                         const std::string& whoMayConnect, bool on) {
    const auto policy =
        whoMayConnect.empty() ? std::optional(JoinPolicy()) : JoinPolicy::fromRaw(whoMayConnect);
    if (!policy) {
        return invalidValue(policyText);
    }
    auto made = SessionEditing::newSession(manager, name, port, *policy);
    if (const auto* refusal = std::get_if<Refusal>(&made)) {
        return refused(*refusal);
    }
    const SessionConfig added = manager.addSession(std::get<SessionConfig>(made));
    if (on) {
        manager.setEnabled(added.id, true);
    }
    return {.signature = "os", .values = {ControlNames::sessionPath(added.id), added.id.text()}};
}

ControlAnswer moveSession(SessionManager& manager, const std::string& id, std::uint32_t position) {
    const auto& sessions = manager.config().get().sessions;
    const auto session = UUID::parse(id);
    const auto found = std::ranges::find_if(
        sessions, [&session](const SessionConfig& s) { return session && s.id == *session; });
    if (found == sessions.end()) {
        return unknownSession();
    }
    if (position >= sessions.size()) {
        return invalidValue("Use a position from 0 to " + std::to_string(sessions.size() - 1) +
                            ".");
    }
    const auto from = static_cast<std::size_t>(found - sessions.begin());
    // The manager inserts before `to` as counted before the move.
    const std::size_t to = position > from ? position + 1 : position;
    manager.moveSessions({from}, to);
    return done;
}

ControlAnswer remove(SessionManager& manager, const UUID& session) {
    if (!manager.session(session)) {
        return unknownSession();
    }
    manager.removeSession(session);
    return done;
}

ControlAnswer update(SessionManager& manager, const UUID& id,
                     const std::map<std::string, std::string>& changes) {
    const auto session = manager.session(id);
    if (!session) {
        return unknownSession();
    }
    SessionEditing::Changes wanted;
    for (const auto& [key, value] : changes) {
        if (key == "Name") {
            wanted.name = value;
        } else if (key == "NetworkName") {
            wanted.networkName = value;
        } else if (key == "Port") {
            wanted.port = value;
        } else if (key == "WhoMayConnect") {
            wanted.whoMayConnect = JoinPolicy::fromRaw(value);
            if (!wanted.whoMayConnect) {
                return invalidValue(policyText);
            }
        } else if (key == "ActivateOnLaunch" && (value == "true" || value == "false")) {
            wanted.activateOnLaunch = value == "true";
        } else {
            return invalidValue("There's no setting " + curlyQuoted(key.substr(0, 100)) +
                                " with that value.");
        }
    }
    auto result = SessionEditing::changed(manager, *session, wanted);
    if (const auto* refusal = std::get_if<Refusal>(&result)) {
        return refused(*refusal);
    }
    manager.update(std::get<SessionConfig>(result));
    return done;
}

ControlAnswer setEnabled(SessionManager& manager, const UUID& session, bool on) {
    if (!manager.session(session)) {
        return unknownSession();
    }
    manager.setEnabled(session, on);
    return done;
}

ControlAnswer addPeer(SessionManager& manager, const UUID& session, const std::string& name,
                      const std::string& host, const std::string& port) {
    const auto peer = SessionEditing::peerByAddress(name, host, port);
    if (!peer) {
        return invalidValue("Enter a host and a port from 1 to 65535.");
    }
    return appendPeer(manager, session, *peer);
}

ControlAnswer addNetworkPeer(SessionManager& manager, const UUID& session,
                             const std::string& service) {
    const std::string name = SessionEditing::withoutBlanks(service);
    if (name.empty() || name.size() > SessionEditing::longestText) {
        return invalidValue("Enter the name of a session on the network.");
    }
    return appendPeer(manager, session,
                      PeerConfig{UUID::random(), name, PeerTarget::bonjour(name)});
}

ControlAnswer removePeer(SessionManager& manager, const UUID& id, const std::string& peer) {
    const auto found = findPeer(manager, id, peer);
    if (const auto* answer = std::get_if<ControlAnswer>(&found)) {
        return *answer;
    }
    auto session = *manager.session(id);
    std::erase(session.peers, std::get<PeerConfig>(found));
    manager.update(session);
    return done;
}

ControlAnswer retryPeer(SessionManager& manager, const UUID& session, const std::string& peer) {
    const auto found = findPeer(manager, session, peer);
    if (const auto* answer = std::get_if<ControlAnswer>(&found)) {
        return *answer;
    }
    manager.reconnect(session, std::get<PeerConfig>(found).id);
    return done;
}

ControlAnswer disconnect(SessionManager& manager, const UUID& session, std::uint32_t participant) {
    const auto& statuses = manager.statuses().get();
    const auto status = std::ranges::find_if(
        statuses, [&session](const SessionStatus& s) { return s.id == session; });
    if (status == statuses.end()) {
        return unknownSession();
    }
    const bool known = std::ranges::any_of(
        status->participants, [participant](const auto& p) { return p.id == participant; });
    if (!known) {
        return ControlAnswer::error(ControlNames::unknownPeerError,
                                    curlyQuoted(status->name) + " has no such participant.");
    }
    manager.disconnect(session, participant);
    return done;
}

} // namespace velloway::ControlCalls
