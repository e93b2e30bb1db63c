// velloway in the private desktop, as a user meets it in the tray: the icon on an XEmbed tray
// of either shade and on a StatusNotifierItem host, its menu switching a session on, a tray
// that starts after the program, a left click opening the whole menu on Debian's real
// StatusNotifierItem host under X11 and under Wayland (where velloway waits for a host), the
// settings window closed while the sessions run on, and the autostart entry a first launch
// writes, started by dex from a folder with a space.
#include "desktop/helpers/DesktopFakes.h"
#include "desktop/helpers/DesktopWorld.h"
#include "desktop/helpers/LoopbackPeer.h"
#include "desktop/helpers/ScreenReader.h"
#include "desktop/helpers/StatusNotifierHost.h"
#include "helpers/Eventually.h"
#include "helpers/Ports.h"
#include "system/Vellowayd.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace velloway::test {
namespace {

constexpr auto npos = std::string::npos;

// The status colours the icon's dot is painted in.
constexpr Colour red{255, 59, 48};
constexpr Colour green{52, 199, 89};
// Fusion's highlight, behind the menu item the keyboard selected.
constexpr Colour highlight{48, 140, 198};

bool near(const Colour& colour, const Colour& expected) {
    return std::abs(colour.red - expected.red) <= 24 &&
           std::abs(colour.green - expected.green) <= 24 &&
           std::abs(colour.blue - expected.blue) <= 24;
}

std::size_t pixelsNear(const Image& image, const Colour& colour) {
    return static_cast<std::size_t>(std::ranges::count_if(
        image.pixels, [&](const Colour& pixel) { return near(pixel, colour); }));
}

// True when the window shows a dot of `colour` and none of the other status colour.
bool showsDot(const DesktopWorld& world, WindowId window, const Colour& colour,
              const Colour& other) {
    const auto area = world.geometry(window);
    const auto image = area ? world.grab(*area) : std::nullopt;
    return image && pixelsNear(*image, colour) >= 6 && pixelsNear(*image, other) == 0;
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::filesystem::path artefact(const std::string& name) {
    return test::artefact("velloway_tray", name);
}

std::string panelName(Panel panel) {
    return panel == Panel::dark ? "dark" : "light";
}

SessionConfig offAtLaunch(const std::string& name, std::uint16_t port) {
    SessionConfig session = vellowayd::session(name, port);
    session.activateOnLaunch = false;
    return session;
}

std::filesystem::path autostartEntry(const DesktopWorld& world) {
    return world.configHome() / "autostart" / "velloway.desktop";
}

// The user's sessions, and whether velloway counts as launched before (which skips the
// first-launch settings window and autostart registration).
void prepareUser(const DesktopWorld& world, std::vector<SessionConfig> sessions,
                 bool launchedBefore = true) {
    const auto folder = world.configHome() / "Velloway";
    std::filesystem::create_directories(folder);
    vellowayd::writeSettings(folder / "sessions.json", std::move(sessions));
    if (launchedBefore) {
        writeFile(folder / "Velloway.conf", "[General]\ndidFirstLaunch=true\n");
    }
}

// The viewable windows of velloway outside the tray: its menu, its settings window.
std::vector<WindowId> shownWindows(const DesktopWorld& world) {
    std::vector<WindowId> shown;
    const auto panel = world.trayPanel();
    for (const WindowId window : world.windowsOfClass("velloway")) {
        if (world.viewable(window) && !(panel && world.isInside(window, *panel))) {
            shown.push_back(window);
        }
    }
    return shown;
}

// The rows of `image` mostly covered by the highlight colour, as [first, last]; nothing when
// none is.
std::optional<std::pair<int, int>> highlightedRows(const Image& image) {
    std::optional<std::pair<int, int>> rows;
    for (int y = 0; y < image.height; ++y) {
        int covered = 0;
        for (int x = 0; x < image.width; ++x) {
            covered += near(image.at(x, y), highlight) ? 1 : 0;
        }
        if (covered * 2 > image.width) {
            rows = rows ? std::pair(rows->first, y) : std::pair(y, y);
        }
    }
    return rows;
}

class VellowayTrayXEmbed : public testing::TestWithParam<Panel> {};

// On trayer, dark or light: the icon with its red dot, a left click opening the menu, a click
// on the session's item switching the session on (it then answers on its port), and the dot
// turning green. Screenshots of the tray before and after, and of the open menu.
TEST_P(VellowayTrayXEmbed, MenuSwitchesASessionOnAndTheDotTurnsGreen) {
    const Panel panel = GetParam();
    const std::string shade = panelName(panel);
    DesktopWorld world;
    world.startTray(panel);
    const std::uint16_t port = freePortPair();
    prepareUser(world, {offAtLaunch("Studio", port)});
    auto velloway = world.start({VELLOWAY_PROGRAM});

    ASSERT_TRUE(eventually([&] { return world.trayIcons().size() == 1; })) << velloway->output();
    const WindowId icon = world.trayIcons().front();
    EXPECT_EQ(world.windowClass(icon), "velloway Velloway");
    const auto panelArea = world.geometry(*world.trayPanel());
    ASSERT_TRUE(panelArea.has_value());
    EXPECT_TRUE(eventually([&] { return showsDot(world, icon, red, green); }))
        << "no red dot while every session is off";
    EXPECT_TRUE(world.screenshot(artefact("tray-" + shade + "-off.png"), *panelArea));

    ASSERT_TRUE(world.click(icon, 1));
    std::vector<WindowId> shown;
    ASSERT_TRUE(eventually([&] {
        shown = shownWindows(world);
        return shown.size() == 1;
    })) << "no menu after a left click\n"
        << velloway->output();
    const WindowId menu = shown.front();
    const auto menuArea = world.geometry(menu);
    ASSERT_TRUE(menuArea.has_value());

    // The pointer leaves the menu so it highlights nothing; Down then selects the first item
    // that can be clicked, the session's.
    ASSERT_EQ(world.run("xdotool mousemove 0 0").exitCode, 0);
    ASSERT_TRUE(world.pressKeys("Down"));
    std::optional<std::pair<int, int>> rows;
    ASSERT_TRUE(eventually([&] {
        const auto image = world.grab(*menuArea);
        rows = image ? highlightedRows(*image) : std::nullopt;
        return rows.has_value();
    })) << "Down highlights no item";
    EXPECT_TRUE(world.screenshot(artefact("menu-" + shade + ".png"), *menuArea));
    EXPECT_TRUE(world.screenshot(artefact("screen-" + shade + "-menu.png")));

    ASSERT_TRUE(world.clickAt(menuArea->x + menuArea->width / 2,
                              menuArea->y + (rows->first + rows->second) / 2));
    EXPECT_TRUE(eventually([&] { return !world.viewable(menu); })) << "the menu stays open";
    LoopbackPeer peer;
    EXPECT_TRUE(peer.join(port)) << "the session doesn't answer after its item was clicked\n"
                                 << velloway->output();
    EXPECT_TRUE(eventually([&] { return showsDot(world, icon, green, red); }))
        << "the dot doesn't turn green with the session on";
    EXPECT_TRUE(world.screenshot(artefact("tray-" + shade + "-on.png"), *panelArea));

    // Opened again (in a new window), the menu shows the session on: green dots, no red one.
    ASSERT_TRUE(world.click(icon, 1));
    ASSERT_TRUE(eventually([&] {
        shown = shownWindows(world);
        return shown.size() == 1;
    })) << "the menu doesn't open again";
    const WindowId reopened = shown.front();
    EXPECT_TRUE(eventually([&] { return showsDot(world, reopened, green, red); }))
        << "the open menu doesn't show the session on";
    const auto reopenedArea = world.geometry(reopened);
    ASSERT_TRUE(reopenedArea.has_value());
    EXPECT_TRUE(world.screenshot(artefact("menu-" + shade + "-on.png"), *reopenedArea));
    EXPECT_TRUE(world.pressKeys("Escape"));
    EXPECT_TRUE(eventually([&] { return shownWindows(world).empty(); }))
        << "Escape leaves the menu open";
    EXPECT_EQ(velloway->output().find("no system tray"), npos) << velloway->output();
}

INSTANTIATE_TEST_SUITE_P(VellowayTray, VellowayTrayXEmbed,
                         testing::Values(Panel::dark, Panel::light),
                         [](const testing::TestParamInfo<Panel>& named) {
                             return panelName(named.param);
                         });

// Started with no tray, velloway says so once and shows its icon when a tray comes.
TEST(VellowayTray, IconAppearsWhenTheTrayStartsLater) {
    DesktopWorld world;
    prepareUser(world, {offAtLaunch("Studio", freePortPair())});
    auto velloway = world.start({VELLOWAY_PROGRAM});
    const std::string noTray = "Velloway: no system tray is available";
    ASSERT_TRUE(velloway->waitForOutput(noTray)) << velloway->output();

    world.startTray(Panel::dark);
    ASSERT_TRUE(eventually([&] { return world.trayIcons().size() == 1; })) << velloway->output();
    const WindowId icon = world.trayIcons().front();
    EXPECT_EQ(world.windowClass(icon), "velloway Velloway");
    EXPECT_TRUE(eventually([&] { return showsDot(world, icon, red, green); }))
        << "the icon isn't drawn in the tray";

    velloway->stop();
    velloway->waitForOutput("\x01", 1); // collects the rest of what it printed
    EXPECT_EQ(occurrences(velloway->output(), noTray), 1u) << velloway->output();
}

// The lines of `dump` starting with `prefix`, in order.
std::vector<std::string> linesStarting(const std::string& dump, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream stream(dump);
    for (std::string line; std::getline(stream, line);) {
        if (line.starts_with(prefix)) {
            lines.push_back(line.substr(0, line.rfind(" id=")));
        }
    }
    return lines;
}

// A dump of the item once it holds every one of `texts`, with the menu closed again; empty
// when none does within the limit. The tooltip is read before the menu opens, so one dump may
// catch a change between them.
std::string dumpShowing(FakeStatusNotifierWatcher& watcher, const std::vector<std::string>& texts) {
    std::string dump;
    const bool shown = eventually([&] {
        dump = watcher.dump();
        watcher.close();
        return std::ranges::all_of(
            texts, [&](const std::string& text) { return dump.find(text) != npos; });
    });
    if (!shown) {
        ADD_FAILURE() << "not all of what is expected in\n" << dump;
        return {};
    }
    return dump;
}

// Through a StatusNotifierWatcher: the tooltip, every menu item with its state, and a click on
// the off session's item switching it on.
TEST(VellowayTray, StatusNotifierMenuShowsSessionsAndSwitchesOneOn) {
    DesktopWorld world;
    FakeStatusNotifierWatcher watcher(world);
    const std::uint16_t onPort = freePortPair();
    const std::uint16_t offPort = freePortPair();
    prepareUser(world, {vellowayd::session("Studio", onPort), offAtLaunch("Stage", offPort)});
    auto velloway = world.start({VELLOWAY_PROGRAM});
    ASSERT_TRUE(watcher.waitForItem()) << velloway->output();
    LoopbackPeer studioPeer;
    ASSERT_TRUE(studioPeer.join(onPort)) << velloway->output();

    // The status follows the session a moment later.
    const std::string dump = dumpShowing(watcher, {"tooltip title: Velloway: 1 connection\n",
                                                   "menu: \"Studio \u2014 1 connection\""});
    EXPECT_EQ(linesStarting(dump, "tooltip title: "),
              std::vector<std::string>{"tooltip title: Velloway: 1 connection"})
        << dump;
    const std::vector<std::string> menu = {
        "menu: \"1 connection\" enabled=0 visible=1",
        "menu: separator visible=1",
        "menu: \"Sessions (click to turn on or off)\" enabled=0 visible=1",
        "menu: \"Studio \u2014 1 connection\" enabled=1 visible=1 toggle=checkmark state=1",
        "menu: \"Stage \u2014 Off\" enabled=1 visible=1 toggle=checkmark state=0",
        "menu: separator visible=1",
        "menu: \"Settings\u2026\" enabled=1 visible=1",
        "menu: \"Check for Updates\u2026\" enabled=1 visible=1",
        "menu: \"Open at Login\" enabled=1 visible=1 toggle=checkmark state=0",
        "menu: separator visible=1",
        "menu: \"About Velloway\" enabled=1 visible=1",
        "menu: \"Quit Velloway\" enabled=1 visible=1",
    };
    // Whether MIDI is available depends on the machine (a JACK server, the ALSA sequencer);
    // the line saying it is not is tested on its own.
    std::vector<std::string> shown = linesStarting(dump, "menu: ");
    std::erase(shown, "menu: \"MIDI is unavailable\" enabled=0 visible=1");
    EXPECT_EQ(shown, menu) << dump;
    EXPECT_EQ(velloway->output().find("no system tray"), npos) << velloway->output();

    LoopbackPeer stagePeer;
    EXPECT_FALSE(stagePeer.join(offPort, 2)) << "the session that is off answers";
    EXPECT_EQ(watcher.click("Stage \u2014 Off"), "clicked: Stage \u2014 Off");
    LoopbackPeer laterPeer;
    EXPECT_TRUE(laterPeer.join(offPort))
        << "the session doesn't answer after its item was clicked\n"
        << velloway->output();
    EXPECT_NE(dumpShowing(watcher, {"menu: \"Stage \u2014 1 connection\" enabled=1 visible=1 "
                                    "toggle=checkmark state=1"}),
              "");
}

// The labels of a menu layout as gdbus prints it, in order: 'label': <'TEXT'>, or with double
// quotes when TEXT holds a single quote.
std::vector<std::string> labelsIn(const std::string& layout) {
    std::vector<std::string> labels;
    const std::string key = "'label': <";
    for (auto at = layout.find(key); at != npos; at = layout.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        const char quote = layout[start];
        std::string label;
        for (std::size_t i = start + 1; i < layout.size() && layout[i] != quote; ++i) {
            if (layout[i] == '\\' && i + 1 < layout.size()) {
                ++i;
            }
            label += layout[i];
        }
        labels.push_back(label);
    }
    return labels;
}

// Every line of the menu of one session "Rock & Roll", off, as a host shows it. Whether MIDI
// is available depends on the machine; the line saying it is not is left out.
const std::vector<std::string> rockAndRollMenu = {
    "All sessions are off",    "Sessions (click to turn on or off)",
    "Rock & Roll \u2014 Off",  "Settings\u2026",
    "Check for Updates\u2026", "Open at Login",
    "About Velloway",          "Quit Velloway",
};

std::vector<std::string> withoutMIDILine(std::vector<std::string> lines) {
    std::erase(lines, "MIDI is unavailable");
    return lines;
}

// The one item the host lists, once it lists one; empty when none came.
std::string registeredItem(const StatusNotifierHost& host) {
    std::vector<std::string> items;
    eventually([&] {
        items = host.items();
        return !items.empty();
    });
    return items.size() == 1 ? items.front() : std::string();
}

// What a user of the host sees: velloway's item registered as a menu-only item, its menu
// exported with every line as written, and a left click on its icon opening that menu in the
// host (the host's own menu window, none of velloway's), each line shown as written. A
// screenshot of the open menu goes to `screenshot`.
void expectLeftClickShowsTheWholeMenu(const DesktopWorld& world, const StatusNotifierHost& host,
                                      BackgroundProcess& velloway, const std::string& screenshot) {
    const std::string item = registeredItem(host);
    ASSERT_NE(item, "") << "velloway's item isn't registered\n" << velloway.output();
    EXPECT_EQ(host.itemProperty(item, "ItemIsMenu"), "true");
    const std::string layout = host.menuLayout(item);
    EXPECT_EQ(withoutMIDILine(labelsIn(layout)), rockAndRollMenu) << layout;
    EXPECT_NE(layout.find("'label': <'Quit Velloway'>, 'shortcut': <[['Control', 'Q']]>"), npos)
        << layout;

    const ScreenReader reader(world, "gtk-sni-tray-standalone");
    ASSERT_TRUE(host.clickIcon(1));
    std::vector<WindowId> menus;
    ASSERT_TRUE(eventually([&] {
        menus = host.shownMenus();
        return !menus.empty();
    })) << "the host shows no menu after a left click\n"
        << velloway.output();
    // Shown by the host for each of its lines, not popped up by velloway itself.
    std::vector<std::string> shown;
    eventually([&] {
        shown.clear();
        for (const AccessibleObject& object : reader.tree()) {
            if (object.role == "menu item" || object.role == "check menu item") {
                shown.push_back(object.name);
            }
        }
        return withoutMIDILine(shown) == rockAndRollMenu;
    });
    EXPECT_EQ(withoutMIDILine(shown), rockAndRollMenu) << reader.treeText();
    EXPECT_TRUE(world.screenshot(artefact(screenshot)));
    EXPECT_TRUE(shownWindows(world).empty()) << "velloway popped up a menu of its own";
    EXPECT_TRUE(world.pressKeys("Escape"));
}

// On X11 with Debian's StatusNotifierItem host (status-notifier-watcher and
// gtk-sni-tray-standalone), a left click on the icon opens the whole menu.
TEST(VellowayTray, RealStatusNotifierHostOpensTheWholeMenuOnALeftClick) {
    DesktopWorld world;
    world.startAccessibility();
    const StatusNotifierHost host(world);
    prepareUser(world, {offAtLaunch("Rock & Roll", freePortPair())});
    auto velloway = world.start({VELLOWAY_PROGRAM});
    expectLeftClickShowsTheWholeMenu(world, host, *velloway, "sni-host-menu-x11.png");
    EXPECT_EQ(velloway->output().find("no system tray"), npos) << velloway->output();
}

// Under Wayland (weston) no XEmbed tray can exist: started before any StatusNotifierItem host,
// velloway says once that there is no tray and registers its item when the host comes. The
// host's left click opens the whole menu, Activate answers that the item is a menu, and a
// second launch, with the activation token its launcher gave it, shows the settings window.
TEST(VellowayTray, UnderWaylandItWaitsForAHostWhoseLeftClickOpensTheWholeMenu) {
    DesktopWorld world;
    world.startWayland();
    world.startAccessibility();
    prepareUser(world, {offAtLaunch("Rock & Roll", freePortPair())});
    auto velloway = world.start({VELLOWAY_PROGRAM}, {{"QT_QPA_PLATFORM", "wayland"}});
    const std::string noTray = "Velloway: no system tray is available";
    ASSERT_TRUE(velloway->waitForOutput(noTray)) << velloway->output();

    const StatusNotifierHost host(world);
    expectLeftClickShowsTheWholeMenu(world, host, *velloway, "sni-host-menu-wayland.png");
    // A host that calls Activate instead learns that the item is its menu: no menu can open
    // from the program here.
    const auto activated = host.activate(registeredItem(host), 300, 200);
    EXPECT_NE(activated.exitCode, 0);
    EXPECT_NE(activated.output.find("org.freedesktop.DBus.Error.NotSupported"), npos)
        << activated.output;

    auto again = world.start({VELLOWAY_PROGRAM}, {{"QT_QPA_PLATFORM", "wayland"},
                                                  {"XDG_ACTIVATION_TOKEN", "velloway-test"}});
    again->waitForOutput("\x01 never printed", 30); // returns at the end of the output
    EXPECT_EQ(again->stop(), 0) << again->output();
    const ScreenReader reader(world, "Velloway");
    EXPECT_TRUE(reader.waitFor("frame", "Velloway")) << velloway->output();

    velloway->stop();
    velloway->waitForOutput("\x01", 1); // collects the rest of what it printed
    EXPECT_EQ(occurrences(velloway->output(), noTray), 1u) << velloway->output();
}

// A host that asks the item to act on a left click (Activate) rather than showing its menu
// gets the menu where it says it was clicked.
TEST(VellowayTray, ActivateOpensTheMenuWhereTheHostSays) {
    DesktopWorld world;
    FakeStatusNotifierWatcher watcher(world);
    prepareUser(world, {offAtLaunch("Rock & Roll", freePortPair())});
    auto velloway = world.start({VELLOWAY_PROGRAM});
    ASSERT_TRUE(watcher.waitForItem()) << velloway->output();

    ASSERT_EQ(watcher.activate(300, 200), "activated");
    std::vector<WindowId> shown;
    ASSERT_TRUE(eventually([&] {
        shown = shownWindows(world);
        return shown.size() == 1;
    })) << "no menu after Activate\n"
        << velloway->output();
    const auto area = world.geometry(shown.front());
    ASSERT_TRUE(area.has_value());
    EXPECT_EQ(area->x, 300);
    EXPECT_EQ(area->y, 200);
    EXPECT_TRUE(world.pressKeys("Escape"));
    EXPECT_TRUE(eventually([&] { return shownWindows(world).empty(); }))
        << "Escape leaves the menu open";
}

// A first launch shows the settings window; closing it with Ctrl+W leaves the program, its
// sessions and its tray item running.
TEST(VellowayTray, ClosingTheSettingsWindowKeepsSessionsRunning) {
    DesktopWorld world;
    FakeStatusNotifierWatcher watcher(world);
    const std::uint16_t port = freePortPair();
    prepareUser(world, {vellowayd::session("Studio", port)}, false);
    auto velloway = world.start({VELLOWAY_PROGRAM});
    ASSERT_TRUE(watcher.waitForItem()) << velloway->output();

    std::vector<WindowId> settings;
    ASSERT_TRUE(eventually([&] {
        settings = shownWindows(world);
        return settings.size() == 1;
    })) << "no settings window on the first launch\n"
        << velloway->output();
    EXPECT_NE(world.windowName(settings.front()).find("Velloway"), npos);
    ASSERT_TRUE(world.focus(settings.front()));
    ASSERT_TRUE(eventually([&] {
        world.pressKeys("ctrl+w");
        return eventually([&] { return !world.viewable(settings.front()); }, 1);
    })) << "Ctrl+W doesn't close the settings window";

    LoopbackPeer peer;
    EXPECT_TRUE(peer.join(port)) << velloway->output();
    EXPECT_EQ(watcher.process().output().find("item unregistered"), npos);
    EXPECT_NE(dumpShowing(watcher, {"menu: \"Studio \u2014 1 connection\""}), "");
}

// The processes running `program` now.
std::vector<pid_t> processesOf(const std::filesystem::path& program) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        if (name.find_first_not_of("0123456789") == npos &&
            std::filesystem::read_symlink(entry.path() / "exe", error) == program) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Ends, by process ID, every process still running `program` when it goes: a program that
// dex started is no child of the test.
class EndsProcessesOf {
public:
    explicit EndsProcessesOf(std::filesystem::path program) : program_(std::move(program)) {}
    ~EndsProcessesOf() {
        for (const pid_t process : processesOf(program_)) {
            ::kill(process, SIGTERM);
        }
        eventually([&] { return processesOf(program_).empty(); });
    }
    EndsProcessesOf(const EndsProcessesOf&) = delete;
    EndsProcessesOf& operator=(const EndsProcessesOf&) = delete;

private:
    std::filesystem::path program_;
};

// A first launch registers velloway at login with an entry that desktop-file-validate
// accepts, naming the program where it runs, here an unpacked folder whose path holds a
// space; dex, run as a desktop runs it at login, starts velloway from that entry.
TEST(VellowayTray, AutostartEntryIsValidAndStartsVellowayFromAFolderWithASpace) {
    DesktopWorld world;
    TemporaryFolder unpacked;
    const auto program = unpacked.path() / "My Apps" / "Velloway" / "bin" / "velloway";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(VELLOWAY_PROGRAM, program);
    const EndsProcessesOf ending(program);
    const std::uint16_t port = freePortPair();
    prepareUser(world, {vellowayd::session("Studio", port)}, false);

    auto firstLaunch = world.start({program.string()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(autostartEntry(world)); }))
        << firstLaunch->output();
    firstLaunch->stop();
    const std::string entry = readWhole(autostartEntry(world));
    EXPECT_NE(entry.find("\nExec=\"" + program.string() + "\"\n"), npos) << entry;
    const auto validation = runCommand("desktop-file-validate " +
                                       shellQuoted(autostartEntry(world).string()) + " 2>&1");
    EXPECT_EQ(validation.exitCode, 0) << validation.output;
    EXPECT_EQ(validation.output, "") << entry;

    // Only the user's autostart folder: the machine's own entries stay out of the world.
    const auto systemFolders = world.folder() / "xdg-config-dirs";
    std::filesystem::create_directories(systemFolders);
    auto dex = world.start({"dex", "--autostart", "--verbose"},
                           {{"XDG_CONFIG_DIRS", systemFolders.string()}});
    LoopbackPeer peer;
    EXPECT_TRUE(peer.join(port)) << "velloway didn't start from its autostart entry\n"
                                 << dex->output();
    EXPECT_EQ(processesOf(program).size(), 1u) << dex->output();
}

} // namespace
} // namespace velloway::test
