#pragma once

#include "helpers/Eventually.h"
#include "helpers/FakeAdvertiser.h"
#include "helpers/ManualTimers.h"
#include "helpers/Ports.h"
#include "helpers/TemporaryFolder.h"
#include "hosting/SessionManager.h"
#include "midi/LocalMIDIService.h"
#include "midi/UMP.h"

#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace velloway::test {

// Names the test hands out on the engine queue; the browser reports them when told.
class FakeBrowser : public NetworkBrowser {
public:
    void start() override { started = true; }
    void stop() override { started = false; }
    bool started = false;
};

class FakePathMonitor : public PathMonitor {
public:
    void start(Handler onUpdate) override { handler = std::move(onUpdate); }
    Handler handler;
};

inline SessionConfig sessionNamed(const std::string& name, std::uint16_t port = 0) {
    SessionConfig config;
    config.name = name;
    config.port = port == 0 ? freePortPair() : port;
    return config;
}

// One manager with its main queue, a settings folder, the in-process MIDI system (or the ports a
// test sets) and fakes for DNS-SD and the network path.
class ManagerWorld {
public:
    explicit ManagerWorld(const std::filesystem::path& folder) : folder_(folder) {}

    ~ManagerWorld() { destroy(); }

    // Makes the manager on time only the test moves (advance()) instead of the engine queue's.
    void useManualTime() { manualTimers = std::make_unique<ManualTimers>(); }

    void create() {
        mainQueue.sync([this] {
            manager = SessionManager::create(
                {.main = main,
                 .store = ConfigStore(folder_),
                 .ports = ports ? ports : std::make_shared<MIDIPorts>(midi, "Velloway"),
                 .makeAdvertiser = [this](SerialQueue&) { return advertiser; },
                 .makeBrowser =
                     [this](SerialQueue&) {
                         auto made = std::make_unique<FakeBrowser>();
                         browser = made.get();
                         return made;
                     },
                 .makePathMonitor =
                     [this](SerialQueue&) {
                         auto made = std::make_unique<FakePathMonitor>();
                         pathMonitor = made.get();
                         return made;
                     },
                 .timers = manualTimers.get(),
                 .uptime = manualTimers ? manualTimers->clock() : uptimeSeconds});
            subscriptions.push_back(manager->statuses().subscribe(
                [this](const std::vector<SessionStatus>&) { ++statusPublications; }));
            subscriptions.push_back(
                manager->config().subscribe([this](const AppConfig&) { ++configPublications; }));
        });
    }

    void destroy() {
        mainQueue.sync([this] {
            subscriptions.clear();
            manager.reset();
        });
    }

    // Runs on the main queue and waits.
    void onMain(const std::function<void()>& work) { mainQueue.sync(work); }
    void onEngine(const std::function<void()>& work) { manager->queue().sync(work); }
    // Moves the manual time on by `seconds`, running what falls due on the engine queue, then
    // lets the main queue take what that work handed it.
    void advance(double seconds) {
        onEngine([&] { manualTimers->advance(seconds); });
        onMain([] {});
    }

    std::vector<SessionStatus> statuses() {
        std::vector<SessionStatus> list;
        onMain([&] { list = manager->statuses().get(); });
        return list;
    }
    // Waits until the published statuses satisfy `condition`.
    bool waitFor(const std::function<bool(const std::vector<SessionStatus>&)>& condition) {
        return eventually([&] { return condition(statuses()); });
    }
    // On manual time: moves it on in steps of the snapshot delay until the published statuses
    // satisfy `condition`, for at most `seconds` of that time.
    bool advanceUntil(const std::function<bool(const std::vector<SessionStatus>&)>& condition,
                      double seconds) {
        for (double moved = 0; moved <= seconds; moved += SessionManager::snapshotDelay) {
            if (condition(statuses())) {
                return true;
            }
            advance(SessionManager::snapshotDelay);
        }
        return false;
    }
    // Waits until the local-network-denied flag is `denied`.
    bool deniedBecomes(bool denied) {
        return eventually([&] {
            bool now = false;
            onMain([&] { now = manager->localNetworkDenied().get(); });
            return now == denied;
        });
    }
    AppConfig config() {
        AppConfig result;
        onMain([&] { result = manager->config().get(); });
        return result;
    }

    std::filesystem::path folder_;
    std::shared_ptr<LocalMIDIService> midi = std::make_shared<LocalMIDIService>();
    std::shared_ptr<MIDIPorts> ports; // none: ports on `midi`
    SerialQueue mainQueue{"main"};
    SerialMainQueue main{mainQueue};
    std::shared_ptr<test::FakeAdvertiser> advertiser = std::make_shared<test::FakeAdvertiser>();
    FakeBrowser* browser = nullptr;
    FakePathMonitor* pathMonitor = nullptr;
    std::unique_ptr<ManualTimers> manualTimers;
    std::shared_ptr<SessionManager> manager;
    std::vector<Subscription> subscriptions;
    std::atomic<int> statusPublications{0};
    std::atomic<int> configPublications{0};
};

inline void writeSettings(const std::filesystem::path& folder,
                          const std::vector<SessionConfig>& sessions) {
    ConfigStore(folder).save(AppConfig{sessions});
}

// Two managers on loopback, Desk connected to Stage: MIDI played into Desk's virtual
// destination is heard from Stage's virtual source.
class SessionManagerPair : public testing::Test {
protected:
    void SetUp() override {
        desk.peers.push_back(
            PeerConfig{UUID::random(), "Stage", PeerTarget::address("127.0.0.1", stage.port)});
        writeSettings(stageFolder.path(), {stage});
        writeSettings(deskFolder.path(), {desk});
        stageWorld.create();
        deskWorld.create();
        stageWorld.onMain([&] { stageWorld.manager->setEnabled(stage.id, true); });
        deskWorld.onMain([&] { deskWorld.manager->setEnabled(desk.id, true); });
        ASSERT_TRUE(
            deskWorld.waitFor([](const auto& list) { return list[0].connectedPeers() == 1; }));
    }

    void play(const std::vector<Bytes>& messages) {
        MIDIEventList list;
        for (const Bytes& message : messages) {
            for (auto& packet : UMP::words(message, 0)) {
                list.push_back(packet);
            }
        }
        ASSERT_TRUE(deskWorld.midi->send(deskWorld.midi->destinations().at(0), list));
    }
    // Waits until Stage has given out `count` messages, and tells them.
    std::vector<Bytes> heard(std::size_t count) {
        std::vector<Bytes> messages;
        eventually([&] {
            messages.clear();
            UMP::Decoder decoder;
            for (const auto& emitted : stageWorld.midi->emitted(stageWorld.midi->sources().at(0))) {
                for (const auto& packet : emitted) {
                    for (Bytes& message : decoder.decode(packet)) {
                        messages.push_back(std::move(message));
                    }
                }
            }
            return messages.size() >= count;
        });
        return messages;
    }

    test::TemporaryFolder deskFolder;
    test::TemporaryFolder stageFolder;
    SessionConfig stage = sessionNamed("Stage");
    SessionConfig desk = sessionNamed("Desk");
    ManagerWorld stageWorld{stageFolder.path()};
    ManagerWorld deskWorld{deskFolder.path()};
};

} // namespace velloway::test
