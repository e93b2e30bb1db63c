#include "hosting/NetworkSession.h"

#include "support/LinuxWording.h"
#include "support/Quoted.h"
#include "support/Random.h"
#include "support/WhileAlive.h"

#include <limits>

namespace velloway {

namespace {

MIDIDropReason dropReason(SendResult why) {
    switch (why) {
    case SendResult::queueFull:
        return MIDIDropReason::sendQueueFull;
    case SendResult::noBuffers:
        return MIDIDropReason::noNetworkBuffers;
    case SendResult::sent: // never told unsent
    case SendResult::failed:
        break;
    }
    return MIDIDropReason::sendFailed;
}

} // namespace

bool NetworkSession::showsLocalNetworkDenied(const SessionStatus& status) {
    return status.localNetworkDenied;
}

std::shared_ptr<NetworkSession> NetworkSession::create(SessionConfig config, Services services) {
    return std::make_shared<NetworkSession>(Key{}, std::move(config), std::move(services));
}

NetworkSession::NetworkSession(Key, SessionConfig config, Services services)
    : id_(config.id), config_(std::move(config)), services_(std::move(services)) {}

NetworkSession::~NetworkSession() {
    // Withdraw everything the session still holds, without calling back its owner.
    onChange = nullptr;
    onReceive = nullptr;
    closePorts();
}

void NetworkSession::start() {
    if (enabled_) {
        return;
    }
    enabled_ = true;
    addLog("Turned on");
    openPorts();
    changed();
}

void NetworkSession::stop() {
    if (!enabled_) {
        return;
    }
    enabled_ = false;
    closePorts();
    clearProblem();
    addLog("Turned off");
    changed();
}

void NetworkSession::openPorts() {
    auto opened = UDPSocketPair::open(
        config_.port, services_.queue,
        whileAlive(weak_from_this(), [](NetworkSession& self, ByteView datagram,
                                        const SocketAddress& from, bool isData) {
            if (self.core_) {
                self.core_->handle(datagram, from, isData);
            }
        }));
    if (const auto* failure = std::get_if<UDPSocketPair::Failure>(&opened)) {
        portsFailed(*failure);
        tickAt(nextBindAttempt_);
        return;
    }
    sockets_ = std::move(std::get<std::unique_ptr<UDPSocketPair>>(opened));
    clearProblem();
    startCore();
}

// A busy port is tried again every 30 seconds and logged when its text changes; a port that
// needs administrator rights stays so until the user acts.
void NetworkSession::portsFailed(const UDPSocketPair::Failure& failure) {
    using Kind = UDPSocketPair::Failure::Kind;
    nextBindAttempt_ = services_.uptime() + bindRetryInterval;
    std::string text;
    switch (failure.kind) {
    case Kind::portInUse:
        text = services_.portInUseText ? services_.portInUseText(failure.port)
                                       : LinuxWording::portInUse(failure.port);
        break;
    case Kind::needsPrivilege:
        text = LinuxWording::portNeedsPrivilege(failure.port);
        nextBindAttempt_ = std::numeric_limits<double>::infinity();
        break;
    case Kind::system:
        setProblem("Can't open port " + std::to_string(config_.port) + ": " +
                   failure.description());
        return;
    }
    if (problem_ != text) {
        addLog(text);
    }
    setProblem(text);
}

void NetworkSession::startCore() {
    auto core = RTPSession::create({.name = config_.networkName(),
                                    .policy = config_.whoMayConnect,
                                    .peers = config_.peers,
                                    .transport = std::weak_ptr<RTPTransport>(shared_from_this()),
                                    .resolver = services_.resolver,
                                    .ssrc = randomNonZero32(),
                                    .now = services_.uptime,
                                    .random = randomNonZero32});
    const std::weak_ptr<NetworkSession> weak = weak_from_this();
    core->onMIDI = whileAlive(weak, [](NetworkSession& self, const std::vector<Bytes>& messages) {
        if (self.onReceive) {
            self.onReceive(messages);
        }
    });
    core->onChange = whileAlive(weak, [](NetworkSession& self) { self.changed(); });
    core->onTickDue = whileAlive(weak, [](NetworkSession& self, double at) { self.tickAt(at); });
    core->onLog = whileAlive(weak, [](NetworkSession& self, const std::string& text) {
        self.addLog(text);
        self.changed(); // a line that comes with no other change is shown too
    });
    if (services_.unsentMIDI) {
        core->onUnsentMIDI = [counter = services_.unsentMIDI](std::size_t messages,
                                                              SendResult why) {
            counter->add(dropReason(why), messages);
        };
    }
    core_ = core;
    registeredName_.reset();
    if (services_.advertiser) {
        advertisement_ = services_.advertiser->advertise(
            config_.networkName(), config_.port,
            [weak, weakCore = std::weak_ptr(core)](const Advertiser::Result& result) {
                const auto self = weak.lock();
                const auto created = weakCore.lock();
                if (self && created) {
                    self->registrationResult(created, result);
                }
            });
    }
    core->tick();
    visibilityCheck_ =
        services_.timers.after(visibilityHintDelay, [weak, weakCore = std::weak_ptr(core)] {
            const auto self = weak.lock();
            if (self && self->core_ && self->core_ == weakCore.lock() && !self->registeredName_) {
                self->changed();
            }
        });
    registrationStarted_ = services_.uptime();
}

void NetworkSession::registrationResult(const std::shared_ptr<RTPSession>& core,
                                        const Advertiser::Result& result) {
    if (core_ != core) {
        return; // an advertisement from before a restart
    }
    if (const auto* failure = std::get_if<Bonjour::Failure>(&result)) {
        if (failure->reason == Bonjour::Failure::Reason::daemonUnavailable) {
            setProblem(LinuxWording::localNetworkDenied, true);
        } else {
            setProblem("Couldn't advertise this session on the network: " + failure->message + ".");
        }
        registeredName_.reset(); // the advertisement is gone
        addLog(*problem_);
        changed();
        return;
    }
    const std::string& name = std::get<std::string>(result);
    if (registeredName_ != name && name != config_.networkName()) {
        addLog("The name " + curlyQuoted(config_.networkName()) +
               " is taken on the network, so this session shows as " + curlyQuoted(name));
    }
    registeredName_ = name;
    // A later success ends an earlier advertising failure: the session is visible now. With
    // the core running, the ports are open, so no other problem can be showing.
    clearProblem();
    changed();
}

void NetworkSession::tickAt(double at) {
    if (at == RTPSession::never) {
        timer_.reset();
        return;
    }
    timer_ = services_.timers.after(
        std::max(at - services_.uptime(), 0.0),
        whileAlive(weak_from_this(), [](NetworkSession& self) { self.tick(); }));
}

void NetworkSession::tick() {
    if (core_) {
        core_->tick();
        return;
    }
    if (!enabled_) {
        return;
    }
    if (services_.uptime() < nextBindAttempt_) {
        tickAt(nextBindAttempt_); // woken a moment early
        return;
    }
    openPorts();
    if (core_) {
        addLog("Port " + std::to_string(config_.port) + " is free now; session started");
        changed();
    }
}

void NetworkSession::closePorts() {
    if (core_) {
        core_->stop();
        core_.reset();
    }
    timer_.reset();
    fromPrograms_ = {};
    if (advertisement_) {
        advertisement_->stop();
        advertisement_.reset();
    }
    if (sockets_) {
        sockets_->close();
        sockets_.reset();
    }
    visibilityCheck_.reset();
    registeredName_.reset();
}

void NetworkSession::update(const SessionConfig& config) {
    const SessionConfig old = std::exchange(config_, config);
    if (enabled_ && (old.port != config_.port || old.networkName() != config_.networkName())) {
        closePorts();
        addLog("Restarted with new settings");
        openPorts();
        changed();
        return;
    }
    if (core_) {
        if (old.whoMayConnect != config_.whoMayConnect) {
            core_->setPolicy(config_.whoMayConnect);
        }
        if (old.peers != config_.peers) {
            core_->setPeers(config_.peers);
        }
    }
    changed();
}

void NetworkSession::send(const std::vector<Bytes>& midi) {
    if (!core_) {
        return;
    }
    for (const Bytes& message : midi) {
        fromPrograms_.observe(message);
    }
    core_->send(midi);
}

void NetworkSession::endProgramsNotes() {
    if (core_) {
        const std::vector<Bytes> endings = fromPrograms_.endEverythingHeld();
        if (!endings.empty()) {
            core_->send(endings);
        }
    }
}

void NetworkSession::reconnect(const UUID& peer) {
    if (core_) {
        core_->reconnect(peer);
    }
}

void NetworkSession::disconnect(std::uint32_t participant) {
    if (core_) {
        core_->disconnect(participant);
    }
}

void NetworkSession::retryNow() {
    if (!enabled_) {
        return;
    }
    if (core_) {
        core_->retryAllNow();
    } else {
        nextBindAttempt_ = 0;
        tickAt(nextBindAttempt_);
    }
}

void NetworkSession::dropAll() {
    if (core_) {
        core_->dropAll(dropAllRetryAfter);
    }
}

SendResult NetworkSession::send(ByteView datagram, const SocketAddress& to, bool data) {
    return sockets_ ? sockets_->send(datagram, to, data) : SendResult::failed;
}

SessionStatus NetworkSession::status() const {
    SessionStatus status;
    status.id = id_;
    status.name = config_.name;
    status.enabled = enabled_;
    status.running = isRunning();
    status.problem = visibleProblem();
    status.localNetworkDenied = localNetworkDenied_;
    status.registeredName = registeredName_;
    status.log.assign(log_.begin(), log_.end());
    if (core_) {
        status.peers = core_->peerStatuses();
        status.participants = core_->participantStatuses();
    } else {
        status.peers = idlePeerStatuses();
    }
    return status;
}

std::optional<std::string> NetworkSession::visibleProblem() const {
    if (problem_ || !core_ || registeredName_) {
        return problem_;
    }
    if (services_.uptime() - registrationStarted_ >= visibilityHintDelay) {
        return LinuxWording::visibilityHint;
    }
    return std::nullopt;
}

void NetworkSession::setProblem(std::string text, bool localNetworkDenied) {
    problem_ = std::move(text);
    localNetworkDenied_ = localNetworkDenied;
}

void NetworkSession::clearProblem() {
    problem_.reset();
    localNetworkDenied_ = false;
}

std::vector<PeerStatus> NetworkSession::idlePeerStatuses() const {
    std::vector<PeerStatus> statuses;
    for (const PeerConfig& peer : config_.peers) {
        PeerStatus status;
        status.id = peer.id;
        status.name = peer.name;
        status.target = peer.target.description();
        status.detail = enabled_ ? "Waiting for the session to start" : "Session is off";
        statuses.push_back(std::move(status));
    }
    return statuses;
}

void NetworkSession::note(const std::string& text) {
    addLog(text);
    changed();
}

void NetworkSession::addLog(const std::string& text) {
    log_.push_back(LogEntry{UUID::random(), WallClock::now(), text});
    while (log_.size() > maxLogEntries) {
        log_.pop_front();
    }
}

void NetworkSession::changed() {
    if (onChange) {
        onChange();
    }
}

} // namespace velloway
