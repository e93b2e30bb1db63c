// A JACK server that hangs (SIGSTOP) must not stop the sessions: with the server stopped through
// a session switch and through a reopen of the client, a peer on the network still has its
// invitation accepted and its clock syncs answered, and the published MIDI state says the ports
// wait for the server. Once it goes on, the ports are back on it.

#include "helpers/Hex.h"
#include "helpers/JackPeer.h"
#include "helpers/JackTools.h"
#include "helpers/OwnJackServer.h"
#include "helpers/SocketPeer.h"
#include "hosting/ManagerWorld.h"
#include "midi/DurableMIDIService.h"
#include "midi/JackMIDIService.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace velloway {
namespace {

using test::eventually;
using test::jackListed;
using Clock = std::chrono::steady_clock;

class JackStall : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        service->maintain();
        ASSERT_TRUE(service->settle(std::chrono::seconds(20)));
        ASSERT_TRUE(service->availability().available);
        test::writeSettings(folder.path(), {studio});
        world.ports = std::make_shared<MIDIPorts>(service, "Velloway");
        world.create();
        world.onMain([&] { world.manager->setEnabled(studio.id, true); });
        ASSERT_TRUE(world.waitFor([](const auto& list) { return list[0].running; }));
        ASSERT_TRUE(eventually([] { return jackListed("Velloway:Studio out"); }));
    }

    // A new peer joins the session and sends syncs; every one is answered, the median within
    // 100 ms. Before MIDI server work had a thread of its own, none was while the server hung.
    void expectSessionAnswers(std::uint32_t ssrc) {
        test::SocketPeer peer(ssrc);
        ASSERT_TRUE(peer.join(studio.port)) << "the invitation was not accepted";
        std::vector<double> milliseconds;
        for (int i = 0; i < 5; ++i) {
            const auto took = peer.sync(std::chrono::milliseconds(1000));
            ASSERT_TRUE(took) << "sync " << i << " was not answered within 1 s";
            milliseconds.push_back(std::chrono::duration<double, std::milli>(*took).count());
        }
        std::sort(milliseconds.begin(), milliseconds.end());
        std::cout << "sync answers (ms):";
        for (const double value : milliseconds) {
            std::cout << " " << value;
        }
        std::cout << std::endl;
        EXPECT_LE(milliseconds[2], 100);
    }

    bool portsBackOnTheServer() {
        return eventually([&] {
            MIDIAvailability now;
            world.onMain([&] { now = world.manager->midi().get(); });
            return now.available && jackListed("Velloway:Studio out");
        });
    }

    bool midiBecomesUnavailable() {
        return eventually([&] {
            MIDIAvailability now;
            world.onMain([&] { now = world.manager->midi().get(); });
            return !now.available;
        });
    }

    bool midiWaitsForTheServer() {
        return eventually([&] {
            MIDIAvailability now;
            world.onMain([&] { now = world.manager->midi().get(); });
            return !now.available && now.failure.find("waiting for the MIDI server") == 0;
        });
    }

    // The main thread's calls return while the engine works and the server hangs.
    void switchStudio(bool on) {
        const auto before = Clock::now();
        world.onMain([&] { world.manager->setEnabled(studio.id, on); });
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    }

    test::OwnJackServer server{"-stalled"};
    std::shared_ptr<DurableMIDIService> service = std::make_shared<DurableMIDIService>(
        "Velloway", std::vector<MIDIServiceOpener>{JackMIDIService::open},
        DurableMIDIService::ServerWork::onOwnThread);
    test::TemporaryFolder folder;
    SessionConfig studio = test::sessionNamed("Studio");
    test::ManagerWorld world{folder.path()};
};

TEST_F(JackStall, SessionsAnswerWhileTheServerIsStoppedThroughASwitch) {
    server.pause();
    switchStudio(false);
    switchStudio(true);
    ASSERT_TRUE(world.waitFor([](const auto& list) { return list[0].running; }));
    expectSessionAnswers(0x51);
    expectSessionAnswers(0x52);

    server.resume();
    EXPECT_TRUE(portsBackOnTheServer());
}

TEST_F(JackStall, SessionsAnswerWhileANewServerIsStoppedThroughAReopen) {
    server.kill();
    ASSERT_TRUE(midiBecomesUnavailable());
    ASSERT_TRUE(server.startStopped());
    expectSessionAnswers(0x61);
    EXPECT_TRUE(midiWaitsForTheServer());
    expectSessionAnswers(0x62);

    server.resume();
    EXPECT_TRUE(portsBackOnTheServer());
}

// MIDI from the network that waited through the stall is not played as new when the server goes
// on, except what ends a sound: the note-off comes out, the note-on and the clock do not.
TEST_F(JackStall, AfterAStallOnlyWhatEndsASoundIsPlayed) {
    test::JackPeer peer("vw-peer");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(jack_connect(peer.client(), "Velloway:Studio out", peer.inName().c_str()), 0);
    const auto before = peer.cycles();
    ASSERT_TRUE(eventually([&] { return peer.cycles() >= before + 3; }));
    test::SocketPeer player(0x71);
    ASSERT_TRUE(player.join(studio.port));
    server.pause();
    player.play({test::hex("903C7F"), test::hex("F8"), test::hex("803C00")});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // longer than the stale limit
    server.resume();
    ASSERT_TRUE(eventually([&] { return peer.receivedCount() >= 1; }));
    const auto settled = peer.cycles();
    ASSERT_TRUE(eventually([&] { return peer.cycles() >= settled + 5; }));
    std::vector<std::string> heard;
    for (const auto& timed : peer.received()) {
        heard.push_back(test::toHex(timed.message));
    }
    EXPECT_EQ(heard, std::vector<std::string>{"80 3C 00"});
}

} // namespace
} // namespace velloway
