#include "hosting/NetworkSession.h"

#include "helpers/Capabilities.h"
#include "helpers/CaseName.h"
#include "helpers/Eventually.h"
#include "helpers/FakeAdvertiser.h"
#include "helpers/ManualTimers.h"
#include "helpers/Ports.h"
#include "protocol/AppleMIDICommand.h"
#include "transport/NetworkResolver.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velloway {
namespace {

using test::eventually;
using test::FakeAdvertiser;
using test::freePortPair;
using test::PortHolder;

std::vector<std::string> texts(const SessionStatus& status) {
    std::vector<std::string> lines;
    for (const auto& entry : status.log) {
        lines.push_back(entry.text);
    }
    return lines;
}

const std::string turnedOn = "Turned on";

class NetworkSessionTest : public testing::Test {
protected:
    ~NetworkSessionTest() override {
        queue.sync([this] { session.reset(); });
    }

    void create(SessionConfig config) {
        config.port = config.port == SessionConfig::defaultPort ? freePortPair() : config.port;
        queue.sync([&] {
            session = NetworkSession::create(config, {.queue = queue,
                                                      .timers = timers,
                                                      .resolver = resolver,
                                                      .advertiser = advertiser,
                                                      .uptime = timers.clock()});
            session->onChange = [this] { ++changes; };
        });
    }

    void onQueue(const std::function<void()>& work) { queue.sync(work); }
    void advance(double seconds) {
        queue.sync([&] { timers.advance(seconds); });
    }
    SessionStatus status() {
        SessionStatus result;
        queue.sync([&] { result = session->status(); });
        return result;
    }
    void deliver(const Advertiser::Result& result, std::size_t request = 0) {
        queue.sync([&] { advertiser->requests.at(request).onResult(result); });
    }
    static std::string portText(std::uint16_t port) {
        return "Port " + std::to_string(port) +
               " is in use by another app, probably another network MIDI session on this "
               "computer. Turn that session off, or choose another port.";
    }

    SerialQueue queue{"Velloway.engine"};
    test::ManualTimers timers;
    std::shared_ptr<NetworkResolver> resolver = std::make_shared<NetworkResolver>(queue);
    std::shared_ptr<FakeAdvertiser> advertiser = std::make_shared<FakeAdvertiser>();
    std::shared_ptr<NetworkSession> session;
    int changes = 0;
};

TEST_F(NetworkSessionTest, BusyPortIsRetriedEvery30SecondsWithoutRepeatingItself) {
    const std::uint16_t port = freePortPair();
    SessionConfig config;
    config.port = port;
    create(config);
    PortHolder holder(port);
    ASSERT_TRUE(holder.bound());
    onQueue([&] { session->start(); });
    SessionStatus now = status();
    EXPECT_FALSE(now.running);
    EXPECT_TRUE(now.enabled);
    EXPECT_EQ(now.problem, portText(port));
    EXPECT_EQ(texts(now), (std::vector<std::string>{turnedOn, portText(port)}));
    const int changesWhileBusy = changes;

    advance(60); // two retries, both busy
    EXPECT_EQ(texts(status()).size(), 2u);
    EXPECT_EQ(changes, changesWhileBusy);

    holder.release();
    advance(29.75);
    EXPECT_FALSE(status().running) << "not retried before 30 s have passed";
    advance(0.25);
    now = status();
    EXPECT_TRUE(now.running);
    EXPECT_FALSE(now.problem.has_value());
    EXPECT_EQ(texts(now).back(), "Port " + std::to_string(port) + " is free now; session started");
    EXPECT_EQ(advertiser->requests.size(), 1u);
}

TEST_F(NetworkSessionTest, TakenDataPortIsNamedAndRetryNowTriesAtTheNextTick) {
    const std::uint16_t port = freePortPair();
    SessionConfig config;
    config.port = port;
    create(config);
    PortHolder holder(static_cast<std::uint16_t>(port + 1));
    onQueue([&] { session->start(); });
    EXPECT_EQ(status().problem, portText(static_cast<std::uint16_t>(port + 1)));
    holder.release();
    onQueue([&] { session->retryNow(); });
    advance(0.25);
    EXPECT_TRUE(status().running);
}

TEST_F(NetworkSessionTest, InvalidPortShowsTheSystemText) {
    SessionConfig config;
    config.port = 65535;
    create(config);
    onQueue([&] { session->start(); });
    const auto now = status();
    EXPECT_EQ(now.problem, "Can't open port 65535: system(\"Port 65535 isn't valid.\")");
    EXPECT_EQ(texts(now), std::vector<std::string>{turnedOn});
}

// A free pair of ports below 1024, or 0.
std::uint16_t freePrivilegedPortPair() {
    for (std::uint16_t port = 900; port < 1020; port += 2) {
        if (UDPSocketPair::canBind(port)) {
            return port;
        }
    }
    return 0;
}

TEST_F(NetworkSessionTest, PortBelow1024WithoutTheRightSaysSoAndIsNotRetried) {
    SessionConfig config;
    config.port = freePrivilegedPortPair();
    if (config.port == 0) {
        GTEST_SKIP() << "no free port pair below 1024 (or no right to find one)";
    }
    create(config);
    std::optional<test::WithoutCapabilities> withoutTheRight;
    onQueue([&] { // the engine thread binds
        withoutTheRight.emplace(std::initializer_list<int>{CAP_NET_BIND_SERVICE});
        session->start();
    });
    const std::string text =
        "Port " + std::to_string(config.port) +
        " is below 1024, and only programs with administrator rights may use those ports. "
        "Choose port 1024 or above.";
    EXPECT_EQ(status().problem, text);
    onQueue([&] { withoutTheRight.reset(); }); // binding would work now, if it were tried
    advance(NetworkSession::bindRetryInterval + 0.25);
    const auto now = status();
    EXPECT_FALSE(now.running) << "retried";
    EXPECT_EQ(texts(now), (std::vector<std::string>{turnedOn, text}));
    onQueue([&] { session->retryNow(); });
    advance(0.25);
    EXPECT_TRUE(status().running) << "tried again when asked";
}

// Counts the datagrams that reach a port of 127.0.0.1, and answers none.
class SilentPeer {
public:
    SilentPeer() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        const sockaddr_in address = test::loopbackAddress(port_);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentPeer() { ::close(fd_); }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    bool bound() const { return bound_; }
    std::uint16_t port() const { return port_; }
    std::size_t received() {
        char buffer[1500];
        while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
            ++received_;
        }
        return received_;
    }

private:
    std::uint16_t port_ = freePortPair();
    int fd_;
    bool bound_ = false;
    std::size_t received_ = 0;
};

TEST_F(NetworkSessionTest, AnIdleSessionWakesOnlyForItsVisibilityCheck) {
    create(SessionConfig{});
    onQueue([&] { session->start(); });
    advance(3600);
    EXPECT_EQ(timers.runs, 1u);
    EXPECT_TRUE(status().running);
}

// An invitation every second for ten seconds, then one after the first back-off (2 s), each
// when it is due and with about one wake-up each.
TEST_F(NetworkSessionTest, AnUnansweredPeerIsInvitedOnItsScheduleWhenItIsDue) {
    SilentPeer peer;
    ASSERT_TRUE(peer.bound());
    SessionConfig config;
    config.peers.push_back(
        PeerConfig{UUID::random(), "Silent", PeerTarget::address("127.0.0.1", peer.port())});
    create(config);
    onQueue([&] { session->start(); });
    const auto invitationsAfter = [&](double seconds) {
        advance(seconds);
        onQueue([] {}); // the lookup's answer, on the queue's next turn
        return peer.received();
    };
    EXPECT_EQ(invitationsAfter(0), 1u);
    EXPECT_EQ(invitationsAfter(9.9), 10u);
    EXPECT_EQ(invitationsAfter(0.1), 11u);
    EXPECT_EQ(invitationsAfter(1.9), 11u) << "given up after 10 s, waiting 2 s";
    EXPECT_EQ(invitationsAfter(0.1), 12u);
    EXPECT_LE(timers.runs, 14u);
}

struct RegistrationCase {
    std::string name;
    std::vector<Advertiser::Result> results;
    std::optional<std::string> problem;
    std::optional<std::string> registeredName;
    std::vector<std::string> logAfterTurnedOn;
    bool localNetworkDenied = false;
};

class NetworkSessionRegistration : public NetworkSessionTest,
                                   public testing::WithParamInterface<RegistrationCase> {};

const std::string deniedText =
    "DNS-SD is unavailable because avahi-daemon is not running, so this session can't be "
    "advertised or found by name. Peers given by host and port still work. Start it with "
    "\"sudo systemctl start avahi-daemon\".";
const Bonjour::Failure noDaemon{-26, Bonjour::Failure::Reason::daemonUnavailable,
                                "Daemon not running"};
const Bonjour::Failure refused{-50, Bonjour::Failure::Reason::refused, "Not permitted"};
const std::string refusedText = "Couldn't advertise this session on the network: Not permitted.";

TEST_P(NetworkSessionRegistration, ShowsWhatTheAdvertisementReports) {
    SessionConfig config;
    config.name = "Stage";
    create(config);
    onQueue([&] { session->start(); });
    ASSERT_EQ(advertiser->requests.size(), 1u);
    EXPECT_EQ(advertiser->requests[0].name, "Stage");
    for (const auto& result : GetParam().results) {
        deliver(result);
    }
    const auto now = status();
    EXPECT_EQ(now.problem, GetParam().problem);
    EXPECT_EQ(now.registeredName, GetParam().registeredName);
    auto expectedLog = GetParam().logAfterTurnedOn;
    expectedLog.insert(expectedLog.begin(), turnedOn);
    EXPECT_EQ(texts(now), expectedLog);
    EXPECT_TRUE(now.running);
    EXPECT_EQ(now.localNetworkDenied, GetParam().localNetworkDenied);
    EXPECT_EQ(NetworkSession::showsLocalNetworkDenied(now), GetParam().localNetworkDenied);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkSessionRegistration,
    testing::Values(
        RegistrationCase{
            "registered under its name", {std::string("Stage")}, std::nullopt, "Stage", {}},
        RegistrationCase{"renamed after a conflict, logged once",
                         {std::string("Stage (2)"), std::string("Stage (2)")},
                         std::nullopt,
                         "Stage (2)",
                         {"The name \u201CStage\u201D is taken on the network, so this session "
                          "shows as \u201CStage (2)\u201D"}},
        RegistrationCase{
            "no DNS-SD daemon", {noDaemon}, deniedText, std::nullopt, {deniedText}, true},
        RegistrationCase{"advertised, then the daemon went away",
                         {std::string("Stage"), noDaemon},
                         deniedText,
                         std::nullopt,
                         {deniedText},
                         true},
        RegistrationCase{"no daemon, cleared when it comes back",
                         {noDaemon, std::string("Stage")},
                         std::nullopt,
                         "Stage",
                         {deniedText}},
        RegistrationCase{"refusal cleared by a later success",
                         {refused, std::string("Stage")},
                         std::nullopt,
                         "Stage",
                         {refusedText}},
        RegistrationCase{"refusal in the daemon's words, logged every time",
                         {refused, refused},
                         refusedText,
                         std::nullopt,
                         {refusedText, refusedText}}),
    test::ByCaseName{});

TEST_F(NetworkSessionTest, UnadvertisedSessionShowsTheVisibilityHintAfterFiveSeconds) {
    create(SessionConfig{});
    onQueue([&] { session->start(); });
    advance(4.75);
    EXPECT_FALSE(status().problem.has_value());
    const int before = changes;
    advance(0.25);
    EXPECT_EQ(changes, before + 1) << "the five-second check asks for a new snapshot";
    EXPECT_TRUE(status().problem->starts_with("Not visible on the network yet."));
    deliver(std::string("Session"));
    EXPECT_FALSE(status().problem.has_value());
}

TEST_F(NetworkSessionTest, LateResultsOfAnOldAdvertisementAreIgnored) {
    SessionConfig config;
    config.name = "Stage";
    create(config);
    onQueue([&] { session->start(); });
    SessionConfig renamed = session->config();
    renamed.bonjourName = "Front of house";
    onQueue([&] { session->update(renamed); });
    ASSERT_EQ(advertiser->requests.size(), 2u);
    EXPECT_TRUE(*advertiser->requests[0].withdrawn);
    deliver(refused, 0);
    EXPECT_FALSE(status().problem.has_value());
    onQueue([&] { session.reset(); });
    deliver(std::string("Front of house"), 1); // the session is gone: nothing happens
}

TEST_F(NetworkSessionTest, StopClearsTheProblemKeepsTheLogAndWithdraws) {
    create(SessionConfig{});
    onQueue([&] { session->start(); });
    deliver(refused);
    onQueue([&] { session->stop(); });
    const auto now = status();
    EXPECT_FALSE(now.enabled);
    EXPECT_FALSE(now.running);
    EXPECT_FALSE(now.problem.has_value());
    EXPECT_EQ(texts(now).back(), "Turned off");
    EXPECT_EQ(texts(now).size(), 3u);
    EXPECT_TRUE(*advertiser->requests[0].withdrawn);
}

TEST_F(NetworkSessionTest, LogKeepsTheNewest100Entries) {
    create(SessionConfig{});
    onQueue([&] {
        for (int i = 0; i < 51; ++i) { // 102 lines
            session->start();
            session->stop();
        }
    });
    const auto lines = texts(status());
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), turnedOn) << "the oldest two went";
    EXPECT_EQ(lines.back(), "Turned off");
}

TEST_F(NetworkSessionTest, ALogLineAloneAsksForASnapshot) {
    SessionConfig config;
    config.port = freePortPair();
    config.whoMayConnect = JoinPolicy::noOne;
    create(config);
    onQueue([&] { session->start(); });
    int before = 0;
    onQueue([&] { before = changes; });

    const Bytes invitation =
        AppleMIDICommand{AppleMIDICommand::Invitation{5, 0xBEEF, "Mac"}}.encode();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(config.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    sendto(sender, invitation.data(), invitation.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
    close(sender);

    ASSERT_TRUE(eventually([&] { return texts(status()).back().starts_with("Turned away"); }));
    int after = 0;
    onQueue([&] { after = changes; });
    EXPECT_GT(after, before);
}

TEST_F(NetworkSessionTest, UpdateRestartsOnlyForANewPortOrNetworkName) {
    SessionConfig config;
    config.name = "Stage";
    create(config);
    onQueue([&] { session->start(); });
    SessionConfig edited = session->config();
    edited.whoMayConnect = JoinPolicy::noOne;
    edited.peers.push_back(
        PeerConfig{UUID::random(), "Mac", PeerTarget::address("10.0.0.9", 5004)});
    edited.activateOnLaunch = false;
    onQueue([&] { session->update(edited); });
    EXPECT_EQ(texts(status()), std::vector<std::string>{turnedOn});
    EXPECT_EQ(advertiser->requests.size(), 1u);
    EXPECT_EQ(status().peers.size(), 1u);

    edited.bonjourName = "  Stage  "; // same network name after trimming
    onQueue([&] { session->update(edited); });
    EXPECT_EQ(advertiser->requests.size(), 1u);

    edited.port = freePortPair();
    onQueue([&] { session->update(edited); });
    EXPECT_EQ(texts(status()).back(), "Restarted with new settings");
    EXPECT_EQ(advertiser->requests.size(), 2u);
    EXPECT_EQ(advertiser->requests[1].port, edited.port);
    EXPECT_TRUE(status().running);
}

TEST_F(NetworkSessionTest, UpdateWhileOffOnlyStoresTheSettings) {
    create(SessionConfig{});
    SessionConfig edited = session->config();
    edited.port = 6200;
    onQueue([&] { session->update(edited); });
    EXPECT_EQ(session->config().port, 6200);
    EXPECT_TRUE(advertiser->requests.empty());
    EXPECT_TRUE(texts(status()).empty());
}

TEST_F(NetworkSessionTest, PeersWithoutACoreSayWhyTheyWait) {
    const std::uint16_t port = freePortPair();
    SessionConfig config;
    config.port = port;
    config.peers.push_back(PeerConfig{UUID::random(), "Mac", PeerTarget::bonjour("Mac")});
    create(config);
    EXPECT_EQ(status().peers.at(0).detail, "Session is off");
    EXPECT_EQ(status().peers.at(0).target, "Mac");
    PortHolder holder(port);
    onQueue([&] { session->start(); });
    EXPECT_EQ(status().peers.at(0).detail, "Waiting for the session to start");
    EXPECT_FALSE(status().peers.at(0).connected);
}

// Two sessions on real loopback sockets and real timers: one has the other as a peer.
TEST(NetworkSessionPair, ConnectByThemselvesAndCarryMIDIBothWays) {
    SerialQueue queue("Velloway.engine");
    auto resolver = std::make_shared<NetworkResolver>(queue);
    SessionConfig stageConfig;
    stageConfig.name = "Stage";
    stageConfig.port = freePortPair();
    SessionConfig deskConfig;
    deskConfig.name = "Desk";
    deskConfig.port = freePortPair();
    deskConfig.peers.push_back(
        PeerConfig{UUID::random(), "Stage", PeerTarget::address("127.0.0.1", stageConfig.port)});

    std::mutex mutex;
    std::vector<Bytes> atStage;
    std::vector<Bytes> atDesk;
    std::shared_ptr<NetworkSession> stage;
    std::shared_ptr<NetworkSession> desk;
    queue.sync([&] {
        const NetworkSession::Services services{
            .queue = queue, .timers = queue, .resolver = resolver, .advertiser = nullptr};
        stage = NetworkSession::create(stageConfig, services);
        desk = NetworkSession::create(deskConfig, services);
        stage->onReceive = [&](const std::vector<Bytes>& midi) {
            std::lock_guard lock(mutex);
            atStage.insert(atStage.end(), midi.begin(), midi.end());
        };
        desk->onReceive = [&](const std::vector<Bytes>& midi) {
            std::lock_guard lock(mutex);
            atDesk.insert(atDesk.end(), midi.begin(), midi.end());
        };
        stage->start();
        desk->start();
    });
    const auto connected = [&] {
        bool result = false;
        queue.sync([&] {
            const auto peers = desk->status().peers;
            result =
                !peers.empty() && peers[0].connected && stage->status().participants.size() == 1;
        });
        return result;
    };
    ASSERT_TRUE(eventually(connected));

    Bytes sysex(3000, 0x21);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    queue.sync([&] {
        desk->send({{0x90, 60, 100}, sysex});
        stage->send({{0xB0, 7, 99}});
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return atStage.size() == 2 && atDesk.size() == 1;
    }));
    EXPECT_EQ(atStage[0], (Bytes{0x90, 60, 100}));
    EXPECT_EQ(atStage[1], sysex);
    EXPECT_EQ(atDesk[0], (Bytes{0xB0, 7, 99}));
    const auto participant = [&] {
        SessionStatus status;
        queue.sync([&] { status = stage->status(); });
        return status.participants.at(0);
    }();
    EXPECT_EQ(participant.name, "Desk");
    EXPECT_TRUE(participant.incoming);
    queue.sync([&] {
        stage.reset();
        desk.reset();
    });
}

} // namespace
} // namespace velloway
