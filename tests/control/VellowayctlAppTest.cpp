// vellowayctl with the tray application running instead of vellowayd, in a private desktop
// with a screen reader: a session added from the command line shows in the open settings
// window, and an edit made in the window shows in `vellowayctl status`.

#include "desktop/helpers/DesktopWorld.h"
#include "desktop/helpers/ScreenReader.h"
#include "helpers/Eventually.h"
#include "helpers/Ports.h"
#include "system/Vellowayd.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velloway::test {
namespace {

class VellowayctlWithTheApp : public testing::Test {
protected:
    void SetUp() override {
        world.startAccessibility();
        const auto folder = world.configHome() / "Velloway";
        std::filesystem::create_directories(folder);
        vellowayd::writeSettings(folder / "sessions.json", {});
        velloway = world.start({VELLOWAY_PROGRAM});
        ASSERT_TRUE(reader.waitFor("frame", "Velloway")) << velloway->output();
        ASSERT_TRUE(eventually([this] { return ctl("status").exitCode == 0; }))
            << velloway->output();
    }

    CommandResult ctl(const std::string& arguments) const {
        return world.run(std::string(VELLOWAYCTL_PROGRAM) + " " + arguments);
    }

    bool shows(const std::string& name) const {
        const auto tree = reader.tree();
        return std::ranges::any_of(tree, [&name](const AccessibleObject& object) {
            return object.name == name && object.is("showing");
        });
    }

    DesktopWorld world;
    ScreenReader reader{world, "Velloway"};
    std::unique_ptr<BackgroundProcess> velloway;
};

TEST_F(VellowayctlWithTheApp, ASessionAddedFromTheCommandLineShowsInTheWindowAndBack) {
    const std::uint16_t port = freePortPair();
    const CommandResult added = ctl("session add Studio --port " + std::to_string(port));
    ASSERT_EQ(added.exitCode, 0) << added.output;
    EXPECT_TRUE(eventually([this] { return shows("Studio"); })) << reader.treeText();

    // An edit made in the window: the session chosen in the sidebar and renamed in its name
    // field.
    ASSERT_TRUE(reader.act("list item", "Studio", "Toggle")) << reader.treeText();
    ASSERT_TRUE(reader.type("text", "Name", "Stage", true)) << reader.treeText();
    EXPECT_TRUE(eventually([this] {
        const CommandResult status = ctl("status --json");
        if (status.exitCode != 0) {
            return false;
        }
        const auto whole = nlohmann::json::parse(status.output);
        return whole.at("sessions").size() == 1 && whole.at("sessions")[0].at("name") == "Stage";
    })) << ctl("status").output;
    EXPECT_NE(ctl("status").output.find("Stage \u2014 "), std::string::npos);
}

} // namespace
} // namespace velloway::test
