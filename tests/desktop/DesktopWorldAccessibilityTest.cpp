// The world's accessibility bus, and velloway's settings window read and driven over it as a
// screen reader does: the window and its menu bar, a menu item pressed, and what the reader
// refuses to do.

#include "desktop/helpers/DesktopWorld.h"
#include "desktop/helpers/ScreenReader.h"
#include "helpers/Eventually.h"
#include "system/Vellowayd.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace velloway::test {
namespace {

struct Process {
    pid_t id = 0;
    std::string name;
};

// The processes, zombies aside, whose command line or environment names `folder`.
std::vector<Process> processesNaming(const std::filesystem::path& folder) {
    std::vector<Process> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string both;
        for (const char* part : {"cmdline", "environ"}) {
            std::ifstream file(entry.path() / part);
            both.append(std::istreambuf_iterator<char>(file), {});
        }
        if (both.find(folder.string()) != std::string::npos) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            std::getline(comm, name);
            found.push_back({std::stoi(id), name});
        }
    }
    return found;
}

pid_t parentOf(pid_t process) {
    // "pid (comm) state ppid ...", where comm may hold spaces and parentheses.
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    const std::string stat(std::istreambuf_iterator<char>(file), {});
    const auto afterName = stat.rfind(')');
    if (afterName == std::string::npos) {
        return 0;
    }
    std::istringstream rest(stat.substr(afterName + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

bool descendsFrom(pid_t process, pid_t ancestor) {
    for (pid_t above = parentOf(process); above > 1; above = parentOf(above)) {
        if (above == ancestor) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> namesOf(const std::vector<Process>& processes) {
    std::vector<std::string> names;
    for (const auto& process : processes) {
        names.push_back(process.name);
    }
    return names;
}

// The launcher, its bus and the registry run under the test process, so none is left to
// outlive the world; the registry in particular isn't one the bus started by itself.
TEST(DesktopWorldAccessibility, ItsServicesAreTheWorldsOwnAndEndWithIt) {
    std::filesystem::path folder;
    {
        DesktopWorld world;
        world.startAccessibility();
        folder = world.folder();
        const auto running = processesNaming(folder);
        const auto names = namesOf(running);
        // comm holds the first 15 characters of a program's name.
        for (const std::string name : {"at-spi-bus-laun", "at-spi2-registr"}) {
            EXPECT_EQ(std::count(names.begin(), names.end(), name), 1)
                << name << " among " << testing::PrintToString(names);
        }
        for (const auto& process : running) {
            EXPECT_TRUE(descendsFrom(process.id, ::getpid())) << process.name;
        }
    }
    std::vector<Process> left;
    EXPECT_TRUE(eventually([&] {
        left = processesNaming(folder);
        return left.empty();
    })) << "still running: "
        << testing::PrintToString(namesOf(left));
}

// Where in a tree: an index of it, or its size for nowhere.
using Place = std::size_t;

// The places of the objects below `parent`, at any depth; none when `parent` is nowhere.
std::vector<Place> below(const std::vector<AccessibleObject>& tree, Place parent) {
    std::vector<Place> found;
    for (Place at = parent + 1; at < tree.size() && tree[at].depth > tree[parent].depth; ++at) {
        found.push_back(at);
    }
    return found;
}

// The first object with `role` and `name` below `parent`.
Place find(const std::vector<AccessibleObject>& tree, const std::string& role,
           const std::string& name, Place parent = 0) {
    for (const Place at : below(tree, parent)) {
        if (tree[at].role == role && tree[at].name == name) {
            return at;
        }
    }
    return tree.size();
}

std::vector<Place> children(const std::vector<AccessibleObject>& tree, Place parent) {
    std::vector<Place> found;
    for (const Place at : below(tree, parent)) {
        if (tree[at].depth == tree[parent].depth + 1) {
            found.push_back(at);
        }
    }
    return found;
}

// velloway's first launch, which shows the settings window, with the world's accessibility
// bus running and a screen reader on it.
class VellowayReadAloud : public testing::Test {
protected:
    void SetUp() override {
        world.startAccessibility();
        const auto folder = world.configHome() / "Velloway";
        std::filesystem::create_directories(folder);
        vellowayd::writeSettings(folder / "sessions.json", {});
        velloway = world.start({VELLOWAY_PROGRAM});
        ASSERT_TRUE(reader.waitFor("frame", "Velloway")) << velloway->output();
    }

    bool settingsWindowShown() const {
        const auto windows = world.windowsNamed("Velloway");
        return std::any_of(windows.begin(), windows.end(),
                           [this](WindowId window) { return world.viewable(window); });
    }

    DesktopWorld world;
    ScreenReader reader{world, "Velloway"};
    std::unique_ptr<BackgroundProcess> velloway;
};

TEST_F(VellowayReadAloud, TheSettingsWindowOffersItsMenusInTheMenuBar) {
    const auto tree = reader.tree();
    const Place window = find(tree, "frame", "Velloway");
    const Place bar = find(tree, "menu bar", "", window);
    ASSERT_LT(bar, tree.size()) << reader.treeText();

    std::vector<std::string> titles;
    for (const Place menu : children(tree, bar)) {
        titles.push_back(tree[menu].name);
        EXPECT_EQ(tree[menu].role, "menu item") << tree[menu].name;
        EXPECT_TRUE(tree[menu].is("showing")) << tree[menu].name;
        EXPECT_TRUE(tree[menu].can("ShowMenu")) << tree[menu].name;
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Velloway", "Edit", "Window"}))
        << reader.treeText();

    // The menus are closed: their items are in the tree, but not showing.
    const Place hide =
        find(tree, "menu item", "Hide Velloway", find(tree, "menu item", "Velloway"));
    ASSERT_LT(hide, tree.size()) << reader.treeText();
    EXPECT_FALSE(tree[hide].is("showing"));
    EXPECT_TRUE(tree[hide].can("Press"));
}

TEST_F(VellowayReadAloud, AMenuItemPressedThroughTheReaderDoesItsWork) {
    ASSERT_TRUE(reader.act("menu item", "Velloway", "ShowMenu"));
    ASSERT_TRUE(reader.waitFor("menu item", "Hide Velloway"));
    ASSERT_TRUE(reader.press("menu item", "Hide Velloway"));

    EXPECT_TRUE(eventually([&] { return !settingsWindowShown(); })) << velloway->output();
    for (const auto& window : objectsNamed(reader.tree(), "frame", "Velloway")) {
        EXPECT_FALSE(window.is("showing"));
    }
}

// What the reader can't find or do fails with the script's reason, and does nothing: the
// hidden "Quit Velloway" in particular stays unpressed.
TEST_F(VellowayReadAloud, WhatTheReaderCannotFindOrDoFailsWithTheReason) {
    struct Refusal {
        std::string application;
        std::function<testing::AssertionResult(const ScreenReader&)> command;
        std::string said;
    };
    const std::vector<Refusal> refusals = {
        {"Nowhere", [](const auto& nowhere) { return nowhere.press("frame", "Velloway"); },
         "screen_reader.py ended with 3: screen_reader: no application named 'Nowhere' on the "
         "accessibility bus"},
        {"Velloway", [](const auto& looking) { return looking.press("push button", "No Such"); },
         "screen_reader.py ended with 4: screen_reader: no showing push button named 'No Such' "
         "in Velloway"},
        {"Velloway",
         [](const auto& looking) { return looking.press("menu item", "Quit Velloway"); },
         "screen_reader.py ended with 4: screen_reader: no showing menu item named 'Quit "
         "Velloway' in Velloway"},
        {"Velloway", [](const auto& looking) { return looking.act("menu item", "Edit", "Toggle"); },
         "screen_reader.py ended with 5: screen_reader: the menu item 'Edit' has no action "
         "'Toggle', only: ShowMenu"},
        {"Velloway", [](const auto& looking) { return looking.type("menu item", "Edit", "text"); },
         "screen_reader.py ended with 5: screen_reader: the menu item 'Edit' has no EditableText "
         "interface"},
    };
    for (const auto& refusal : refusals) {
        const auto result = refusal.command(ScreenReader(world, refusal.application, 1));
        EXPECT_FALSE(result) << refusal.said;
        EXPECT_EQ(result.message(), refusal.said);
    }
    EXPECT_TRUE(reader.waitFor("frame", "Velloway")) << velloway->output();
    EXPECT_TRUE(settingsWindowShown());
}

TEST(ScreenReaderTreeLine, ReadsTheFieldsAndUndoesTheEscapes) {
    struct Row {
        std::string line;
        std::optional<AccessibleObject> read;
    };
    const std::vector<Row> rows = {
        {"application | Velloway | /usr/bin/velloway | enabled,showing | ",
         AccessibleObject{0,
                          "application",
                          "Velloway",
                          "/usr/bin/velloway",
                          {"enabled", "showing"},
                          {},
                          std::nullopt}},
        {"    text | Port \\| In |  | editable,focused | SetFocus | a\\\\b\\nc",
         AccessibleObject{
             2, "text", "Port | In", "", {"editable", "focused"}, {"SetFocus"}, "a\\b\nc"}},
        {"  push button | OK |  |  | Press,SetFocus | ",
         AccessibleObject{1, "push button", "OK", "", {}, {"Press", "SetFocus"}, ""}},
        {" frame | odd indent |  |  | ", std::nullopt},
        {"frame | too | few", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto read = parseTreeLine(row.line);
        ASSERT_EQ(read.has_value(), row.read.has_value()) << row.line;
        if (read) {
            EXPECT_EQ(read->depth, row.read->depth) << row.line;
            EXPECT_EQ(read->role, row.read->role) << row.line;
            EXPECT_EQ(read->name, row.read->name) << row.line;
            EXPECT_EQ(read->description, row.read->description) << row.line;
            EXPECT_EQ(read->states, row.read->states) << row.line;
            EXPECT_EQ(read->actions, row.read->actions) << row.line;
            EXPECT_EQ(read->text, row.read->text) << row.line;
        }
    }
}

} // namespace
} // namespace velloway::test
