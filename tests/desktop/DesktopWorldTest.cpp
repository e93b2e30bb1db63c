// The desktop tests' world and fakes against real programs: Xvfb, dbus-daemon, trayer, gdbus,
// xdpyinfo and Qt's own tray icon code.
#include "desktop/helpers/DesktopWorld.h"

#include "desktop/helpers/DesktopFakes.h"
#include "helpers/Eventually.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velloway::test {
namespace {

constexpr auto npos = std::string::npos;

// Each channel may differ by up to 24 either way, the bounds included, which leaves room for
// blended edges. Against {255, 140, 0}, a green from 116 to 164 and a blue up to 24 still count.
bool near(const Colour& colour, const Colour& expected) {
    return std::abs(colour.red - expected.red) <= 24 &&
           std::abs(colour.green - expected.green) <= 24 &&
           std::abs(colour.blue - expected.blue) <= 24;
}

// The probe's icon is an orange disc.
bool showsTheProbeIcon(const Image& image) {
    // Counts the pixels close to the disc's orange; where they lie in the image doesn't matter.
    std::size_t orange = 0;
    for (const Colour& colour : image.pixels) {
        orange += near(colour, {255, 140, 0}) ? 1 : 0;
    }
    // More than a quarter of the pixels must be orange, written as a product so that no division
    // rounds. A 24x24 image has 576 pixels and needs 145 orange ones; an empty image gives 0 > 0
    // and so doesn't pass.
    return orange * 4 > image.pixels.size();
}

// The bus daemon answers ListNames itself, so this call succeeds as soon as a bus is up, with no
// other service on it.
const std::string listNames = "--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                              "--method org.freedesktop.DBus.ListNames";
// Ends in a space because the tests append the four arguments in the order what, who, why and
// mode.
const std::string inhibit = "--dest org.freedesktop.login1 --object-path /org/freedesktop/login1 "
                            "--method org.freedesktop.login1.Manager.Inhibit ";

// An ended process whose parent hasn't collected it yet counts as ended.
bool running(pid_t process) {
    // For a process that is gone the file doesn't open, the line stays empty and the result is
    // false.
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto afterName = line.rfind(')');
    // In "4242 (Xvfb) S 1 ..." the state letter stands two characters after the name's closing
    // parenthesis. The last ')' is the one to take, since the name may hold some itself. The size
    // check keeps the index within a line that was cut short.
    return afterName != npos && line.size() > afterName + 2 && line[afterName + 2] != 'Z';
}

// Runs outside any world, with the address built from the folder alone, so it still works when the
// world's own process is dead. Only the exit code counts; the output is thrown away.
bool sessionBusAnswers(const std::filesystem::path& folder) {
    return runCommand("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "session-bus").string() +
                      " gdbus call --session " + listNames + " >/dev/null 2>&1")
               .exitCode == 0;
}

// Only builds the command line, with `bus` being "session" or "system", for the caller to run.
// Errors are sent to standard output so that they show up in the run's output.
std::string gdbusCall(const std::string& bus, const std::string& arguments) {
    return "gdbus call --" + bus + " " + arguments + " 2>&1";
}

TEST(DesktopWorld, RunsPrivateServicesAndEndsThemWithIt) {
    // These two outlive the inner block, so the checks after it can look for what the destroyed
    // world left behind.
    pid_t xServer = -1;
    std::filesystem::path folder;
    {
        ::setenv("WAYLAND_DISPLAY", "wayland-outside", 1);
        DesktopWorld world;
        xServer = world.xServerProcess();
        folder = world.folder();
        const auto environment = world.environment();
        EXPECT_TRUE(running(xServer));

        EXPECT_NE(world.run("xdpyinfo").output.find("1024x768 pixels"), npos);
        EXPECT_EQ(environment.at("DBUS_SESSION_BUS_ADDRESS"),
                  "unix:path=" + (folder / "session-bus").string());
        EXPECT_EQ(world.run(gdbusCall("session", listNames)).exitCode, 0);

        // No system bus until asked for, and never the machine's own.
        EXPECT_NE(world.run(gdbusCall("system", listNames)).exitCode, 0);
        world.startSystemBus();
        EXPECT_EQ(world.run(gdbusCall("system", listNames)).exitCode, 0);

        struct stat runtime {};
        ASSERT_EQ(::stat(environment.at("XDG_RUNTIME_DIR").c_str(), &runtime), 0);
        // The mask drops the file type bits, leaving the permissions: the runtime folder must be
        // open to its owner alone.
        EXPECT_EQ(runtime.st_mode & 0777, 0700u);
        // The "-none" expansion prints "none" only if the variable is unset; an empty value would
        // print nothing. The variable set before the world was built must therefore be absent, not
        // just blank.
        EXPECT_EQ(world.run("echo $HOME $XDG_CONFIG_HOME ${WAYLAND_DISPLAY-none}").output,
                  world.home().string() + " " + world.configHome().string() + " none\n");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    // Checked once, without waiting: the world's destructor has to have ended the server and
    // removed the folder by the time it returns.
    EXPECT_FALSE(running(xServer));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// The world lives in a forked child that is killed with SIGKILL, so no destructor runs there. The
// child first reports its X server's process id and its folder through a pipe, which is all the
// parent has to check by.
TEST(DesktopWorld, EndsItsServicesWhenTheTestProcessIsKilled) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // The child must not return into the test runner, so an exception ends here and falls
        // through to _exit. The pipe then closes with nothing written, which the parent takes as a
        // failed start.
        try {
            DesktopWorld world;
            world.startSystemBus();
            world.startTray();
            const std::string where =
                std::to_string(world.xServerProcess()) + " " + world.folder().string() + "\n";
            [[maybe_unused]] const auto written = ::write(report[1], where.data(), where.size());
            ::pause();
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string where;
    char buffer[512];
    // Reads up to the newline, because a child that started well keeps its end of the pipe open
    // while it pauses, and waiting for the end of the data would hang. A failed child gives that
    // end at once, which works only because the parent has closed its own writing end.
    for (ssize_t count = 0; (count = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        where.append(buffer, static_cast<std::size_t>(count));
        if (where.find('\n') != npos) {
            break;
        }
    }
    ::close(report[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_NE(where.find(' '), npos) << "the world didn't start in the child";

    const pid_t xServer = std::stoi(where.substr(0, where.find(' ')));
    // With "4242 /tmp/w\n" the space is at 4 and the newline at 11, so this takes 11 - 4 - 1 = 6
    // characters from position 5: "/tmp/w".
    const std::filesystem::path folder =
        where.substr(where.find(' ') + 1, where.find('\n') - where.find(' ') - 1);
    EXPECT_GT(xServer, 0);
    // The services notice the child's death in their own time, so both checks wait.
    EXPECT_TRUE(eventually([&] { return !running(xServer); }));
    EXPECT_TRUE(eventually([&] { return !sessionBusAnswers(folder); }));
    // The killed child couldn't remove its folder. This comes after the bus check, as taking the
    // socket away earlier would make the bus seem ended whether it was or not.
    std::filesystem::remove_all(folder);
}

TEST(FakeLogin1, HandsOutAnInhibitorAndNoticesItsRelease) {
    DesktopWorld world;
    FakeLogin1 login1(world);

    // gdbus holds the descriptor until it exits.
    const auto taken = world.run(gdbusCall("system", inhibit + "sleep gdbus 'a test' delay"));
    EXPECT_EQ(taken.exitCode, 0) << taken.output;
    // gdbus prints a returned file descriptor as a "handle".
    EXPECT_NE(taken.output.find("handle"), npos) << taken.output;
    EXPECT_TRUE(login1.waitFor("inhibit taken: what=sleep mode=delay who=gdbus why=a test\n"));
    EXPECT_TRUE(login1.waitFor("inhibitor released: what=sleep mode=delay who=gdbus\n"));

    // What logind refuses.
    EXPECT_NE(world.run(gdbusCall("system", inhibit + "sleep gdbus why sometimes")).exitCode, 0);
    EXPECT_TRUE(login1.waitFor("inhibit refused: Unknown mode sometimes\n"));
    // Here the mode is valid and the combination is what's refused: idle can't be delayed.
    EXPECT_NE(world.run(gdbusCall("system", inhibit + "idle gdbus why delay")).exitCode, 0);
    EXPECT_TRUE(login1.waitFor(
        "inhibit refused: Delay inhibitors only supported for shutdown and sleep\n"));
}

TEST(FakeLogin1, SleepsOnceTheDelayInhibitorIsReleasedAndWakes) {
    DesktopWorld world;
    FakeLogin1 login1(world);
    auto client = world.start({VELLOWAY_INHIBITOR_PROBE});
    ASSERT_TRUE(client->waitForOutput("inhibitor held\n")) << client->output();
    EXPECT_TRUE(login1.waitFor("inhibit taken: what=sleep mode=delay who=inhibitor_probe"));
    EXPECT_NE(world
                  .run(gdbusCall("system", "--dest org.freedesktop.login1 --object-path "
                                           "/org/freedesktop/login1 --method "
                                           "org.freedesktop.DBus.Properties.Get "
                                           "org.freedesktop.login1.Manager DelayInhibited"))
                  .output.find("'sleep'"),
              npos);

    login1.prepareForSleep();
    ASSERT_TRUE(login1.waitFor("sleeping\n")) << login1.process().output();
    const std::string& told = login1.process().output();
    // Compares positions in the log to prove the order. Were the release line missing, find would
    // give npos, the largest value, and the check would fail too.
    EXPECT_LT(told.find("inhibitor released: what=sleep mode=delay who=inhibitor_probe"),
              told.find("sleeping\n"));
    // The sleep came from the release, not from the limit running out.
    EXPECT_EQ(told.find("delay limit passed"), npos);
    EXPECT_TRUE(client->waitForOutput("preparing for sleep\ninhibitor released\n"));

    login1.wake();
    EXPECT_TRUE(login1.waitFor("woke\n"));
    EXPECT_TRUE(client->waitForOutput("resumed\ninhibitor held\n"));
}

TEST(FakeLogin1, SleepsAtTheDelayLimitWhenAnInhibitorIsKept) {
    DesktopWorld world;
    FakeLogin1 login1(world, 1);
    auto client = world.start({VELLOWAY_INHIBITOR_PROBE, "--keep"});
    ASSERT_TRUE(client->waitForOutput("inhibitor held\n")) << client->output();

    // The probe keeps its inhibitor this time, so only the limit can let the sleep go ahead.
    login1.prepareForSleep();
    EXPECT_TRUE(login1.waitFor("delay limit passed with 1 inhibitors held\nsleeping\n"))
        << login1.process().output();
    EXPECT_TRUE(client->waitForOutput("preparing for sleep\n"));
}

// With a watcher on the session bus Qt shows the icon through it, even with an XEmbed tray
// there too.
TEST(FakeStatusNotifierWatcher, SeesAQtTrayIconWithItsTooltipAndMenu) {
    DesktopWorld world;
    world.startTray();
    FakeStatusNotifierWatcher watcher(world);
    auto probe = world.start({VELLOWAY_TRAY_PROBE});
    ASSERT_TRUE(watcher.waitForItem()) << watcher.process().output() << probe->output();
    EXPECT_TRUE(probe->waitForOutput("tray available: yes\n")) << probe->output();

    const std::string dump = watcher.dump();
    EXPECT_NE(dump.find("tooltip title: Probe tooltip\n"), npos) << dump;
    EXPECT_NE(dump.find("icon pixmap: "), npos) << dump;
    // "icon pixmap: none" would satisfy the check above as well, so it is ruled out separately.
    EXPECT_EQ(dump.find("icon pixmap: none"), npos) << dump;
    // The lines stop at "id=" because the ids aren't fixed by the test.
    const std::vector<std::string> menu = {
        "menu: \"Open\" enabled=1 visible=1 id=",
        "menu: \"Mute\" enabled=1 visible=1 toggle=checkmark state=1 id=",
        "menu: \"Unavailable\" enabled=0 visible=1 id=",
        "menu: separator visible=1 id=",
        "menu: \"Quit\" enabled=1 visible=1 id=",
    };
    // Each search starts where the last line was found, so the entries must come in this order.
    // The leading newline ties a match to the start of a line.
    std::size_t at = 0;
    for (const auto& line : menu) {
        at = dump.find("\n" + line, at);
        ASSERT_NE(at, npos) << "no " << line << " in order in\n" << dump;
    }
    EXPECT_TRUE(world.trayIcons().empty());
    EXPECT_TRUE(probe->waitForOutput("menu shown\n"));
    EXPECT_EQ(watcher.close(), "closed");
    EXPECT_TRUE(probe->waitForOutput("menu shown\nmenu hidden\n")) << probe->output();

    // Marks the end of the log before the click, so that a menu signal logged earlier can't pass
    // for the one the click causes.
    const std::size_t beforeClick = watcher.process().output().size();
    EXPECT_EQ(watcher.click("Mute"), "clicked: Mute");
    // Mute started checked, as state=1 in the first dump, so one click unchecks it; the next dump
    // must show state=0.
    EXPECT_TRUE(probe->waitForOutput("triggered: Mute checked=0\nmenu hidden\n"))
        << probe->output();
    EXPECT_TRUE(watcher.process().waitForOutputAfter(beforeClick, "menu signal: "));
    EXPECT_NE(watcher.dump().find("\"Mute\" enabled=1 visible=1 toggle=checkmark state=0"), npos);
    EXPECT_EQ(watcher.click("Missing"), "click failed: no menu item \"Missing\"");
    EXPECT_EQ(watcher.activate(), "activated");
    EXPECT_TRUE(probe->waitForOutput("activated: trigger\n"));

    // Ends the probe, whose item the watcher must then drop.
    probe.reset();
    EXPECT_TRUE(watcher.process().waitForOutput("item unregistered: "));
}

// The probe's icon embedded in the panel, drawn there, and answering the pointer.
void expectEmbeddedIcon(DesktopWorld& world, BackgroundProcess& probe, Panel panel) {
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(eventually([&] { return world.trayIcons().size() == 1; })) << probe.output();
    const WindowId icon = world.trayIcons().front();
    const auto panelWindow = world.trayPanel();
    ASSERT_TRUE(panelWindow.has_value());
    EXPECT_TRUE(world.isInside(icon, *panelWindow));
    EXPECT_EQ(world.windowClass(icon), "tray_probe tray_probe");

    const auto panelArea = world.geometry(*panelWindow);
    ASSERT_TRUE(panelArea.has_value());
    // Samples one pixel just inside the panel's corner, and retries since the panel may not be
    // painted yet.
    EXPECT_TRUE(eventually([&] {
        const auto background = world.grab({panelArea->x + 2, panelArea->y + 2, 1, 1});
        return background && near(background->at(0, 0), DesktopWorld::panelColour(panel));
    })) << "the panel isn't the colour asked for";
    EXPECT_TRUE(eventually([&] {
        // The icon's area is read afresh on each try, as it may still be moved or resized; a
        // missing area or grab just means another try.
        const auto area = world.geometry(icon);
        const auto pixels = area ? world.grab(*area) : std::nullopt;
        return pixels && showsTheProbeIcon(*pixels);
    })) << "the icon isn't drawn in the panel";

    // Button 1 is the left one, which activates the icon; button 3, the right one, opens its menu.
    EXPECT_TRUE(world.click(icon, 1));
    EXPECT_TRUE(probe.waitForOutput("activated: trigger\n")) << probe.output();
    EXPECT_TRUE(world.click(icon, 3));
    EXPECT_TRUE(probe.waitForOutput("menu shown\n")) << probe.output();
}

TEST(Tray, TakesTheIconOfAProgramStartedAfterIt) {
    DesktopWorld world;
    world.startTray(Panel::dark);
    auto probe = world.start({VELLOWAY_TRAY_PROBE});
    ASSERT_TRUE(probe->waitForOutput("tray available: yes\n")) << probe->output();
    ASSERT_NO_FATAL_FAILURE(expectEmbeddedIcon(world, *probe, Panel::dark));
}

TEST(Tray, TakesTheIconOfAProgramStartedBeforeItAndScreenshotsShowIt) {
    DesktopWorld world;
    auto probe = world.start({VELLOWAY_TRAY_PROBE});
    // Waiting for "no" before starting the tray makes sure that the probe really came up without
    // one.
    ASSERT_TRUE(probe->waitForOutput("tray available: no\n")) << probe->output();
    world.startTray(Panel::light);
    ASSERT_NO_FATAL_FAILURE(expectEmbeddedIcon(world, *probe, Panel::light));

    const auto panelArea = world.geometry(*world.trayPanel());
    ASSERT_TRUE(panelArea.has_value());
    const auto screen = world.folder() / "screen.png";
    const auto panel = world.folder() / "panel.png";
    ASSERT_TRUE(world.screenshot(screen));
    ASSERT_TRUE(world.screenshot(panel, *panelArea));
    // Reads the written files back, so their format and size are checked and not just the success
    // reported.
    EXPECT_EQ(runCommand("identify -format '%m %wx%h' " + screen.string()).output, "PNG 1024x768");
    EXPECT_EQ(runCommand("identify -format '%m %wx%h' " + panel.string()).output,
              "PNG " + std::to_string(panelArea->width) + "x" + std::to_string(panelArea->height));
}

TEST(DesktopWorld, TypesIntoTheFocusedWindowOfAProgram) {
    DesktopWorld world;
    auto probe = world.start({VELLOWAY_TRAY_PROBE, "--window"});
    std::vector<WindowId> windows;
    // Keeps the last list found for the steps below, and waits until the window is viewable, since
    // X refuses to focus one that isn't.
    ASSERT_TRUE(eventually([&] {
        windows = world.windowsNamed("Probe window");
        return windows.size() == 1 && world.viewable(windows.front());
    })) << probe->output();
    EXPECT_EQ(world.windowName(windows.front()), "Probe window — Tray Probe");
    EXPECT_EQ(world.windowClass(windows.front()), "tray_probe tray_probe");

    ASSERT_TRUE(world.focus(windows.front()));
    // The apostrophe checks that a character special to a shell arrives intact.
    EXPECT_TRUE(world.typeText("it's typed"));
    EXPECT_TRUE(probe->waitForOutput("text: it's typed\n")) << probe->output();
    // Two key presses in a row: select everything, then delete it, which leaves the empty text
    // awaited next.
    EXPECT_TRUE(world.pressKeys("ctrl+a BackSpace"));
    EXPECT_TRUE(probe->waitForOutput("text: \n")) << probe->output();
}

} // namespace
} // namespace velloway::test
