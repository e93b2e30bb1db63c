#pragma once

#include "config/Config.h"
#include "hosting/Status.h"
#include "midi/MIDIDrops.h"
#include "protocol/PeerResolver.h"
#include "protocol/RTPSession.h"
#include "protocol/RTPTransport.h"
#include "protocol/ReceivedState.h"
#include "support/Clock.h"
#include "support/SerialQueue.h"
#include "support/TimerSource.h"
#include "transport/Advertiser.h"
#include "transport/UDPSocketPair.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velloway {

// One configured session run end to end: its two UDP ports, the session core, its
// advertisement on the network and the one timer that ticks the core when the core asks
// (RTPSession::onTickDue), so a session with nothing timed to do wakes for nothing. A port
// held by another program is retried every 30 seconds; a port that needs administrator
// rights is tried again only when asked (retryNow, new settings). Everything, callbacks
// included, runs on the engine queue.
class NetworkSession : public RTPTransport, public std::enable_shared_from_this<NetworkSession> {
public:
    static constexpr double bindRetryInterval = 30;
    static constexpr double visibilityHintDelay = 5;
    static constexpr double dropAllRetryAfter = 2;
    static constexpr std::size_t maxLogEntries = 100;

    struct Services {
        SerialQueue& queue;                     // the engine queue: sockets deliver here
        TimerSource& timers;                    // the queue itself, or a test's hand-moved time
        std::shared_ptr<PeerResolver> resolver; // handed to every session core
        std::shared_ptr<Advertiser> advertiser; // none: the session is not advertised
        std::function<double()> uptime = uptimeSeconds;
        // The text for a busy port, naming who holds it; none: the general text.
        std::function<std::string(std::uint16_t port)> portInUseText = nullptr;
        // Counts the MIDI messages whose datagrams could not be sent; none: not counted.
        std::shared_ptr<MIDIDropCounter> unsentMIDI = nullptr;
    };

    static std::shared_ptr<NetworkSession> create(SessionConfig config, Services services);

    // Whether a session's status shows that the local network is unavailable to it (no
    // DNS-SD daemon).
    static bool showsLocalNetworkDenied(const SessionStatus& status);

    std::function<void(const std::vector<Bytes>&)> onReceive;
    std::function<void()> onChange;

    const UUID& id() const { return id_; }
    const SessionConfig& config() const { return config_; }
    bool isEnabled() const { return enabled_; }
    bool isRunning() const { return core_ != nullptr; }

    void start();
    void stop();
    // New settings; the ports are reopened only for a new port or network name.
    void update(const SessionConfig& config);
    // MIDI from the computer's programs, to every participant.
    void send(const std::vector<Bytes>& midi);
    // Note-offs to every participant for the notes the computer's programs left sounding, and
    // their held pedals let go: their MIDI system went away, so they cannot end them any more.
    void endProgramsNotes();
    void reconnect(const UUID& peer);
    void disconnect(std::uint32_t participant);
    // Invites waiting peers at once, or tries the busy ports again at once.
    void retryNow();
    void dropAll();
    // Adds a line to the session's activity log: about its settings, or MIDI its ports dropped.
    void note(const std::string& text);
    SessionStatus status() const;

    // The session core's transport: one datagram from the data or the control socket.
    SendResult send(ByteView datagram, const SocketAddress& to, bool data) override;

    struct Key {
        explicit Key() = default;
    };
    NetworkSession(Key, SessionConfig config, Services services);
    ~NetworkSession() override;

private:
    void openPorts();
    void portsFailed(const UDPSocketPair::Failure& failure);
    void closePorts();
    void startCore();
    void tick();
    // Ticks at `at` on the session clock instead of any time set before.
    void tickAt(double at);
    void registrationResult(const std::shared_ptr<RTPSession>& core,
                            const Advertiser::Result& result);
    void addLog(const std::string& text);
    void changed();
    std::vector<PeerStatus> idlePeerStatuses() const;
    std::optional<std::string> visibleProblem() const;
    void setProblem(std::string text, bool localNetworkDenied = false);
    void clearProblem();

    const UUID id_;
    SessionConfig config_;
    Services services_;
    bool enabled_ = false;
    std::unique_ptr<UDPSocketPair> sockets_;
    std::shared_ptr<RTPSession> core_;
    ReceivedState fromPrograms_; // what the programs played since the core started
    std::unique_ptr<Advertisement> advertisement_;
    std::unique_ptr<TimerHandle> timer_;
    std::unique_ptr<TimerHandle> visibilityCheck_;
    std::optional<std::string> problem_;
    bool localNetworkDenied_ = false; // the problem is that no DNS-SD daemon runs
    std::optional<std::string> registeredName_;
    double nextBindAttempt_ = 0;
    double registrationStarted_ = 0;
    std::deque<LogEntry> log_;
};

} // namespace velloway
