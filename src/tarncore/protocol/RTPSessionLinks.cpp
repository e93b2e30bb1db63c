// The configured peers: resolution, invitations this session sends, resends and give-up,
// back-off after failures, and the operations that change the peers or force a retry.

#include "protocol/RTPSession.h"
#include "support/Quoted.h"

#include <unordered_map>

namespace velloway {

namespace {

constexpr double backOffDelays[] = {2, 5, 10, 15};

double backOffDelay(int failures) {
    const int index = std::min(failures, 4) - 1;
    return backOffDelays[std::max(index, 0)];
}

template <typename Case> bool holds(const RTPSession::PeerLink& link) {
    return std::holds_alternative<Case>(link.state);
}

// When the invitation of this phase is given up: more than inviteGiveUpTime after it began.
double givingUpAt(const RTPSession::PeerLink& link) {
    return RTPSession::justAfter(link.inviteStarted + RTPSession::inviteGiveUpTime);
}

// When the invitation of this phase is sent again.
double resendAt(const RTPSession::PeerLink& link) {
    return link.lastInviteSent + RTPSession::inviteResendInterval;
}

} // namespace

void RTPSession::tickLinks(double now) {
    for (const auto& link : std::vector(links_)) {
        if (const auto* waiting = std::get_if<PeerLink::Waiting>(&link->state)) {
            if (now >= waiting->retryAt) {
                attempt(link);
            }
        } else if (const auto* inviting = std::get_if<PeerLink::Inviting>(&link->state)) {
            if (!link->address) {
                continue;
            }
            if (now >= givingUpAt(*link)) {
                fail(*link, "No answer from " + describe(*link));
            } else if (now >= resendAt(*link)) {
                link->lastInviteSent = now;
                invite(*link, inviting->dataPort);
            }
        } else if (const auto* connected = std::get_if<PeerLink::Connected>(&link->state)) {
            if (!participants_.contains(connected->ssrc)) {
                link->state = PeerLink::Waiting{now};
            }
        }
    }
}

// When tickLinks next has something to do for `link`.
double RTPSession::linkDue(const PeerLink& link) const {
    if (const auto* waiting = std::get_if<PeerLink::Waiting>(&link.state)) {
        return waiting->retryAt;
    }
    if (holds<PeerLink::Inviting>(link) && link.address) {
        return std::min(givingUpAt(link), resendAt(link));
    }
    if (const auto* connected = std::get_if<PeerLink::Connected>(&link.state)) {
        return participants_.contains(connected->ssrc) ? never : -never;
    }
    return never; // resolving: the resolver's answer moves it on
}

void RTPSession::attempt(const std::shared_ptr<PeerLink>& link) {
    link->state = PeerLink::Resolving{};
    const std::uint64_t generation = ++link->generation;
    resolver_->resolve(link->config.target,
                       [session = weak_from_this(), weakLink = std::weak_ptr(link),
                        generation](std::optional<SocketAddress> address) {
                           const auto self = session.lock();
                           const auto strongLink = weakLink.lock();
                           if (self && strongLink && strongLink->generation == generation) {
                               self->resolved(*strongLink, std::move(address));
                               self->askForNextTick();
                           }
                       });
    changed();
}

void RTPSession::resolved(PeerLink& link, std::optional<SocketAddress> address) {
    if (stopped_ || !holds<PeerLink::Resolving>(link)) {
        return;
    }
    if (!address) {
        fail(link,
             "Can't find " + curlyQuoted(link.config.target.description()) + " on the network");
        return;
    }
    link.address = address;
    for (const auto& [ssrc, participant] : participants_) {
        if (participant.dataReady && participant.control == *address) {
            setConnected(link, ssrc); // the peer joined this session by itself
            changed();
            return;
        }
    }
    link.token = random_();
    link.state = PeerLink::Inviting{false};
    link.inviteStarted = link.lastInviteSent = now_();
    invite(link, false);
    changed();
}

void RTPSession::invite(PeerLink& link, bool dataPort) {
    const SocketAddress to =
        dataPort ? link.address->withPort(link.address->port() + 1) : *link.address;
    sendCommand(AppleMIDICommand{AppleMIDICommand::Invitation{link.token, ssrc_, name_}}, to,
                dataPort);
}

void RTPSession::accepted(const AppleMIDICommand::Accept& accept, const SocketAddress& from,
                          bool isData) {
    PeerLink* link = invitingLink(accept.token);
    if (link == nullptr || !link->address) {
        return;
    }
    const bool dataPhase = std::get<PeerLink::Inviting>(link->state).dataPort;
    if (!dataPhase && !isData) {
        link->state = PeerLink::Inviting{true};
        link->inviteStarted = link->lastInviteSent = now_();
        invite(*link, true);
    } else if (dataPhase && isData) {
        completeInvitation(*link, accept, from);
    }
}

void RTPSession::completeInvitation(PeerLink& link, const AppleMIDICommand::Accept& accept,
                                    const SocketAddress& from) {
    const double now = now_();
    Participant* remote = participant(accept.ssrc);
    if (remote != nullptr) {
        remote->dataReady = true;
    } else {
        remote = &addParticipant(accept.ssrc, accept.name, *link.address, from, true, link.token);
        remote->dataReady = true;
    }
    remote->nextSyncAt = now;
    setConnected(link, accept.ssrc);
    log("Connected to " + curlyQuoted(accept.name) + " (" + link.address->host() + ")");
    if (remote->weInvited) {
        sendSync(*remote);
        remote->syncsSent = 1;
        remote->nextSyncAt = now + syncBurstInterval;
    }
    changed();
}

RTPSession::PeerLink* RTPSession::invitingLink(std::uint32_t token) {
    for (const auto& link : links_) {
        if (holds<PeerLink::Inviting>(*link) && link->token == token) {
            return link.get();
        }
    }
    return nullptr;
}

void RTPSession::fail(PeerLink& link, const std::string& message) {
    ++link.failures;
    link.state = PeerLink::Waiting{now_() + backOffDelay(link.failures)};
    if (link.lastError != message) {
        log(message);
    }
    link.lastError = message;
    changed();
}

void RTPSession::dropLink(PeerLink& link) {
    ++link.generation;
    if (const auto* connected = std::get_if<PeerLink::Connected>(&link.state)) {
        const Participant* remote = participant(connected->ssrc);
        if (remote != nullptr && remote->weInvited) {
            remove(connected->ssrc, true, "Disconnected from " + remote->name);
        }
    }
}

void RTPSession::setConnected(PeerLink& link, std::uint32_t ssrc) {
    link.state = PeerLink::Connected{ssrc};
    link.failures = 0;
    link.lastError.reset();
}

std::string RTPSession::describe(const PeerLink& link) const {
    if (const auto* target = std::get_if<PeerTarget::Bonjour>(&link.config.target.value)) {
        std::string text = curlyQuoted(target->name);
        if (link.address) {
            text += " (" + link.address->description() + ")";
        }
        return text;
    }
    return link.address ? link.address->description() : link.config.target.description();
}

RTPSession::PeerLink* RTPSession::linkConnectedTo(std::uint32_t ssrc) const {
    for (const auto& link : links_) {
        if (link->state == PeerLink::State{PeerLink::Connected{ssrc}}) {
            return link.get();
        }
    }
    return nullptr;
}

void RTPSession::setPeers(const std::vector<PeerConfig>& peers) {
    std::unordered_map<UUID, std::shared_ptr<PeerLink>> current;
    for (const auto& link : links_) {
        current.emplace(link->config.id, link);
    }
    std::vector<std::shared_ptr<PeerLink>> updated;
    for (const PeerConfig& peer : peers) {
        const auto found = current.find(peer.id);
        if (found == current.end()) {
            updated.push_back(std::make_shared<PeerLink>(peer));
            continue;
        }
        const auto link = found->second;
        current.erase(found);
        if (link->config.target == peer.target) {
            link->config = peer; // a new display name applies without reconnecting
            updated.push_back(link);
        } else {
            dropLink(*link);
            updated.push_back(std::make_shared<PeerLink>(peer));
        }
    }
    for (const auto& [id, link] : current) {
        dropLink(*link);
    }
    links_ = std::move(updated);
    changed();
    askForNextTick();
}

void RTPSession::reconnect(const UUID& peer) {
    for (const auto& link : links_) {
        if (link->config.id != peer) {
            continue;
        }
        if (const auto* connected = std::get_if<PeerLink::Connected>(&link->state)) {
            remove(connected->ssrc, true, std::nullopt);
        }
        link->failures = 0;
        ++link->generation;
        link->state = PeerLink::Waiting{now_()};
        changed();
        askForNextTick();
        return;
    }
}

void RTPSession::retryAllNow() {
    const double now = now_();
    for (const auto& link : links_) {
        if (holds<PeerLink::Waiting>(*link)) {
            link->state = PeerLink::Waiting{now};
            link->failures = 0;
        }
    }
    changed();
    askForNextTick();
}

void RTPSession::dropAll(double retryAfter) {
    removeAll();
    const double retryAt = now_() + retryAfter;
    for (const auto& link : links_) {
        ++link->generation;
        link->failures = 0;
        link->state = PeerLink::Waiting{retryAt};
    }
    changed();
    askForNextTick();
}

void RTPSession::stop() {
    removeAll();
    stopped_ = true;
    for (const auto& link : links_) {
        ++link->generation;
        link->state = PeerLink::Waiting{0};
    }
}

} // namespace velloway
