// What the session core reports of its peers and participants.

#include "protocol/RTPSession.h"
#include "support/NameOrder.h"

#include <algorithm>
#include <chrono>

namespace velloway {

namespace {

std::string retryingText(const std::optional<std::string>& lastError, const char* fresh) {
    return lastError ? *lastError + ", trying again\u2026" : fresh;
}

} // namespace

std::vector<PeerStatus> RTPSession::peerStatuses() const {
    const double now = now_();
    const auto wallNow = WallClock::now();
    std::vector<PeerStatus> statuses;
    for (const auto& link : links_) {
        PeerStatus status;
        status.id = link->config.id;
        status.name = link->config.name;
        status.target = link->config.target.description();
        if (link->address) {
            status.address = link->address->description();
        }
        if (const auto* waiting = std::get_if<PeerLink::Waiting>(&link->state)) {
            status.detail = link->lastError.value_or("Waiting");
            if (now < waiting->retryAt) {
                status.retryDate =
                    wallNow + std::chrono::duration_cast<WallClock::duration>(
                                  std::chrono::duration<double>(waiting->retryAt - now));
            }
        } else if (std::holds_alternative<PeerLink::Resolving>(link->state)) {
            status.detail = retryingText(link->lastError, "Looking for it on the network\u2026");
        } else if (std::holds_alternative<PeerLink::Inviting>(link->state)) {
            status.detail = retryingText(link->lastError, "Connecting\u2026");
        } else if (const auto* connected = std::get_if<PeerLink::Connected>(&link->state)) {
            status.detail = "Connected";
            status.connected = true;
            const auto remote = participants_.find(connected->ssrc);
            if (remote != participants_.end()) {
                status.address = remote->second.control.description();
                status.latencyMs = remote->second.latencyMs;
            }
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::vector<ParticipantStatus> RTPSession::participantStatuses() const {
    std::vector<ParticipantStatus> statuses;
    for (const auto& [ssrc, participant] : participants_) {
        if (!participant.dataReady) {
            continue;
        }
        ParticipantStatus status;
        status.id = ssrc;
        status.name = participant.name;
        status.address = participant.control.description();
        status.latencyMs = participant.latencyMs;
        status.incoming = !participant.weInvited;
        if (const PeerLink* link = linkConnectedTo(ssrc)) {
            status.peerID = link->config.id;
        }
        statuses.push_back(std::move(status));
    }
    std::sort(statuses.begin(), statuses.end(),
              [](const auto& a, const auto& b) { return namesInOrder(a.name, b.name); });
    return statuses;
}

} // namespace velloway
