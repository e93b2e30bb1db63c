// MIDI both ways over the data port, clock synchronisation and latency, the silence limits
// that end participants, and receiver feedback.

#include "protocol/RTPMIDI.h"
#include "protocol/RTPSession.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velloway {

namespace {

// A packet this many sequence numbers behind the last one, or fewer, is a repeat or arrived
// out of order (RFC 3550's MAX_MISORDER).
constexpr std::uint16_t reorderWindow = 100;
// A jump ahead this large or larger, or further back than reorderWindow, is no loss: the
// sender restarted its count, which two packets in order confirm (RFC 3550's MAX_DROPOUT).
constexpr std::uint16_t maxDropout = 3000;
// Sequence numbers this far apart or more count as the other way round.
constexpr std::uint16_t halfSequenceSpace = 0x8000;

enum class Arrival {
    ignored,   // a repeat, or the first packet after a far jump
    late,      // arrived after a later one: only what no journal repairs is delivered
    first,     // the first packet of the stream, or of a restarted one
    next,      // follows the last one
    afterLoss, // packets between the last one and this one are missing
};

void startStream(RTPSession::Participant& remote, std::uint16_t sequence) {
    remote.lastReceivedSequence = sequence;
    remote.receivedWindow.reset();
    remote.receivedWindow.set(0);
    remote.restartCandidate.reset();
}

// Where a received packet stands; a packet after a loss drops the open System Exclusive
// message, whose middle is lost.
Arrival takeSequence(RTPSession::Participant& remote, std::uint16_t sequence) {
    if (!remote.lastReceivedSequence) {
        startStream(remote, sequence);
        return Arrival::first;
    }
    const std::uint16_t last = *remote.lastReceivedSequence;
    const auto ahead = static_cast<std::uint16_t>(sequence - last);
    const auto behind = static_cast<std::uint16_t>(last - sequence);
    if (ahead != 0 && ahead < maxDropout) {
        remote.receivedWindow = ahead >= remote.receivedWindow.size()
                                    ? std::bitset<128>{}
                                    : remote.receivedWindow << ahead;
        remote.receivedWindow.set(0);
        remote.lastReceivedSequence = sequence;
        remote.restartCandidate.reset();
        if (ahead != 1) {
            remote.parser.dropOpenSysex();
            return Arrival::afterLoss;
        }
        return Arrival::next;
    }
    if (behind <= reorderWindow) {
        if (remote.receivedWindow.test(behind)) {
            return Arrival::ignored;
        }
        remote.receivedWindow.set(behind);
        return Arrival::late;
    }
    if (remote.restartCandidate == sequence) {
        remote.parser.dropOpenSysex();
        startStream(remote, sequence);
        return Arrival::first;
    }
    remote.restartCandidate = static_cast<std::uint16_t>(sequence + 1);
    return Arrival::ignored;
}

// The messages that repair a loss before the packet: from its journal, when it describes every
// packet since the first one missing (its checkpoint is at or before it; any checkpoint when
// the stream starts here). Without such a journal no note this side started may hang on:
// note-offs for every note it knows sounding.
std::vector<Bytes> recoveryAfterLoss(RTPSession::Participant& remote, ByteView datagram,
                                     const RTPMIDI::Header& header,
                                     std::optional<std::uint16_t> firstMissing) {
    const auto bytes = RTPMIDI::journal(datagram, header);
    const auto journal = bytes ? RecoveryJournal::parse(*bytes) : std::nullopt;
    const bool covers =
        journal && (!firstMissing || static_cast<std::uint16_t>(
                                         *firstMissing - journal->checkpoint) < halfSequenceSpace);
    if (covers) {
        return remote.received.recover(*journal);
    }
    return firstMissing ? remote.received.silence() : std::vector<Bytes>{};
}

// The end of the messages whose bytes `list` holds, `first` being the first of them: those
// that end in it, or the one it holds a piece of.
std::size_t carriedEnd(const RTPMIDI::CommandList& list, std::size_t first) {
    return std::max(list.messagesEnd, first + 1);
}

// A packet that arrived after a later one: its channel messages are in that packet's journal
// already; its system messages (System Exclusive complete in it, real-time, common) may not be.
std::vector<Bytes> systemMessagesOf(ByteView datagram) {
    std::vector<Bytes> messages = RTPMIDIParser().parse(datagram);
    std::erase_if(messages, [](const Bytes& message) { return message[0] < 0xF0; });
    return messages;
}

using Participant = RTPSession::Participant;

// When a participant not heard from is dropped: one we invited after silenceLimitInvited, one
// that invited us after silenceLimitIncoming, or after halfOpenLimit while it has not come to the
// data port.
double silenceDeadline(const Participant& participant) {
    const double limit = participant.weInvited   ? RTPSession::silenceLimitInvited
                         : participant.dataReady ? RTPSession::silenceLimitIncoming
                                                 : RTPSession::halfOpenLimit;
    return RTPSession::justAfter(participant.lastHeard + limit);
}

// When the next clock sync goes to a ready participant: on our own rhythm to one we invited, as
// a probe to one that invited us once it has been quiet for probeThreshold.
double syncDue(const Participant& participant) {
    if (!participant.dataReady) {
        return RTPSession::never;
    }
    if (participant.weInvited) {
        return participant.nextSyncAt;
    }
    return std::max(RTPSession::justAfter(participant.lastHeard + RTPSession::probeThreshold),
                    participant.nextSyncAt);
}

// When the next guard packet goes to a ready participant, while any are left to send.
double guardDue(const Participant& participant) {
    return participant.dataReady && participant.guardsSent < RTPSession::maxGuards
               ? participant.nextGuardAt
               : RTPSession::never;
}

} // namespace

std::uint64_t RTPSession::wireTimestamp() const {
    // The session clock in units of 100 microseconds.
    return static_cast<std::uint64_t>(std::max(now_(), 0.0) * 10000);
}

void RTPSession::send(const std::vector<Bytes>& midi) {
    std::vector<Participant*> ready;
    for (auto& [ssrc, participant] : participants_) {
        if (participant.dataReady) {
            ready.push_back(&participant);
        }
    }
    if (ready.empty()) {
        return;
    }
    const std::vector<RTPMIDI::CommandList> lists =
        RTPMIDI::commandLists(midi, RTPMIDI::maxListBytes);
    const auto timestamp = static_cast<std::uint32_t>(wireTimestamp());
    const double now = now_();
    for (Participant* participant : ready) {
        std::size_t recorded = 0;
        std::size_t toldUnsent = 0; // the messages before it were told unsent, or were sent
        for (const RTPMIDI::CommandList& list : lists) {
            const std::uint16_t sequence = participant->sendSequence;
            const auto result = sendWithJournal(*participant, list.bytes, timestamp, now);
            if (result && *result != SendResult::sent) {
                // A System Exclusive message cut into several lists is told once, however
                // many of its pieces were not sent.
                const std::size_t carried = carriedEnd(list, recorded);
                tellUnsent(carried - std::max(recorded, toldUnsent), *result);
                toldUnsent = carried;
            }
            // A packet's journal covers the packets before it: its own messages join after.
            for (; recorded < list.messagesEnd; ++recorded) {
                participant->sent.record(midi[recorded], sequence, now);
            }
        }
        participant->guardsSent = 0;
        participant->nextGuardAt = now + firstGuardDelay;
    }
    askForTick(now + firstGuardDelay);
}

void RTPSession::tellUnsent(std::size_t messages, SendResult why) {
    if (messages > 0 && onUnsentMIDI) {
        onUnsentMIDI(messages, why);
    }
}

std::optional<SendResult> RTPSession::sendWithJournal(Participant& participant, ByteView list,
                                                      std::uint32_t timestamp, double now) {
    const std::uint16_t sequence = participant.sendSequence;
    RTPMIDI::writePacket(datagram_, list, sequence, timestamp, ssrc_);
    const std::size_t journal = participant.sent.journalWithin(
        datagram_, sequence, now,
        RTPMIDI::maxDatagramBytes - RTPMIDI::packetOverheadBytes - list.size());
    if (list.empty() && journal == 0) {
        return std::nullopt;
    }
    if (journal > 0) {
        RTPMIDI::announceJournal(datagram_);
    }
    // The sequence number advances even when the datagram was not sent (nor any transport
    // there), so the receiver takes it for a loss and repairs what the next journal covers.
    const SendResult result = sendDatagram(datagram_, participant.data, true);
    ++participant.sendSequence;
    return result;
}

void RTPSession::sendGuardPackets(double now) {
    const auto timestamp = static_cast<std::uint32_t>(wireTimestamp());
    for (auto& [ssrc, participant] : participants_) {
        if (now < guardDue(participant)) {
            continue;
        }
        if (!sendWithJournal(participant, {}, timestamp, now)) {
            // Everything it was sent is confirmed: nothing to guard until the next MIDI.
            participant.guardsSent = maxGuards;
            continue;
        }
        ++participant.guardsSent;
        participant.nextGuardAt =
            now + std::min(firstGuardDelay * (1 << participant.guardsSent), longestGuardInterval);
    }
}

void RTPSession::handleData(ByteView datagram, const SocketAddress& from) {
    const auto header = RTPMIDI::header(datagram);
    if (!header) {
        return;
    }
    Participant* remote = participant(header->ssrc);
    // Only the participant's own host may play into the session under its SSRC.
    if (remote == nullptr || !remote->dataReady || !remote->data.sameHost(from)) {
        return;
    }
    remote->lastHeard = now_();
    const std::optional<std::uint16_t> firstMissing =
        remote->lastReceivedSequence
            ? std::optional(static_cast<std::uint16_t>(*remote->lastReceivedSequence + 1))
            : std::nullopt;
    const Arrival arrival = takeSequence(*remote, header->sequence);
    std::vector<Bytes> messages;
    switch (arrival) {
    case Arrival::ignored:
        return;
    case Arrival::late:
        for (Bytes& message : systemMessagesOf(datagram)) {
            if (remote->received.observeLate(message)) {
                messages.push_back(std::move(message));
            }
        }
        break;
    case Arrival::first:
        messages = recoveryAfterLoss(*remote, datagram, *header, std::nullopt);
        break;
    case Arrival::afterLoss:
        messages = recoveryAfterLoss(*remote, datagram, *header, firstMissing);
        break;
    case Arrival::next:
        break;
    }
    if (arrival != Arrival::late) {
        remote->feedbackDue = true;
        askForTick(lastFeedback_ + feedbackInterval);
        std::vector<Bytes> parsed = remote->parser.parse(datagram);
        for (const Bytes& message : parsed) {
            remote->received.observe(message);
        }
        if (messages.empty()) {
            messages = std::move(parsed); // usually: no repair came before them
        } else {
            messages.insert(messages.end(), std::make_move_iterator(parsed.begin()),
                            std::make_move_iterator(parsed.end()));
        }
    }
    if (!messages.empty() && onMIDI) {
        onMIDI(messages);
    }
}

void RTPSession::sendSync(Participant& participant) {
    participant.lastSyncStart = wireTimestamp();
    sendCommand(
        AppleMIDICommand{AppleMIDICommand::Sync{ssrc_, 0, {*participant.lastSyncStart, 0, 0}}},
        participant.data, true);
}

void RTPSession::handleSync(const AppleMIDICommand::Sync& sync, const SocketAddress& from,
                            bool isData) {
    // Syncs from another host answer nothing about the participant: a moved peer must time out.
    Participant* remote = participantAt(sync.ssrc, from);
    if (remote != nullptr) {
        remote->lastHeard = now_();
    }
    const std::uint64_t t1 = sync.timestamps.at(0);
    if (sync.count == 0) {
        const std::uint64_t t2 = wireTimestamp();
        sendCommand(AppleMIDICommand{AppleMIDICommand::Sync{ssrc_, 1, {t1, t2, 0}}}, from, isData);
        if (remote != nullptr) {
            remote->lastSyncAnswer = t2;
        }
    } else if (sync.count == 1) {
        sendCommand(AppleMIDICommand{AppleMIDICommand::Sync{
                        ssrc_, 2, {t1, sync.timestamps.at(1), wireTimestamp()}}},
                    from, isData);
        // Only an answer to the last count-0 sync sent measures the latency.
        if (remote != nullptr && remote->lastSyncStart == t1) {
            measureLatency(*remote, t1);
        }
    } else if (remote != nullptr && remote->lastSyncAnswer == sync.timestamps.at(1)) {
        // The closing sync of a remote's exchange echoes our answer's timestamp.
        measureLatency(*remote, sync.timestamps.at(1));
    }
}

void RTPSession::measureLatency(Participant& participant, std::uint64_t sentAt) {
    const std::uint64_t arrival = wireTimestamp();
    if (arrival < sentAt) {
        return; // the clock went backwards
    }
    const double latency = static_cast<double>(arrival - sentAt) / 20;
    const double previous = participant.latencyMs.value_or(-100);
    participant.latencyMs = latency;
    if (std::abs(latency - previous) >= 1) {
        changed();
    }
}

void RTPSession::handleFeedback(const AppleMIDICommand::ReceiverFeedback& feedback,
                                const SocketAddress& from) {
    Participant* remote = participantAt(feedback.ssrc, from);
    if (remote == nullptr) {
        return;
    }
    remote->lastHeard = now_();
    // Feedback on a packet not sent yet is forged or from an earlier session: it confirms nothing.
    const auto lastSent = static_cast<std::uint16_t>(remote->sendSequence - 1);
    if (static_cast<std::uint16_t>(lastSent - feedback.sequence) < halfSequenceSpace) {
        remote->sent.acknowledge(feedback.sequence);
    }
}

void RTPSession::tickParticipants(double now) {
    std::vector<std::uint32_t> snapshot;
    for (const auto& [ssrc, participant] : participants_) {
        snapshot.push_back(ssrc);
    }
    for (std::uint32_t ssrc : snapshot) {
        Participant* remote = participant(ssrc);
        if (remote == nullptr) {
            continue;
        }
        if (remote->weInvited) {
            if (now >= syncDue(*remote)) {
                sendSync(*remote);
                ++remote->syncsSent;
                remote->nextSyncAt =
                    now + (remote->syncsSent < syncBurstLength ? syncBurstInterval : syncInterval);
            }
            if (now >= silenceDeadline(*remote)) {
                remove(ssrc, true, remote->name + " stopped answering");
            }
        } else if (now >= silenceDeadline(*remote)) {
            if (remote->dataReady) {
                remove(ssrc, true, remote->name + " stopped answering");
            } else {
                remove(ssrc, false, std::nullopt); // half open: it never came to the data port
            }
        } else if (now >= syncDue(*remote)) {
            sendSync(*remote); // a probe of a participant that went quiet
            remote->nextSyncAt = now + syncInterval;
        }
    }
}

double RTPSession::participantDue(const Participant& participant) const {
    return std::min({silenceDeadline(participant), syncDue(participant), guardDue(participant)});
}

void RTPSession::tickFeedback(double now) {
    if (now < lastFeedback_ + feedbackInterval) {
        return;
    }
    lastFeedback_ = now;
    for (auto& [ssrc, participant] : participants_) {
        if (!participant.feedbackDue) {
            continue;
        }
        participant.feedbackDue = false;
        sendCommand(AppleMIDICommand{AppleMIDICommand::ReceiverFeedback{
                        ssrc_, *participant.lastReceivedSequence}},
                    participant.control, false);
    }
}

double RTPSession::feedbackDue() const {
    const bool due = std::any_of(participants_.begin(), participants_.end(),
                                 [](const auto& entry) { return entry.second.feedbackDue; });
    return due ? lastFeedback_ + feedbackInterval : never;
}

} // namespace velloway
