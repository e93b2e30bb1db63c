// velloway ends soon after it is asked to quit, its peers told goodbye first, while the JACK
// server its ports are on hangs (stopped), however it was asked: SIGTERM, the SIGHUP of a
// log-out, the Quit menu item. A second signal ends it at once. The server is the private one
// that scripts/services/jack.sh runs for these tests.

#include "desktop/helpers/DesktopFakes.h"
#include "desktop/helpers/DesktopWorld.h"
#include "desktop/helpers/LoopbackPeer.h"
#include "helpers/CaseName.h"
#include "helpers/Eventually.h"
#include "helpers/JackTools.h"
#include "helpers/Ports.h"
#include "system/Vellowayd.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace velloway::test {
namespace {

using vellowayd::shutdownBound;

// A program that is quitting: the status it ended with by itself within the bound, or none
// when it still ran (it is then ended).
std::optional<int> endsByItself(BackgroundProcess& program) {
    program.waitForOutput("\x01 never printed", shutdownBound); // returns at the end of the output
    return program.stopWithin(shutdownBound);
}

// Whether velloway's control (ControlService) still has its name on the session bus.
bool onTheBus(const DesktopWorld& world) {
    return world
               .run("gdbus call --session --dest org.freedesktop.DBus --object-path "
                    "/org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "
                    "io.github.velloway.Velloway")
               .output.find("true") != std::string::npos;
}

class QuittingVelloway : public ::testing::Test {
protected:
    // velloway with its session joined by `peer` and its ports on the JACK server, once the
    // server has stopped.
    std::unique_ptr<BackgroundProcess> startWhileTheServerHangs(LoopbackPeer& peer) {
        const std::uint16_t port = freePortPair();
        vellowayd::writeSettings(world.configHome() / "Velloway" / "sessions.json",
                                 {vellowayd::session("Alpha", port)});
        std::ofstream(world.configHome() / "Velloway" / "Velloway.conf")
            << "[General]\ndidFirstLaunch=true\n";
        auto velloway = world.start({VELLOWAY_PROGRAM});
        EXPECT_TRUE(watcher.waitForItem()) << velloway->output();
        EXPECT_TRUE(peer.join(port)) << velloway->output();
        EXPECT_TRUE(eventually([] { return jackPortEndingWith(":Alpha in").has_value(); }))
            << velloway->output();
        stoppedServer_.emplace();
        EXPECT_TRUE(stoppedServer_->stopped());
        return velloway;
    }

    DesktopWorld world;
    FakeStatusNotifierWatcher watcher{world};

private:
    std::optional<StoppedJackServer> stoppedServer_;
};

// One way of asking velloway to quit: a signal, or none for the Quit menu item.
struct QuitCase {
    std::string name;
    std::optional<int> signal;
};

class VellowayShutdown : public QuittingVelloway, public ::testing::WithParamInterface<QuitCase> {
protected:
    // False when the asking failed.
    bool askToQuit(BackgroundProcess& velloway) {
        if (GetParam().signal) {
            velloway.signal(*GetParam().signal);
            return true;
        }
        if (watcher.click("Quit Velloway") != "clicked: Quit Velloway") {
            return false;
        }
        // A session is on, so it asks first; Return takes the default, Quit.
        const auto alert = world.shownWindowNamed("Velloway");
        return alert && world.pressUntilGone(*alert, "Return");
    }
};

TEST_P(VellowayShutdown, EndsWhileTheJackServerIsStoppedHavingSaidGoodbye) {
    LoopbackPeer peer;
    auto velloway = startWhileTheServerHangs(peer);
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(askToQuit(*velloway)) << velloway->output();
    const auto status = endsByItself(*velloway);
    ASSERT_TRUE(status.has_value()) << "still ran " << shutdownBound << " s after it was asked:\n"
                                    << velloway->output();
    EXPECT_EQ(*status, 0) << velloway->output();
    EXPECT_TRUE(peer.waitForGoodbye()) << velloway->output();
    // Cut short, with the step that hung named.
    EXPECT_NE(velloway->output().find(
                  "velloway: closing the sessions and the MIDI ports did not end in time"),
              std::string::npos)
        << velloway->output();
}

INSTANTIATE_TEST_SUITE_P(Table, VellowayShutdown,
                         ::testing::Values(QuitCase{"SIGTERM", SIGTERM},
                                           QuitCase{"SIGHUPOfALogOut", SIGHUP},
                                           QuitCase{"QuitMenuItem", std::nullopt}),
                         ByCaseName{});

TEST_F(QuittingVelloway, ASecondSignalEndsItAtOnce) {
    LoopbackPeer peer;
    auto velloway = startWhileTheServerHangs(peer);
    ASSERT_FALSE(HasFailure());

    // The first one: the goodbye goes out, vellowayctl's way in closes, and then closing the
    // ports waits for the server.
    velloway->signal(SIGTERM);
    ASSERT_TRUE(peer.waitForGoodbye()) << velloway->output();
    ASSERT_TRUE(eventually([&] { return !onTheBus(world); })) << velloway->output();
    const auto status = velloway->stopWithin(shutdownBound);
    ASSERT_TRUE(status.has_value()) << velloway->output();
    EXPECT_EQ(*status, 128 + SIGTERM) << velloway->output();
    EXPECT_NE(velloway->output().find("velloway: asked again to stop"), std::string::npos)
        << velloway->output();
}

} // namespace
} // namespace velloway::test
