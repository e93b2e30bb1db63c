#pragma once

#include "protocol/AppleMIDICommand.h"
#include "protocol/PeerConfig.h"
#include "protocol/PeerResolver.h"
#include "protocol/PeerStatus.h"
#include "protocol/RTPMIDIParser.h"
#include "protocol/RTPTransport.h"
#include "protocol/ReceivedState.h"
#include "protocol/SentState.h"
#include "support/Bytes.h"
#include "support/Clock.h"
#include "support/Random.h"
#include "support/SocketAddress.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velloway {

// The protocol core of one hosted session. It owns no sockets and no timers: the owner
// feeds it every received datagram and calls tick() when the core asks for it (onTickDue),
// and it answers through its transport. A session with nothing timed to do asks for no tick. It
// admits invitations by its join policy, keeps every configured peer connected (invitations,
// resends, back-off), carries MIDI both ways, synchronises clocks, drops silent participants and
// reports its state. Everything runs on the owner's queue.
//
// Peer link states (see tick, the resolver's answer, accept, reject and bye):
//   waiting(t)       --tick at or after t-------------------------------> resolving
//   resolving        --found; a ready participant has that address------> connected
//   resolving        --found otherwise: invite on the control port------> inviting(false)
//   resolving        --not found-----------------------------------------> waiting(back-off)
//   inviting(false)  --accept on the control port: invite the data port--> inviting(true)
//   inviting(true)   --accept on the data port---------------------------> connected
//   inviting(either) --10 s without accept, reject, bye with its token---> waiting(back-off)
//   connected(ssrc)  --participant removed-------------------------------> waiting(now + 1)
//   connected(ssrc)  --participant found missing at a tick---------------> waiting(now)
//   any              --data-port invitation from this peer----------------> connected
//   any              --reconnect / dropAll(d) / stop----> waiting(now) / waiting(now + d) /
//   waiting(0)
class RTPSession : public std::enable_shared_from_this<RTPSession> {
public:
    using Clock = std::function<double()>;

    // A deadline that never comes.
    static constexpr double never = std::numeric_limits<double>::infinity();
    // The first clock reading past `limit`, for time limits that must be exceeded.
    static double justAfter(double limit);

    static constexpr double inviteResendInterval = 1;
    static constexpr double inviteGiveUpTime = 10;
    static constexpr double retryAfterLostParticipant = 1;
    static constexpr double syncBurstInterval = 0.25;
    static constexpr double syncInterval = 10;
    static constexpr int syncBurstLength = 8;
    static constexpr double silenceLimitInvited = 35;
    static constexpr double halfOpenLimit = 10;
    static constexpr double probeThreshold = 15;
    static constexpr double silenceLimitIncoming = 60;
    static constexpr double feedbackInterval = 1;
    // After the last MIDI sent, packets with only the journal (guard packets) follow at
    // doubling intervals while a participant has not confirmed what it was sent, so a loss at
    // the end of a phrase is repaired too.
    static constexpr double firstGuardDelay = 0.25;
    static constexpr double longestGuardInterval = 2;
    static constexpr int maxGuards = 8;
    // A large rig joins a few dozen endpoints to one session; more than this many is a flood
    // of forged invitations, each of which would receive every note, sync and bye.
    static constexpr std::size_t maxParticipants = 128;

    // One configured peer that this session keeps connected.
    struct PeerLink {
        struct Waiting {
            double retryAt = 0;
            bool operator==(const Waiting&) const = default;
        };
        struct Inviting {
            bool dataPort = false;
            bool operator==(const Inviting&) const = default;
        };
        struct Connected {
            std::uint32_t ssrc = 0;
            bool operator==(const Connected&) const = default;
        };
        struct Resolving {
            bool operator==(const Resolving&) const = default;
        };
        using State = std::variant<Waiting, Inviting, Connected, Resolving>;

        explicit PeerLink(PeerConfig peer) : config(std::move(peer)) {}

        PeerConfig config;
        State state = Waiting{0};
        int failures = 0; // consecutive failed attempts
        std::optional<std::string> lastError;
        std::optional<SocketAddress> address; // the peer's control address
        std::uint32_t token = 0;
        double inviteStarted = 0;
        double lastInviteSent = 0;
        std::uint64_t generation = 0; // a resolution started under another value is stale
    };

    // A remote endpoint connected (or half-connected) to this session.
    struct Participant {
        Participant(std::uint32_t remoteSSRC, std::string remoteName, SocketAddress controlAddress,
                    SocketAddress dataAddress, bool invitedByUs, std::uint32_t invitationToken)
            : ssrc(remoteSSRC), name(std::move(remoteName)), control(controlAddress),
              data(dataAddress), weInvited(invitedByUs), token(invitationToken) {}

        std::uint32_t ssrc = 0;
        std::string name;
        SocketAddress control;
        SocketAddress data;
        bool weInvited = false;
        std::uint32_t token = 0;
        bool dataReady = false;
        double lastHeard = 0;
        std::uint16_t sendSequence = 0;
        SentState sent{0};          // what it was sent since its last feedback, for the journal
        int guardsSent = maxGuards; // since the last MIDI sent to it; none before any MIDI
        double nextGuardAt = 0;
        RTPMIDIParser parser;
        ReceivedState received; // what it played, to compare with its journals after a loss
        std::optional<std::uint16_t> lastReceivedSequence;
        std::bitset<128> receivedWindow; // bit k: the packet k before the last one arrived
        std::optional<std::uint16_t> restartCandidate; // a far jump, taken when its next follows
        bool feedbackDue = false;
        int syncsSent = 0;
        std::optional<std::uint64_t> lastSyncStart;  // t1 of the last count-0 sync sent
        std::optional<std::uint64_t> lastSyncAnswer; // t2 of the last count-1 answer sent
        double nextSyncAt = 0;
        std::optional<double> latencyMs;

        // Whether a datagram from `from` comes from this participant's own host.
        bool isHost(const SocketAddress& from) const {
            return control.sameHost(from) || data.sameHost(from);
        }
    };

    struct Setup {
        std::string name;
        JoinPolicy policy;
        std::vector<PeerConfig> peers;
        std::weak_ptr<RTPTransport> transport;
        std::shared_ptr<PeerResolver> resolver;
        std::uint32_t ssrc = 0; // chosen at random by the owner, never 0
        Clock now = uptimeSeconds;
        RandomSource random = randomNonZero32; // tokens and first sequence numbers
    };

    static std::shared_ptr<RTPSession> create(Setup setup);

    std::function<void(const std::vector<Bytes>&)> onMIDI;
    std::function<void()> onChange;
    std::function<void(const std::string&)> onLog;
    // How many of the messages given to send() one participant will not get because a datagram
    // carrying them could not be sent, and why; each message is told once per participant.
    std::function<void(std::size_t messages, SendResult why)> onUnsentMIDI;
    // Asks the owner to call tick() once the clock reads `at` (at once for a time gone by),
    // instead of any time asked for before. Asked again whenever the next thing due changes to
    // an earlier time, and after every tick for what is due next; no call after a tick means
    // nothing is due until the next datagram or operation.
    std::function<void(double at)> onTickDue;

    std::uint32_t ssrc() const { return ssrc_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    JoinPolicy policy() const { return policy_; }
    void setPolicy(JoinPolicy policy) { policy_ = policy; }
    bool isStopped() const { return stopped_; }
    const std::vector<std::shared_ptr<PeerLink>>& links() const { return links_; }
    const std::unordered_map<std::uint32_t, Participant>& participants() const {
        return participants_;
    }

    // One received datagram, and whether it arrived on the data socket.
    void handle(ByteView datagram, const SocketAddress& from, bool isData);
    // The timed step: peer links, then participants, guard packets, then receiver feedback.
    void tick();
    // When tick() next has something to do; infinity when only a datagram or an operation can
    // give it work.
    double nextTickDue() const;
    // Sends complete MIDI messages to every ready participant.
    void send(const std::vector<Bytes>& midi);
    // Ends one participant's session with a bye.
    void disconnect(std::uint32_t participant);

    // Replaces the configured peers, keeping the links whose target did not change.
    void setPeers(const std::vector<PeerConfig>& peers);
    // Disconnects the peer if connected and invites it again at once.
    void reconnect(const UUID& peer);
    // Tries every waiting peer at the next tick, its failure count reset.
    void retryAllNow();
    // Says goodbye to every participant; every peer waits `retryAfter` seconds.
    void dropAll(double retryAfter);
    // Says goodbye to every participant and stops for good.
    void stop();

    std::vector<PeerStatus> peerStatuses() const;
    // Ready participants, sorted by name as a file browser sorts.
    std::vector<ParticipantStatus> participantStatuses() const;

    // Use create(): resolution answers find the session through a weak reference.
    struct Key {
        explicit Key() = default;
    };
    RTPSession(Key, Setup setup);

private:
    // Routing and incoming invitations.
    void handleCommand(const AppleMIDICommand& command, const SocketAddress& from, bool isData);
    void handleInvitation(const AppleMIDICommand::Invitation& invitation, const SocketAddress& from,
                          bool isData);
    bool admits(const PeerLink* match) const;
    void turnAway(const AppleMIDICommand::Invitation& invitation, const SocketAddress& from,
                  bool isData);
    void admitOnControlPort(const AppleMIDICommand::Invitation& invitation,
                            const SocketAddress& from);
    void admitOnDataPort(const AppleMIDICommand::Invitation& invitation, const SocketAddress& from,
                         const SocketAddress& control, PeerLink* match);
    PeerLink* matchingLink(const SocketAddress& control, const std::string& remoteName);
    bool belongsToAnotherHost(std::uint32_t ssrc, const SocketAddress& from);
    bool isFullFor(std::uint32_t ssrc) const;
    void handleBye(const AppleMIDICommand::Bye& bye, const SocketAddress& from);
    Participant& addParticipant(std::uint32_t ssrc, std::string name, const SocketAddress& control,
                                const SocketAddress& data, bool weInvited, std::uint32_t token);
    void remove(std::uint32_t ssrc, bool sendBye, std::optional<std::string> reason);
    void removeAll();

    // Peer links.
    void tickLinks(double now);
    double linkDue(const PeerLink& link) const;
    void attempt(const std::shared_ptr<PeerLink>& link);
    void resolved(PeerLink& link, std::optional<SocketAddress> address);
    void invite(PeerLink& link, bool dataPort);
    void accepted(const AppleMIDICommand::Accept& accept, const SocketAddress& from, bool isData);
    void completeInvitation(PeerLink& link, const AppleMIDICommand::Accept& accept,
                            const SocketAddress& from);
    PeerLink* invitingLink(std::uint32_t token);
    void fail(PeerLink& link, const std::string& message);
    void dropLink(PeerLink& link);
    void setConnected(PeerLink& link, std::uint32_t ssrc);
    std::string describe(const PeerLink& link) const;
    PeerLink* linkConnectedTo(std::uint32_t ssrc) const;

    // MIDI data, clock synchronisation, liveness and feedback.
    void handleData(ByteView datagram, const SocketAddress& from);
    void handleSync(const AppleMIDICommand::Sync& sync, const SocketAddress& from, bool isData);
    void handleFeedback(const AppleMIDICommand::ReceiverFeedback& feedback,
                        const SocketAddress& from);
    void sendSync(Participant& participant);
    // Sends one command list with the participant's journal for it, as much as fits one
    // datagram; none when there was neither to send.
    std::optional<SendResult> sendWithJournal(Participant& participant, ByteView list,
                                              std::uint32_t timestamp, double now);
    void tellUnsent(std::size_t messages, SendResult why);
    void sendGuardPackets(double now);
    // Sets the one-way latency from a round trip that left at `sentAt`, both in wire units.
    void measureLatency(Participant& participant, std::uint64_t sentAt);
    void tickParticipants(double now);
    void tickFeedback(double now);
    double participantDue(const Participant& participant) const;
    double feedbackDue() const;
    // Asks for a tick at `at` when that is earlier than the one asked for.
    void askForTick(double at);
    void askForNextTick();
    std::uint64_t wireTimestamp() const;

    void sendCommand(const AppleMIDICommand& command, const SocketAddress& to, bool data);
    SendResult sendDatagram(ByteView datagram, const SocketAddress& to, bool data);
    void log(const std::string& text);
    void changed();
    Participant* participant(std::uint32_t ssrc);
    // The participant with that SSRC, when `from` is its own host.
    Participant* participantAt(std::uint32_t ssrc, const SocketAddress& from);

    const std::uint32_t ssrc_;
    std::string name_;
    JoinPolicy policy_;
    std::weak_ptr<RTPTransport> transport_;
    const std::shared_ptr<PeerResolver> resolver_;
    const Clock now_;
    const RandomSource random_;
    std::vector<std::shared_ptr<PeerLink>> links_;
    std::unordered_map<std::uint32_t, Participant> participants_;
    Bytes datagram_; // the data packet being sent, its storage kept from one to the next
    double lastFeedback_ = 0;
    double tickAskedFor_ = never;
    std::optional<std::uint32_t> lastTurnedAway_; // logged already; its retries are not
    bool stopped_ = false;
};

} // namespace velloway
