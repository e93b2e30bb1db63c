// Construction, switching sessions on and off, snapshots, system events, browsing and the
// routing of MIDI between sessions and their virtual ports.

#include "hosting/SessionManager.h"

#include "hosting/StatusRules.h"
#include "midi/StaleMIDI.h"
#include "support/LinuxWording.h"

#include <algorithm>

namespace velloway {

std::shared_ptr<SessionManager> SessionManager::create(Services services) {
    auto manager = std::make_shared<SessionManager>(Key{}, std::move(services));
    manager->construct();
    return manager;
}

SessionManager::SessionManager(Key, Services services) : services_(std::move(services)) {}

SessionManager::~SessionManager() {
    queue_.sync([this] {
        engineLife_.reset();
        browser_.reset();
        pathMonitor_.reset();
        pendingSnapshot_.reset();
        midiMaintenance_.reset();
        saveRetry_.reset();
        forEachSession([](NetworkSession& session) { session.stop(); }); // goodbyes first
        sessions_.clear();
        endpoints_.clear();
        resolver_.reset();
        advertiser_.reset();
    });
}

void SessionManager::construct() {
    config_.set(services_.store.load());
    std::vector<SessionStatus> first;
    MIDIAvailability firstMIDI;
    queue_.sync([this, &first, &firstMIDI] {
        resolver_ = std::make_shared<NetworkResolver>(queue_);
        if (services_.makeAdvertiser) {
            advertiser_ = services_.makeAdvertiser(queue_);
        }
        for (const SessionConfig& session : config_.get().sessions) {
            createSession(session);
        }
        order_ = sessionIDs(config_.get().sessions);
        recordNotedUniqueIDs();
        first = snapshot();
        if (services_.ports) {
            lastMIDI_ = firstMIDI = services_.ports->availability();
            midiMaintenance_ = timers().every(
                MIDIPorts::maintenanceInterval, MIDIPorts::maintenanceInterval,
                MIDIPorts::maintenanceLeeway, engineWork([this] { maintainMIDI(); }));
        }
    });
    midi_.set(firstMIDI);
    apply(first);
    queue_.post(engineWork([this] {
        if (!services_.makePathMonitor) {
            return;
        }
        pathMonitor_ = services_.makePathMonitor(queue_);
        pathMonitor_->start(engineWork([this](const NetworkPath& path) { pathChanged(path); }));
    }));
}

void SessionManager::createSession(const SessionConfig& config) {
    const auto drops = std::make_shared<MIDIDropCounter>();
    reportedDrops_[config.id].inEngine = drops;
    auto session = NetworkSession::create(
        config, {.queue = queue_,
                 .timers = timers(),
                 .resolver = resolver_,
                 .advertiser = advertiser_,
                 .uptime = services_.uptime,
                 .portInUseText =
                     [this, id = config.id](std::uint16_t port) { return portInUseText(id, port); },
                 .unsentMIDI = drops});
    if (services_.ports) {
        auto endpoints = services_.ports->makeEndpoints(config.name, config.sourceUniqueID,
                                                        config.destinationUniqueID,
                                                        midiFromPrograms(session, drops));
        if (endpoints) {
            endpoints->setOnline(false); // hidden until the session is switched on
            endpoints_[config.id] = endpoints;
            session->onReceive =
                whileAlive(std::weak_ptr(endpoints),
                           [](SessionEndpoints& ports, const std::vector<Bytes>& midi) {
                               ports.receivedFromNetwork(midi);
                           });
            const std::int32_t sourceID = endpoints->sourceUniqueID();
            const std::int32_t destinationID = endpoints->destinationUniqueID();
            lastUniqueIDs_[config.id] = {sourceID, destinationID};
            if (sourceID != config.sourceUniqueID || destinationID != config.destinationUniqueID) {
                notedUniqueIDs_.push_back({config.id, sourceID, destinationID});
            }
        }
    }
    session->onChange = engineWork([this] { scheduleSnapshot(); });
    sessions_[config.id] = session;
}

// MIDI from the computer's programs arrives on a MIDI thread and is handed to the queue. The
// handler holds neither the manager nor the session, so their last owner is never a MIDI
// thread (which would then join itself when the ports close) and nothing posts to a queue
// that is gone. MIDI that waited in the queue through a stall of the engine follows the rule
// for stale MIDI: it is dropped, and counted in `drops`, unless it ends a sound.
SessionEndpoints::OnSend SessionManager::midiFromPrograms(const std::weak_ptr<NetworkSession>& to,
                                                          std::shared_ptr<MIDIDropCounter> drops) {
    return [engine = queue_.poster(),
            work = engineWork(whileAlive(to, [drops = std::move(drops)](NetworkSession& session,
                                                                        std::vector<Bytes> midi,
                                                                        std::uint64_t stagedAt) {
                const std::size_t stale =
                    StaleMIDI::dropStale(midi, stagedAt, StaleMIDI::monotonicNanoseconds());
                drops->add(MIDIDropReason::stale, stale);
                if (!midi.empty()) {
                    session.send(midi);
                }
            }))](const std::vector<Bytes>& midi) {
        engine.post(
            [work, midi, stagedAt = StaleMIDI::monotonicNanoseconds()] { work(midi, stagedAt); });
    };
}

// Engine queue: asks for the MIDI system to be reached again when it went away, never
// answered or a more preferred one answers; never waits for the MIDI server. The unique IDs the
// ports have been given since are recorded, and the main thread told of every change of system.
void SessionManager::maintainMIDI() {
    const MIDIAvailability now = services_.ports->maintain();
    for (const auto& [id, endpoints] : endpoints_) {
        reportMIDIDrops(id, *endpoints);
        const std::pair ids{endpoints->sourceUniqueID(), endpoints->destinationUniqueID()};
        auto& last = lastUniqueIDs_[id];
        if (ids != last && ids.first != 0 && ids.second != 0) {
            last = ids;
            notedUniqueIDs_.push_back({id, ids.first, ids.second});
        }
    }
    recordNotedUniqueIDs();
    if (now == lastMIDI_) {
        return;
    }
    // The programs on the system the ports left can no longer end the notes they hold.
    if (lastMIDI_.available && !lastMIDI_.system.empty() &&
        (!now.available || now.system != lastMIDI_.system)) {
        for (const auto& [id, session] : sessions_) {
            session->endProgramsNotes();
        }
    }
    lastMIDI_ = now;
    postToMain([this, now] { midi_.set(now); });
}

// Engine queue: one log line for what the session's ports, the engine and the session's sends
// to the network dropped since the last one, at most once a `midiDropReportInterval`; vellowayd
// prints it as it prints every log line.
void SessionManager::reportMIDIDrops(const UUID& id, const SessionEndpoints& endpoints) {
    ReportedDrops& reported = reportedDrops_[id];
    MIDIDropCounts now = endpoints.droppedMessages();
    if (reported.inEngine) {
        const MIDIDropCounts inEngine = reported.inEngine->counts();
        std::ranges::transform(now, inEngine, now.begin(), std::plus<>());
    }
    MIDIDropCounts since{};
    for (std::size_t i = 0; i < midiDropReasons; ++i) {
        // Counts start again with a new MIDI client.
        reported.counts[i] = std::min(reported.counts[i], now[i]);
        since[i] = now[i] - reported.counts[i];
    }
    const std::string text = midiDropsText(since);
    const double uptime = services_.uptime();
    NetworkSession* session = findSession(id);
    if (text.empty() || session == nullptr ||
        (reported.at && uptime - *reported.at < midiDropReportInterval)) {
        return;
    }
    session->note(text);
    reported.counts = now;
    reported.at = uptime;
}

// One save for all of them: a new MIDI client gives every session's ports their IDs at once.
void SessionManager::recordNotedUniqueIDs() {
    if (!notedUniqueIDs_.empty()) {
        postToMain([this, ids = std::exchange(notedUniqueIDs_, {})] { recordUniqueIDs(ids); });
    }
}

void SessionManager::recordUniqueIDs(const std::vector<UniqueIDs>& ids) {
    AppConfig config = config_.get();
    bool changed = false;
    for (const UniqueIDs& noted : ids) {
        for (SessionConfig& session : config.sessions) {
            if (session.id == noted.session && (session.sourceUniqueID != noted.source ||
                                                session.destinationUniqueID != noted.destination)) {
                session.sourceUniqueID = noted.source;
                session.destinationUniqueID = noted.destination;
                changed = true;
            }
        }
    }
    if (changed) {
        saveConfig(std::move(config));
    }
}

void SessionManager::scheduleSnapshot() {
    if (pendingSnapshot_) {
        return; // one is on its way
    }
    pendingSnapshot_ = timers().after(snapshotDelay, engineWork([this] {
                                          pendingSnapshot_.reset();
                                          postToMain([this, list = snapshot()] { apply(list); });
                                      }));
}

std::vector<SessionStatus> SessionManager::snapshot() const {
    std::vector<SessionStatus> list;
    for (const UUID& id : order_) {
        if (const NetworkSession* session = findSession(id)) {
            list.push_back(session->status());
        }
    }
    return list;
}

void SessionManager::apply(const std::vector<SessionStatus>& list) {
    statuses_.set(list);
    overall_.set(StatusRules::overall(list));
    headline_.set(StatusRules::headline(list));
    followLocalNetwork(list);
    publishBrowsed();
}

// The flag follows the DNS-SD daemon both ways, from what the sessions last heard: set while
// a session can't advertise for want of it, cleared once a session is advertised again.
// Sessions that heard nothing either way leave it as it is.
void SessionManager::followLocalNetwork(const std::vector<SessionStatus>& list) {
    if (std::any_of(list.begin(), list.end(), NetworkSession::showsLocalNetworkDenied)) {
        localNetworkDenied_.set(true);
    } else if (std::any_of(list.begin(), list.end(),
                           [](const SessionStatus& s) { return s.registeredName.has_value(); })) {
        localNetworkDenied_.set(false);
    }
}

void SessionManager::start(const std::set<UUID>& enabling) {
    for (const UUID& id : enabling) {
        setEnabled(id, true);
    }
}

void SessionManager::setEnabled(const UUID& id, bool on) {
    std::vector<SessionStatus> shown = statuses_.get();
    const auto status = std::find_if(shown.begin(), shown.end(),
                                     [&id](const SessionStatus& s) { return s.id == id; });
    if (status != shown.end() && status->enabled != on) {
        // Show the switch at once, as starting rather than failing to start; the real state
        // follows with the next snapshot.
        status->enabled = on;
        status->starting = on;
        status->problem.reset();
        if (!on) {
            status->running = false;
            status->participants.clear();
        }
        apply(shown);
    }
    queue_.post(engineWork([this, id, on] {
        if (switchSession(id, on)) {
            scheduleSnapshot();
        }
    }));
}

bool SessionManager::switchSession(const UUID& id, bool on) {
    NetworkSession* session = findSession(id);
    if (session == nullptr) {
        return false;
    }
    if (on) {
        session->start();
    } else {
        session->stop();
    }
    if (const auto endpoints = endpoints_.find(id); endpoints != endpoints_.end()) {
        endpoints->second->setOnline(on);
    }
    return true;
}

bool SessionManager::isEnabled(const UUID& id) const {
    const auto& list = statuses_.get();
    return std::any_of(list.begin(), list.end(),
                       [&id](const SessionStatus& s) { return s.id == id && s.enabled; });
}

std::vector<UUID> SessionManager::enabledSessionIDs() const {
    std::vector<UUID> ids;
    for (const SessionStatus& status : statuses_.get()) {
        if (status.enabled) {
            ids.push_back(status.id);
        }
    }
    return ids;
}

// Every goodbye goes out before any port is hidden: hiding them talks to the MIDI server,
// which may not answer.
void SessionManager::stopAll() {
    queue_.sync([this] {
        forEachSession([](NetworkSession& session) { session.stop(); });
        for (const UUID& id : order_) {
            switchSession(id, false);
        }
    });
}

void SessionManager::systemWillSleep() {
    queue_.sync([this] { forEachSession([](NetworkSession& session) { session.dropAll(); }); });
}

void SessionManager::reconnectAllNow() {
    queue_.post(engineWork(
        [this] { forEachSession([](NetworkSession& session) { session.retryNow(); }); }));
}

void SessionManager::pathChanged(const NetworkPath& path) {
    const std::string key = path.key();
    if (lastPath_ && *lastPath_ != key && path.satisfied) {
        forEachSession([](NetworkSession& session) { session.retryNow(); });
    }
    lastPath_ = key;
}

void SessionManager::startBrowsing() {
    if (browsing_ || !services_.makeBrowser) {
        return;
    }
    browsing_ = true;
    queue_.post(engineWork([this] {
        browser_ = services_.makeBrowser(queue_);
        // Names arrive only from a running daemon; a failure tells whether it is gone.
        browser_->onChange = engineWork([this](const std::vector<std::string>& names) {
            postToMain([this, names] {
                localNetworkDenied_.set(false);
                if (browsing_) {
                    browsed_ = names;
                    publishBrowsed();
                }
            });
        });
        browser_->onError = engineWork([this](const Bonjour::Failure& failure) {
            if (failure.reason == Bonjour::Failure::Reason::daemonUnavailable) {
                postToMain([this] { localNetworkDenied_.set(true); });
            }
        });
        browser_->start();
    }));
}

void SessionManager::stopBrowsing() {
    browsing_ = false;
    queue_.post(engineWork([this] { browser_.reset(); }));
    browsed_.clear();
    networkSessions_.set({});
}

void SessionManager::publishBrowsed() {
    std::vector<std::string> names;
    for (const std::string& name : browsed_) {
        const auto& list = statuses_.get();
        const bool ours = std::any_of(list.begin(), list.end(), [&name](const SessionStatus& s) {
            return s.registeredName == name;
        });
        if (!ours) {
            names.push_back(name);
        }
    }
    networkSessions_.set(std::move(names));
}

// Names who holds a port a session can't bind: another running session of this manager (two
// sessions on one port in a hand-edited file), else the process the system names.
std::string SessionManager::portInUseText(const UUID& session, std::uint16_t port) const {
    for (const auto& [id, other] : sessions_) {
        const std::uint16_t control = other->config().port;
        if (id != session && other->isRunning() &&
            (port == control || port == static_cast<std::uint16_t>(control + 1))) {
            return LinuxWording::portInUseBySession(port, other->config().name);
        }
    }
    if (const auto owner = services_.findPortOwner ? services_.findPortOwner(port) : std::nullopt) {
        return LinuxWording::portInUseByProgram(port, owner->program, owner->process);
    }
    return LinuxWording::portInUse(port);
}

NetworkSession* SessionManager::findSession(const UUID& id) const {
    const auto found = sessions_.find(id);
    return found == sessions_.end() ? nullptr : found->second.get();
}

void SessionManager::forEachSession(const std::function<void(NetworkSession&)>& work) {
    for (const UUID& id : order_) {
        if (NetworkSession* session = findSession(id)) {
            work(*session);
        }
    }
}

std::vector<UUID> SessionManager::sessionIDs(const std::vector<SessionConfig>& sessions) {
    std::vector<UUID> ids;
    for (const SessionConfig& session : sessions) {
        ids.push_back(session.id);
    }
    return ids;
}

// What is shown is what is saved, or marked as not saved: a failed save keeps the edit, says so
// (the published problem and a line in every session's log, once until it is saved) and is
// tried again until it succeeds.
void SessionManager::saveConfig(AppConfig config) {
    config_.set(std::move(config));
    writeConfig();
}

void SessionManager::writeConfig() {
    const auto failure = services_.store.save(config_.get());
    const bool wasFailing = saveProblem_.get().has_value();
    if (!failure) {
        if (wasFailing) {
            saveProblem_.set(std::nullopt);
            noteInSessions("The settings are saved now");
        }
        return;
    }
    saveProblem_.set("The settings are not saved: " + failure->description +
                     ". Velloway tries again every " +
                     std::to_string(static_cast<int>(saveRetryInterval)) + " seconds.");
    if (!wasFailing) {
        noteInSessions(*saveProblem_.get());
        scheduleSaveRetry();
    }
}

void SessionManager::scheduleSaveRetry() {
    queue_.post(engineWork([this] {
        saveRetry_ = timers().after(saveRetryInterval, engineWork([this] {
                                        saveRetry_.reset();
                                        postToMain([this] {
                                            writeConfig();
                                            if (saveProblem_.get()) {
                                                scheduleSaveRetry();
                                            }
                                        });
                                    }));
    }));
}

void SessionManager::noteInSessions(const std::string& text) {
    queue_.post(engineWork([this, text] {
        forEachSession([&text](NetworkSession& session) { session.note(text); });
    }));
}

} // namespace velloway
