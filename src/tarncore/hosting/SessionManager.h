#pragma once

#include "config/Config.h"
#include "config/ConfigStore.h"
#include "hosting/NetworkSession.h"
#include "hosting/Status.h"
#include "midi/VirtualEndpoints.h"
#include "support/MainQueue.h"
#include "support/Published.h"
#include "support/SerialQueue.h"
#include "support/TimerSource.h"
#include "support/WhileAlive.h"
#include "transport/Advertiser.h"
#include "transport/NetworkBrowser.h"
#include "transport/NetworkResolver.h"
#include "transport/PathMonitor.h"
#include "transport/PortOwner.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velloway {

// The engine's single entry point: owns every session and its virtual MIDI ports, switches
// them, carries MIDI between the network and the computer's programs, saves every edit, and
// publishes one always-current picture for the user interface.
//
// Two threads: the published values, the configuration and every public operation belong
// to the main thread; sessions, sockets and ports belong to the engine queue
// ("Velloway.engine"). The main thread waits for the engine only at construction, when a
// session is added, before sleep and at the end; the engine never waits for the main thread.
class SessionManager : public std::enable_shared_from_this<SessionManager> {
public:
    // A session's log says at most this often that its ports dropped MIDI, in seconds.
    static constexpr double midiDropReportInterval = 60;
    static constexpr double snapshotDelay = 0.1;
    static constexpr double saveRetryInterval = 5;

    struct Services {
        MainQueue& main;
        ConfigStore store;
        std::shared_ptr<MIDIPorts> ports; // none: sessions run without virtual ports
        // Makes the advertiser of every session, delivering on the engine queue; none: the
        // sessions are not advertised.
        std::function<std::shared_ptr<Advertiser>(SerialQueue&)> makeAdvertiser;
        // Makes a browser that delivers on the engine queue.
        std::function<std::unique_ptr<NetworkBrowser>(SerialQueue&)> makeBrowser;
        // Makes the path monitor on the engine queue.
        std::function<std::unique_ptr<PathMonitor>(SerialQueue&)> makePathMonitor;
        // Finds the process holding a UDP port, on the engine queue.
        std::function<std::optional<PortOwner>(std::uint16_t)> findPortOwner = findUDPPortOwner;
        // Where the manager and its sessions schedule delayed work: the engine queue when none,
        // or a test's hand-moved time together with its clock.
        TimerSource* timers = nullptr;
        std::function<double()> uptime = uptimeSeconds;
    };

    // Loads the configuration and creates every session switched off. Call on the main thread.
    static std::shared_ptr<SessionManager> create(Services services);
    ~SessionManager();

    const Published<AppConfig>& config() const { return config_; }
    const Published<std::vector<SessionStatus>>& statuses() const { return statuses_; }
    const Published<StatusColor>& overall() const { return overall_; }
    const Published<std::string>& headline() const { return headline_; }
    const Published<std::vector<std::string>>& networkSessions() const { return networkSessions_; }
    const Published<bool>& localNetworkDenied() const { return localNetworkDenied_; }
    // Whether the sessions' MIDI ports reach a MIDI system; always available without ports.
    const Published<MIDIAvailability>& midi() const { return midi_; }
    // Why the settings shown are not all on disk yet; none once they are. The manager keeps the
    // edits and tries again every saveRetryInterval seconds.
    const Published<std::optional<std::string>>& saveProblem() const { return saveProblem_; }
    SerialQueue& queue() { return queue_; }

    void start(const std::set<UUID>& enabling);
    void setEnabled(const UUID& id, bool on);
    bool isEnabled(const UUID& id) const;
    std::vector<UUID> enabledSessionIDs() const;
    // Every session stopped (goodbyes sent) and its ports hidden, before this returns.
    void stopAll();
    // Every participant gets a goodbye before this returns.
    void systemWillSleep();
    void reconnectAllNow();
    void startBrowsing();
    void stopBrowsing();

    // Editing; each change is saved at once.
    SessionConfig addSession(std::optional<SessionConfig> given = std::nullopt);
    void removeSession(const UUID& id);
    void moveSessions(const std::set<std::size_t>& from, std::size_t to);
    void update(const SessionConfig& settings);
    std::optional<SessionConfig> session(const UUID& id) const;
    void reconnect(const UUID& session, const UUID& peer);
    void disconnect(const UUID& session, std::uint32_t participant);
    std::uint16_t suggestPort(std::optional<UUID> excluding = std::nullopt) const;
    std::optional<std::string> portClashes(std::uint16_t port, const UUID& session) const;

    struct Key {
        explicit Key() = default;
    };
    SessionManager(Key, Services services);

private:
    TimerSource& timers() { return services_.timers ? *services_.timers : queue_; }

    // Work for the engine queue that runs only while the manager lives. The destructor ends
    // the manager's engine life on the queue itself, so work queued behind it does nothing;
    // work never holds the manager, so the manager is never destroyed on its own queue.
    template <typename Work> auto engineWork(Work work) {
        return
            [life = std::weak_ptr<void>(engineLife_), work = std::move(work)](auto&&... arguments) {
                if (!life.expired()) {
                    work(std::forward<decltype(arguments)>(arguments)...);
                }
            };
    }
    // Work for the main thread, which runs only while the manager lives.
    template <typename Work> void postToMain(Work work) {
        services_.main.post(
            whileAlive(weak_from_this(), [work = std::move(work)](SessionManager&) { work(); }));
    }

    void construct();
    static std::vector<UUID> sessionIDs(const std::vector<SessionConfig>& sessions);
    // Engine queue.
    void createSession(const SessionConfig& config);
    SessionEndpoints::OnSend midiFromPrograms(const std::weak_ptr<NetworkSession>& to,
                                              std::shared_ptr<MIDIDropCounter> drops);
    // Starts or stops one session and shows or hides its MIDI ports; false when it is unknown.
    bool switchSession(const UUID& id, bool on);
    void scheduleSnapshot();
    std::vector<SessionStatus> snapshot() const;
    void pathChanged(const NetworkPath& path);
    void maintainMIDI();
    // Hands the unique IDs noted since the last call to the main thread, to be saved at once.
    void recordNotedUniqueIDs();
    void reportMIDIDrops(const UUID& id, const SessionEndpoints& endpoints);
    std::string portInUseText(const UUID& session, std::uint16_t port) const;
    NetworkSession* findSession(const UUID& id) const;
    void forEachSession(const std::function<void(NetworkSession&)>& work);
    // Main thread.
    void apply(const std::vector<SessionStatus>& list);
    void followLocalNetwork(const std::vector<SessionStatus>& list);
    void publishBrowsed();
    struct UniqueIDs {
        UUID session;
        std::int32_t source = 0;
        std::int32_t destination = 0;
    };
    void recordUniqueIDs(const std::vector<UniqueIDs>& ids);
    void saveConfig(AppConfig config);
    void writeConfig();
    void scheduleSaveRetry();
    // Adds `text` to every session's activity log.
    void noteInSessions(const std::string& text);
    std::string uniqueName(const std::string& base) const;

    Services services_;
    SerialQueue queue_{"Velloway.engine"};
    // Main thread.
    Published<AppConfig> config_;
    Published<std::vector<SessionStatus>> statuses_;
    Published<StatusColor> overall_{StatusColor::red};
    Published<std::string> headline_;
    Published<std::vector<std::string>> networkSessions_;
    Published<bool> localNetworkDenied_{false};
    Published<MIDIAvailability> midi_;
    Published<std::optional<std::string>> saveProblem_;
    std::vector<std::string> browsed_;
    bool browsing_ = false;
    // Engine queue.
    std::shared_ptr<NetworkResolver> resolver_;
    std::shared_ptr<Advertiser> advertiser_;
    std::map<UUID, std::shared_ptr<NetworkSession>> sessions_;
    std::map<UUID, std::shared_ptr<SessionEndpoints>> endpoints_;
    std::vector<UUID> order_;
    std::unique_ptr<TimerHandle> pendingSnapshot_;
    std::unique_ptr<PathMonitor> pathMonitor_;
    std::optional<std::string> lastPath_;
    std::unique_ptr<NetworkBrowser> browser_;
    std::unique_ptr<TimerHandle> midiMaintenance_;
    std::unique_ptr<TimerHandle> saveRetry_;
    MIDIAvailability lastMIDI_;
    // The unique IDs last seen on each session's ports, so that new ones are recorded.
    std::map<UUID, std::pair<std::int32_t, std::int32_t>> lastUniqueIDs_;
    std::vector<UniqueIDs> notedUniqueIDs_; // not yet handed to the main thread
    // The MIDI each session's ports dropped as last said in its log, and when.
    struct ReportedDrops {
        MIDIDropCounts counts{};
        std::optional<double> at; // uptime
        // What the engine itself dropped on the way from the ports to the session, and the
        // messages the session could not send to the network.
        std::shared_ptr<MIDIDropCounter> inEngine;
    };
    std::map<UUID, ReportedDrops> reportedDrops_;
    std::shared_ptr<int> engineLife_ = std::make_shared<int>(0);
};

} // namespace velloway
