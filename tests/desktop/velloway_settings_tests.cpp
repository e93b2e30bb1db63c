// velloway's settings window in a real X server: a screen reader adds a session through it,
// a window with live sessions and peers is photographed for a person to look at, and names
// with markup from the network are shown as text.

#include "desktop/helpers/DesktopWorld.h"
#include "desktop/helpers/LoopbackPeer.h"
#include "desktop/helpers/ScreenReader.h"
#include "helpers/Command.h"
#include "helpers/Eventually.h"
#include "helpers/Ports.h"
#include "system/Vellowayd.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace velloway::test {
namespace {

std::filesystem::path artefact(const std::string& name) {
    return test::artefact("velloway_settings", name);
}

class VellowaySettings : public ::testing::Test {
protected:
    std::filesystem::path settingsFile() const {
        return world.configHome() / "Velloway" / "sessions.json";
    }
    // A user who never launched velloway before, so the settings window opens by itself.
    void prepareFirstLaunch(std::vector<SessionConfig> sessions) {
        vellowayd::writeSettings(settingsFile(), std::move(sessions));
    }
    std::optional<WindowId> settingsWindow() const {
        for (const WindowId window : world.windowsNamed("Velloway")) {
            if (world.viewable(window) && world.geometry(window)->width > 500) {
                return window;
            }
        }
        return std::nullopt;
    }
    std::string savedSettings() const {
        std::ifstream file(settingsFile());
        return {std::istreambuf_iterator<char>(file), {}};
    }

    DesktopWorld world;
};

TEST_F(VellowaySettings, AScreenReaderUserAddsASessionAndSetsItsNameAndPort) {
    world.startAccessibility();
    auto velloway = world.start({VELLOWAY_PROGRAM}); // first launch: the welcome pane
    ScreenReader reader(world, "velloway");
    ASSERT_TRUE(reader.waitFor("push button", "Add a Session")) << reader.treeText();
    EXPECT_TRUE(world.screenshot(artefact("welcome.png")));
    ASSERT_TRUE(reader.press("push button", "Add a Session"));
    ASSERT_TRUE(reader.waitFor("text", "Name")) << reader.treeText();
    const auto tree = reader.tree();
    for (const char* name : {"Port", "Network name", "Delete Session\u2026", "Add a session",
                             "Delete the selected session", "Turn this session on"}) {
        EXPECT_TRUE(std::ranges::any_of(
            tree, [&](const AccessibleObject& object) { return object.name == name; }))
            << name << " is not in\n"
            << reader.treeText();
    }
    const std::uint16_t port = freePortPair();
    ASSERT_TRUE(reader.type("text", "Name", "Front of House", true));
    ASSERT_TRUE(reader.type("text", "Port", std::to_string(port), true));
    EXPECT_TRUE(eventually([&] {
        const std::string saved = savedSettings();
        return saved.find("\"Front of House\"") != std::string::npos &&
               saved.find(std::to_string(port)) != std::string::npos;
    })) << savedSettings();
    EXPECT_TRUE(reader.waitFor("label", "Front of House")) << reader.treeText();
    EXPECT_TRUE(world.screenshot(artefact("new-session.png")));
}

TEST_F(VellowaySettings, TheWindowWithLiveSessionsIsDrawn) {
    const std::uint16_t stagePort = freePortPair();
    auto desk = vellowayd::session("Desk", freePortPair());
    desk.peers.push_back(
        PeerConfig{UUID::random(), "Stage", PeerTarget::address("127.0.0.1", stagePort)});
    desk.peers.push_back(
        PeerConfig{UUID::random(), "Nowhere", PeerTarget::address("nowhere.invalid", 5004)});
    prepareFirstLaunch({desk, vellowayd::session("Stage", stagePort)});
    world.startAccessibility(); // to open the dialog and the general pane as a user would
    auto velloway = world.start({VELLOWAY_PROGRAM});
    std::optional<WindowId> window;
    ASSERT_TRUE(eventually([&] { return (window = settingsWindow()).has_value(); }))
        << velloway->output();
    // Both sessions start at launch: the window is photographed once the pane shows one peer
    // connected and the other waiting for its next try.
    ScreenReader reader(world, "velloway");
    const auto shows = [](const std::vector<AccessibleObject>& tree, const std::string& part) {
        return std::ranges::any_of(tree, [&](const AccessibleObject& object) {
            return object.name.find(part) != std::string::npos;
        });
    };
    ASSERT_TRUE(eventually([&] {
        const auto tree = reader.tree();
        return shows(tree, "Connected \u00B7 ") && shows(tree, "next try in");
    })) << reader.treeText();
    const auto area = world.geometry(*window);
    ASSERT_TRUE(area);
    const auto shot = artefact("settings-two-sessions.png");
    ASSERT_TRUE(world.screenshot(shot, *area));
    const auto colours = runCommand("identify -format %k " + shot.string());
    ASSERT_EQ(colours.exitCode, 0);
    EXPECT_GT(std::stoi(colours.output), 50) << "a nearly blank window: " << shot;

    // The add-peer dialog over it, and the general pane.
    ASSERT_TRUE(reader.press("push button", "Add Peer\u2026")) << reader.treeText();
    ASSERT_TRUE(reader.waitFor("push button", "Cancel")) << reader.treeText();
    EXPECT_TRUE(reader.waitFor("list item", "Looking\u2026")) << reader.treeText();
    EXPECT_TRUE(world.screenshot(artefact("add-peer.png")));
    ASSERT_TRUE(reader.act("radio button", "By address", "Toggle")) << reader.treeText();
    EXPECT_TRUE(reader.waitFor("text", "Host or IP address")) << reader.treeText();
    EXPECT_TRUE(world.screenshot(artefact("add-peer-by-address.png")));
    ASSERT_TRUE(reader.press("push button", "Cancel"));
    ASSERT_TRUE(reader.press("push button", "Delete Session\u2026"));
    ASSERT_TRUE(reader.waitFor("push button", "Delete")) << reader.treeText();
    EXPECT_TRUE(world.screenshot(artefact("delete-alert.png")));
    ASSERT_TRUE(reader.press("push button", "Cancel"));
    ASSERT_TRUE(reader.act("list item", "General", "Toggle")) << reader.treeText();
    EXPECT_TRUE(reader.waitFor("check box", "Open at login")) << reader.treeText();
    EXPECT_TRUE(world.screenshot(artefact("general.png"), *area));
}

// Invitations whose names are markup arrive from the network while the session pane is open.
// Rendered, the image name would make the window read /dev/zero forever and the other would
// show a bold and a huge red word; shown as text, the app stays responsive.
TEST_F(VellowaySettings, InvitationNamesWithMarkupAreShownAsText) {
    const std::uint16_t port = freePortPair();
    prepareFirstLaunch({vellowayd::session("Stage", port)});
    world.startAccessibility();
    auto velloway = world.start({VELLOWAY_PROGRAM});
    std::optional<WindowId> window;
    ASSERT_TRUE(eventually([&] { return (window = settingsWindow()).has_value(); }))
        << velloway->output();
    const std::string image = "<img src=/dev/zero>";
    const std::string styled = "<b>BOLD</b><font color=red size=7>RED</font> & Roll";
    LoopbackPeer imagePeer(image);
    LoopbackPeer styledPeer(styled);
    ASSERT_TRUE(imagePeer.join(port)) << velloway->output();
    ASSERT_TRUE(styledPeer.join(port)) << velloway->output();
    ScreenReader reader(world, "velloway");
    EXPECT_TRUE(reader.waitFor("label", image)) << reader.treeText();
    EXPECT_TRUE(reader.waitFor("label", styled)) << reader.treeText();
    const auto area = world.geometry(*window);
    ASSERT_TRUE(area);
    EXPECT_TRUE(world.screenshot(artefact("markup-names.png"), *area));

    // Still responsive: closed, the window comes back at the next launch within 5 seconds.
    ASSERT_TRUE(world.pressUntilGone(*window, "ctrl+w"));
    auto second = world.start({VELLOWAY_PROGRAM});
    EXPECT_TRUE(eventually([&] { return settingsWindow().has_value(); }, 5)) << velloway->output();
    second->waitForOutput("\x01 never printed", 30); // returns at the end of its output
    EXPECT_EQ(second->stop(), 0) << second->output();
}

} // namespace
} // namespace velloway::test
