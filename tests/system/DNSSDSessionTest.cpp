// Sessions in the private DNS-SD network: one advertises itself, another has it as a peer
// given by its advertised name, finds it through the daemon and connects; sessions follow
// the daemon away and back; a stuck daemon holds up nothing but DNS-SD.

#include "DNSSDWorld.h"
#include "helpers/Eventually.h"
#include "helpers/Ports.h"
#include "hosting/NetworkSession.h"
#include "support/LinuxWording.h"
#include "transport/AvahiConnection.h"
#include "transport/BonjourAdvertiser.h"
#include "transport/BonjourResolve.h"
#include "transport/NetworkResolver.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>

namespace velloway::test::dnssd {
namespace {

class DNSSDSession : public DNSSDTest {
protected:
    std::shared_ptr<NetworkSession> make(SessionConfig config) {
        std::shared_ptr<NetworkSession> session;
        queue.sync([&] {
            session = NetworkSession::create(
                std::move(config),
                {.queue = queue, .timers = queue, .resolver = resolver, .advertiser = advertiser});
        });
        return session;
    }
    SessionStatus status(const std::shared_ptr<NetworkSession>& session) {
        SessionStatus result;
        queue.sync([&] { result = session->status(); });
        return result;
    }

    static SessionConfig named(const std::string& name, const std::string& networkName = {}) {
        SessionConfig config;
        config.name = name;
        config.bonjourName = networkName;
        config.port = freePortPair();
        return config;
    }

    std::shared_ptr<NetworkResolver> resolver = std::make_shared<NetworkResolver>(queue);
    std::shared_ptr<BonjourAdvertiser> advertiser = std::make_shared<BonjourAdvertiser>(queue);
};

// Leaves the daemon running for the next test, whatever this one did to it.
struct DaemonRestoredAtEnd {
    ~DaemonRestoredAtEnd() { EXPECT_TRUE(serviceScript("daemon-start")); }
};

// Stops the daemon's process (SIGSTOP) so that it takes requests and never answers, as a
// hung daemon does; it goes on (SIGCONT) at the end.
class StoppedDaemon {
public:
    StoppedDaemon() {
        std::ifstream("/run/avahi-daemon/pid") >> pid_;
        EXPECT_GT(pid_, 0) << "no avahi-daemon pid file";
        EXPECT_EQ(::kill(pid_, SIGSTOP), 0);
    }
    ~StoppedDaemon() {
        EXPECT_EQ(::kill(pid_, SIGCONT), 0);
        // Whatever waited for the daemon ends before the sessions and queues go.
        AvahiConnection::shared().queue().sync([] {});
    }

private:
    pid_t pid_ = 0;
};

TEST_F(DNSSDSession, PeerGivenByAdvertisedNameIsFoundAndConnected) {
    SessionConfig stageConfig;
    stageConfig.name = "Stage";
    stageConfig.bonjourName = "Velloway Stage";
    stageConfig.port = freePortPair();
    SessionConfig deskConfig;
    deskConfig.name = "Desk";
    deskConfig.port = freePortPair();
    deskConfig.peers.push_back(
        PeerConfig{UUID::random(), "Stage", PeerTarget::bonjour("Velloway Stage")});
    const auto stage = make(stageConfig);
    const auto desk = make(deskConfig);
    queue.sync([&] {
        stage->start();
        desk->start();
    });
    ASSERT_TRUE(eventually([&] { return status(stage).registeredName == "Velloway Stage"; }));
    EXPECT_FALSE(seenByAvahi("Velloway Stage").empty());
    ASSERT_TRUE(eventually([&] {
        const auto peers = status(desk).peers;
        return !peers.empty() && peers[0].connected;
    })) << status(desk).peers.at(0).detail;
    const auto participants = status(stage).participants;
    ASSERT_EQ(participants.size(), 1u);
    EXPECT_EQ(participants[0].name, "Desk");
    queue.sync([&] {
        desk->stop();
        stage->stop();
    });
}

TEST_F(DNSSDSession, ShowsTheMissingDaemonAsTheLocalNetworkDeniedAndClearsWhenItReturns) {
    DaemonRestoredAtEnd restored;
    const auto stage = make(named("Stage", "Velloway Away And Back"));
    queue.sync([&] { stage->start(); });
    ASSERT_TRUE(eventually([&] { return status(stage).registeredName.has_value(); }));

    ASSERT_TRUE(serviceScript("daemon-stop"));
    ASSERT_TRUE(eventually([&] { return status(stage).localNetworkDenied; }));
    const auto away = status(stage);
    EXPECT_EQ(away.problem, LinuxWording::localNetworkDenied);
    EXPECT_FALSE(away.registeredName.has_value());
    EXPECT_TRUE(away.running) << "peers given by address still work";

    ASSERT_TRUE(serviceScript("daemon-start"));
    ASSERT_TRUE(eventually([&] { return status(stage).registeredName.has_value(); }, 30));
    const auto back = status(stage);
    EXPECT_FALSE(back.localNetworkDenied);
    EXPECT_FALSE(back.problem.has_value());
    for (const LogEntry& entry : back.log) {
        EXPECT_EQ(entry.text.find("(error"), std::string::npos) << entry.text;
    }
    queue.sync([&] { stage->stop(); });
}

// With the daemon stopped while sessions run, switching an advertised session off and
// resolving a peer's name wait for it; MIDI between two sessions connected by address must
// flow all the while. The Avahi queue is still stuck on the daemon when the MIDI arrives: a
// marker posted there after the switch has not run yet.
TEST_F(DNSSDSession, AStuckDaemonHoldsUpNeitherTheSessionsNorTheirMIDI) {
    const auto stage = make(named("Stage", "Velloway Stuck Stage"));
    const auto booth = make(named("Booth", "Velloway Stuck Booth"));
    SessionConfig deskConfig = named("Desk");
    deskConfig.peers.push_back(PeerConfig{UUID::random(), "Stage",
                                          PeerTarget::address("127.0.0.1", stage->config().port)});
    const auto desk = make(deskConfig);
    SessionConfig searchingConfig = named("Searching");
    searchingConfig.peers.push_back(
        PeerConfig{UUID::random(), "Nowhere", PeerTarget::bonjour("Velloway Nowhere")});
    const auto searching = make(searchingConfig);
    std::atomic<int> received{0};
    queue.sync([&] {
        stage->onReceive = [&](const std::vector<Bytes>& midi) { received += int(midi.size()); };
        for (const auto& session : {stage, booth, desk, searching}) {
            session->start();
        }
    });
    ASSERT_TRUE(eventually([&] {
        return status(stage).registeredName && status(booth).registeredName &&
               status(desk).peers.at(0).connected;
    }));

    std::atomic<bool> avahiQueueMoved{false};
    {
        StoppedDaemon stopped;
        queue.sync([&] {
            booth->stop(); // withdraws its advertisement: the daemon must answer that
            AvahiConnection::shared().queue().post([&] { avahiQueueMoved = true; });
        });
        queue.sync([&] { searching->retryNow(); }); // resolves its peer's name again
        bool movedWhenMIDIArrived = true;
        EXPECT_TRUE(eventually([&] {
            if (received > 0) {
                movedWhenMIDIArrived = avahiQueueMoved;
                return true;
            }
            queue.sync([&] { desk->send({Bytes{0x90, 0x3C, 0x64}}); });
            return false;
        }));
        EXPECT_FALSE(movedWhenMIDIArrived) << "MIDI waited for the stuck daemon";
    }
    queue.sync([&] {
        for (const auto& session : {stage, desk, searching}) {
            session->stop();
        }
    });
}

// A resolution that answered while the engine was busy, just before the daemon got stuck,
// hands its answer over without waiting for the Avahi queue, which a new request to the
// stuck daemon holds. A second resolution of the same name, started right after and answered
// on a free queue, shows when the daemon has answered the first.
TEST_F(DNSSDSession, AResolvedAnswerIsNotHeldUpByAStuckDaemon) {
    const auto publisher = publishService("Velloway Stuck Found", 5310);
    std::promise<void> engineFree;
    queue.post([busy = engineFree.get_future().share()] { busy.wait(); });
    std::atomic<bool> answered{false};
    BonjourResolve::start("Velloway Stuck Found", queue, 5, [&](auto) { answered = true; });
    SerialQueue probe("Velloway.probe");
    std::atomic<bool> probeAnswered{false};
    BonjourResolve::start("Velloway Stuck Found", probe, 5, [&](auto) { probeAnswered = true; });
    ASSERT_TRUE(eventually([&] { return probeAnswered.load(); }));

    std::atomic<bool> avahiQueueMoved{false};
    StoppedDaemon stopped;
    BonjourResolve::start("Velloway Stuck Other", queue, 1, [](auto) {});
    AvahiConnection::shared().queue().post([&] { avahiQueueMoved = true; });
    engineFree.set_value();
    ASSERT_TRUE(eventually([&] { return answered.load(); }));
    EXPECT_FALSE(avahiQueueMoved) << "the answer waited for the stuck daemon";
}

} // namespace
} // namespace velloway::test::dnssd
