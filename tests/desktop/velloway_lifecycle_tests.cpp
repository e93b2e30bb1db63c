// velloway's life in a private desktop: sleep and wake through logind, a second launch, the
// settings lock against vellowayd, and termination by signal.

#include "desktop/helpers/DesktopFakes.h"
#include "desktop/helpers/DesktopWorld.h"
#include "desktop/helpers/LoopbackPeer.h"
#include "helpers/Eventually.h"
#include "helpers/Ports.h"
#include "system/Vellowayd.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace velloway::test {
namespace {

const std::string noSleepHandling = "sessions are not told when the computer sleeps";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The program's exit status once it has ended by itself.
int exitStatusAfterEnd(BackgroundProcess& program) {
    program.waitForOutput("\x01 never printed", 30); // returns at the end of the output
    return program.stop();
}

// Presses `key` in the shown window named `name` until that window goes away.
bool answerWindow(const DesktopWorld& world, const std::string& name, const std::string& key) {
    const auto shown = world.shownWindowNamed(name);
    return shown && world.pressUntilGone(*shown, key);
}

class VellowayLife : public ::testing::Test {
protected:
    std::filesystem::path settingsFile() const {
        return world.configHome() / "Velloway" / "sessions.json";
    }
    // Sessions for velloway, with the first launch already behind it (no window, no entry).
    void prepare(std::vector<SessionConfig> sessions) {
        vellowayd::writeSettings(settingsFile(), std::move(sessions));
        std::ofstream(world.configHome() / "Velloway" / "Velloway.conf")
            << "[General]\ndidFirstLaunch=true\n";
    }
    std::unique_ptr<BackgroundProcess> startVelloway() { return world.start({VELLOWAY_PROGRAM}); }

    DesktopWorld world;
};

TEST_F(VellowayLife, SleepSendsTheGoodbyesBeforeReleasingTheInhibitorAndWakeReconnects) {
    TemporaryFolder folder;
    const std::uint16_t betaPort = freePortPair();
    vellowayd::writeSettings(folder.path() / "beta.json", {vellowayd::session("Beta", betaPort)});
    auto beta = vellowayd::start(folder.path() / "beta.json");
    const std::uint16_t port = freePortPair();
    prepare({vellowayd::session("Alpha", port, {vellowayd::peerOnLoopback("Beta", betaPort)})});
    FakeLogin1 login(world);
    auto velloway = startVelloway();

    ASSERT_TRUE(login.waitFor("inhibit taken: what=sleep mode=delay who=Velloway"))
        << login.process().output() << velloway->output();
    ASSERT_TRUE(beta->waitForOutput(vellowayd::DaemonPair::betaConnected)) << beta->output();
    LoopbackPeer peer;
    ASSERT_TRUE(peer.join(port)) << velloway->output();
    EXPECT_FALSE(peer.goodbyeArrived());

    const std::size_t beforeSleep = beta->output().size();
    login.prepareForSleep();
    ASSERT_TRUE(login.waitFor("inhibitor released")) << login.process().output();
    // The goodbye left before the system was allowed to sleep: it is already queued here.
    EXPECT_TRUE(peer.goodbyeArrived());
    ASSERT_TRUE(login.waitFor("sleeping")) << login.process().output();
    EXPECT_TRUE(beta->waitForOutputAfter(beforeSleep, "Beta: Alpha ended the session"))
        << beta->output();

    const std::size_t beforeWake = beta->output().size();
    const std::size_t loginBeforeWake = login.process().output().size();
    login.wake();
    EXPECT_TRUE(login.process().waitForOutputAfter(loginBeforeWake, "inhibit taken: what=sleep"))
        << login.process().output();
    EXPECT_TRUE(beta->waitForOutputAfter(beforeWake, vellowayd::DaemonPair::betaConnected))
        << beta->output();
    EXPECT_EQ(occurrences(velloway->output(), noSleepHandling), 0u) << velloway->output();
}

TEST_F(VellowayLife, WithoutLogindItRunsOnAndSaysSoOnce) {
    const std::uint16_t port = freePortPair();
    prepare({vellowayd::session("Alpha", port)});
    auto velloway = startVelloway();
    ASSERT_TRUE(velloway->waitForOutput(noSleepHandling)) << velloway->output();
    LoopbackPeer peer;
    EXPECT_TRUE(peer.join(port)) << velloway->output();
    EXPECT_EQ(occurrences(velloway->output(), noSleepHandling), 1u) << velloway->output();
}

TEST_F(VellowayLife, ASecondLaunchShowsTheFirstOnesSettingsAndEnds) {
    prepare({});
    auto first = startVelloway();
    ASSERT_TRUE(first->waitForOutput(noSleepHandling)) << first->output();
    EXPECT_TRUE(world.windowsNamed("Velloway").empty()); // later launches show nothing

    auto second = startVelloway();
    EXPECT_EQ(exitStatusAfterEnd(*second), 0) << second->output();
    EXPECT_TRUE(eventually([&] {
        for (const auto window : world.windowsNamed("Velloway")) {
            if (world.viewable(window)) {
                return true;
            }
        }
        return false;
    })) << first->output();
    EXPECT_EQ(occurrences(second->output(), noSleepHandling), 0u)
        << "the second launch started an engine of its own: " << second->output();
}

TEST_F(VellowayLife, TheAppAndTheDaemonNeverShareTheSettings) {
    const std::uint16_t port = freePortPair();
    prepare({vellowayd::session("Alpha", port)});
    auto daemon = vellowayd::start(settingsFile());
    LoopbackPeer peer;
    ASSERT_TRUE(peer.join(port)) << daemon->output();

    // The app finds the daemon: an alert names it, and the app ends with the busy status.
    auto velloway = startVelloway();
    ASSERT_TRUE(velloway->waitForOutput("are in use by vellowayd (process")) << velloway->output();
    ASSERT_TRUE(world.shownWindowNamed("Velloway"));
    EXPECT_TRUE(world.screenshot(artefact("velloway_lifecycle", "settings-in-use-alert.png")));
    ASSERT_TRUE(answerWindow(world, "Velloway", "Return")) << velloway->output();
    EXPECT_EQ(exitStatusAfterEnd(*velloway), 3) << velloway->output();
    EXPECT_EQ(daemon->stop(), 0) << daemon->output();

    // And the other way round: the daemon finds the app.
    auto app = startVelloway();
    LoopbackPeer second;
    ASSERT_TRUE(second.join(port)) << app->output();
    auto late = world.start({VELLOWAYD_PROGRAM, "--config", settingsFile().string()});
    EXPECT_EQ(exitStatusAfterEnd(*late), 3) << late->output();
    EXPECT_NE(late->output().find("are in use by velloway (process"), std::string::npos)
        << late->output();
}

TEST_F(VellowayLife, TerminationBySignalSaysGoodbyeWithoutAsking) {
    for (const int number : {SIGTERM, SIGINT}) {
        const std::uint16_t port = freePortPair();
        prepare({vellowayd::session("Alpha", port)});
        auto velloway = startVelloway();
        LoopbackPeer peer;
        ASSERT_TRUE(peer.join(port)) << velloway->output();
        velloway->signal(number);
        EXPECT_TRUE(peer.waitForGoodbye()) << velloway->output();
        EXPECT_EQ(exitStatusAfterEnd(*velloway), 0) << velloway->output();
        EXPECT_TRUE(UDPSocketPair::canBind(port));
    }
}

} // namespace
} // namespace velloway::test
