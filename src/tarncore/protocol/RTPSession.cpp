// Routing of received datagrams, invitations from other endpoints, byes and the removal of
// participants.

#include "protocol/RTPSession.h"

#include "support/Quoted.h"

#include <algorithm>
#include <cmath>

namespace velloway {

std::shared_ptr<RTPSession> RTPSession::create(Setup setup) {
    return std::make_shared<RTPSession>(Key{}, std::move(setup));
}

RTPSession::RTPSession(Key, Setup setup)
    : ssrc_(setup.ssrc), name_(std::move(setup.name)), policy_(setup.policy),
      transport_(std::move(setup.transport)), resolver_(std::move(setup.resolver)),
      now_(std::move(setup.now)), random_(std::move(setup.random)) {
    for (PeerConfig& peer : setup.peers) {
        links_.push_back(std::make_shared<PeerLink>(std::move(peer)));
    }
}

void RTPSession::handle(ByteView datagram, const SocketAddress& from, bool isData) {
    if (stopped_) {
        return;
    }
    if (AppleMIDICommand::isSessionPacket(datagram)) {
        if (const auto command = AppleMIDICommand::decode(datagram)) {
            handleCommand(*command, from, isData);
            askForNextTick();
        }
    } else if (isData) {
        handleData(datagram, from);
    }
}

void RTPSession::handleCommand(const AppleMIDICommand& command, const SocketAddress& from,
                               bool isData) {
    using C = AppleMIDICommand;
    if (const auto* invitation = std::get_if<C::Invitation>(&command.command)) {
        handleInvitation(*invitation, from, isData);
    } else if (const auto* accept = std::get_if<C::Accept>(&command.command)) {
        accepted(*accept, from, isData);
    } else if (const auto* reject = std::get_if<C::Reject>(&command.command)) {
        if (PeerLink* link = invitingLink(reject->token)) {
            fail(*link, describe(*link) + " declined the connection");
        }
    } else if (const auto* bye = std::get_if<C::Bye>(&command.command)) {
        handleBye(*bye, from);
    } else if (const auto* sync = std::get_if<C::Sync>(&command.command)) {
        handleSync(*sync, from, isData);
    } else if (const auto* feedback = std::get_if<C::ReceiverFeedback>(&command.command)) {
        handleFeedback(*feedback, from);
    }
}

void RTPSession::handleInvitation(const AppleMIDICommand::Invitation& invitation,
                                  const SocketAddress& from, bool isData) {
    if (invitation.ssrc == ssrc_) {
        return; // our own invitation: never connect to ourselves
    }
    const SocketAddress control = isData ? from.withPort(from.port() - 1) : from;
    PeerLink* match = matchingLink(control, invitation.name);
    if (!admits(match) || belongsToAnotherHost(invitation.ssrc, from) ||
        isFullFor(invitation.ssrc)) {
        turnAway(invitation, from, isData);
        return;
    }
    if (lastTurnedAway_ == invitation.ssrc) {
        lastTurnedAway_.reset();
    }
    if (isData) {
        admitOnDataPort(invitation, from, control, match);
    } else {
        admitOnControlPort(invitation, from);
    }
}

// A sender that retries after every back-off is logged once, until another sender is turned
// away or it is admitted, so it cannot push everything else out of the log.
void RTPSession::turnAway(const AppleMIDICommand::Invitation& invitation, const SocketAddress& from,
                          bool isData) {
    sendCommand(AppleMIDICommand{AppleMIDICommand::Reject{invitation.token, ssrc_}}, from, isData);
    if (!isData && lastTurnedAway_ != invitation.ssrc) {
        lastTurnedAway_ = invitation.ssrc;
        log("Turned away " + curlyQuoted(invitation.name) + " (" + from.host() + ")");
    }
}

// An invitation must not re-point a participant's addresses to a host that is not its own.
bool RTPSession::belongsToAnotherHost(std::uint32_t ssrc, const SocketAddress& from) {
    const Participant* existing = participant(ssrc);
    return existing != nullptr && !existing->isHost(from);
}

// Whether a new participant with that SSRC would exceed the cap.
bool RTPSession::isFullFor(std::uint32_t ssrc) const {
    return participants_.size() >= maxParticipants && !participants_.contains(ssrc);
}

bool RTPSession::admits(const PeerLink* match) const {
    switch (policy_.value) {
    case JoinPolicy::anyone:
        return true;
    case JoinPolicy::listedPeers:
        return match != nullptr;
    case JoinPolicy::noOne:
        return false;
    }
    return false;
}

void RTPSession::admitOnControlPort(const AppleMIDICommand::Invitation& invitation,
                                    const SocketAddress& from) {
    // The same control address under another SSRC: the remote has restarted.
    std::vector<std::uint32_t> restarted;
    for (const auto& [ssrc, participant] : participants_) {
        if (ssrc != invitation.ssrc && participant.control == from) {
            restarted.push_back(ssrc);
        }
    }
    for (std::uint32_t ssrc : restarted) {
        remove(ssrc, false, std::nullopt);
    }
    if (Participant* existing = participant(invitation.ssrc)) {
        existing->token = invitation.token;
        existing->name = invitation.name;
        existing->control = from;
        existing->lastHeard = now_();
    } else {
        addParticipant(invitation.ssrc, invitation.name, from, from.withPort(from.port() + 1),
                       false, invitation.token);
    }
    sendCommand(AppleMIDICommand{AppleMIDICommand::Accept{invitation.token, ssrc_, name_}}, from,
                false);
}

void RTPSession::admitOnDataPort(const AppleMIDICommand::Invitation& invitation,
                                 const SocketAddress& from, const SocketAddress& control,
                                 PeerLink* match) {
    Participant* remote = participant(invitation.ssrc);
    if (remote != nullptr) {
        remote->data = from;
        remote->token = invitation.token;
        remote->lastHeard = now_();
    } else {
        remote = &addParticipant(invitation.ssrc, invitation.name, control, from, false,
                                 invitation.token);
    }
    sendCommand(AppleMIDICommand{AppleMIDICommand::Accept{invitation.token, ssrc_, name_}}, from,
                true);
    if (remote->dataReady) {
        return;
    }
    remote->dataReady = true;
    log(curlyQuoted(invitation.name) + " connected (" + from.host() + ")");
    if (match != nullptr && match->state != PeerLink::State{PeerLink::Connected{invitation.ssrc}}) {
        ++match->generation;
        match->address = control;
        setConnected(*match, invitation.ssrc);
    }
    changed();
}

RTPSession::PeerLink* RTPSession::matchingLink(const SocketAddress& control,
                                               const std::string& remoteName) {
    for (const auto& link : links_) {
        if (link->address && *link->address == control) {
            return link.get();
        }
        const auto& target = link->config.target.value;
        if (const auto* byAddress = std::get_if<PeerTarget::Address>(&target)) {
            const auto numeric = SocketAddress::fromIP(byAddress->host, byAddress->port);
            if (numeric && byAddress->port == control.port() && numeric->sameHost(control)) {
                return link.get();
            }
        } else if (const auto* byName = std::get_if<PeerTarget::Bonjour>(&target)) {
            if (byName->name == remoteName) {
                return link.get();
            }
        }
    }
    return nullptr;
}

void RTPSession::handleBye(const AppleMIDICommand::Bye& bye, const SocketAddress& from) {
    if (const Participant* remote = participant(bye.ssrc)) {
        // Only the participant's own host may end its session.
        if (remote->isHost(from)) {
            remove(bye.ssrc, false, remote->name + " ended the session");
        }
        return;
    }
    if (PeerLink* link = invitingLink(bye.token)) {
        fail(*link, describe(*link) + " ended the session");
    }
}

RTPSession::Participant& RTPSession::addParticipant(std::uint32_t ssrc, std::string name,
                                                    const SocketAddress& control,
                                                    const SocketAddress& data, bool weInvited,
                                                    std::uint32_t token) {
    Participant remote(ssrc, std::move(name), control, data, weInvited, token);
    remote.lastHeard = now_();
    remote.sendSequence = static_cast<std::uint16_t>(random_());
    remote.sent = SentState(remote.sendSequence);
    return participants_.insert_or_assign(ssrc, std::move(remote)).first->second;
}

void RTPSession::remove(std::uint32_t ssrc, bool sendBye, std::optional<std::string> reason) {
    const auto found = participants_.find(ssrc);
    if (found == participants_.end()) {
        return;
    }
    Participant removed = std::move(found->second);
    participants_.erase(found);
    // It can no longer end the notes it started or let go of its pedals: that happens here, so
    // nothing is left sounding.
    if (const std::vector<Bytes> endings = removed.received.endEverythingHeld();
        !endings.empty() && onMIDI) {
        onMIDI(endings);
    }
    if (sendBye) {
        sendCommand(AppleMIDICommand{AppleMIDICommand::Bye{removed.token, ssrc_}}, removed.control,
                    false);
    }
    if (reason) {
        log(*reason);
    }
    const double now = now_();
    for (const auto& link : links_) {
        if (link->state == PeerLink::State{PeerLink::Connected{ssrc}}) {
            link->state = PeerLink::Waiting{now + retryAfterLostParticipant};
            link->lastError = reason;
        }
    }
    changed();
}

void RTPSession::removeAll() {
    std::vector<std::uint32_t> all;
    for (const auto& [ssrc, participant] : participants_) {
        all.push_back(ssrc);
    }
    for (std::uint32_t ssrc : all) {
        remove(ssrc, true, std::nullopt);
    }
}

void RTPSession::disconnect(std::uint32_t ssrc) {
    if (const Participant* remote = participant(ssrc)) {
        remove(ssrc, true, "Disconnected " + remote->name);
        askForNextTick();
    }
}

void RTPSession::tick() {
    if (stopped_) {
        return;
    }
    const double now = now_();
    tickLinks(now);
    tickParticipants(now);
    sendGuardPackets(now);
    tickFeedback(now);
    tickAskedFor_ = never; // the tick asked for has come
    askForNextTick();
}

double RTPSession::nextTickDue() const {
    double due = feedbackDue();
    for (const auto& link : links_) {
        due = std::min(due, linkDue(*link));
    }
    for (const auto& [ssrc, participant] : participants_) {
        due = std::min(due, participantDue(participant));
    }
    return due;
}

double RTPSession::justAfter(double limit) {
    return std::nextafter(limit, never);
}

void RTPSession::askForTick(double at) {
    if (at < tickAskedFor_ && !stopped_) {
        tickAskedFor_ = at;
        if (onTickDue) {
            onTickDue(at);
        }
    }
}

void RTPSession::askForNextTick() {
    askForTick(nextTickDue());
}

void RTPSession::sendCommand(const AppleMIDICommand& command, const SocketAddress& to, bool data) {
    if (!transport_.expired()) {
        sendDatagram(command.encode(), to, data);
    }
}

SendResult RTPSession::sendDatagram(ByteView datagram, const SocketAddress& to, bool data) {
    const auto transport = transport_.lock();
    return transport ? transport->send(datagram, to, data) : SendResult::failed;
}

void RTPSession::log(const std::string& text) {
    if (onLog) {
        onLog(text);
    }
}

void RTPSession::changed() {
    if (onChange) {
        onChange();
    }
}

RTPSession::Participant* RTPSession::participant(std::uint32_t ssrc) {
    const auto found = participants_.find(ssrc);
    return found == participants_.end() ? nullptr : &found->second;
}

RTPSession::Participant* RTPSession::participantAt(std::uint32_t ssrc, const SocketAddress& from) {
    Participant* remote = participant(ssrc);
    return remote != nullptr && remote->isHost(from) ? remote : nullptr;
}

} // namespace velloway
