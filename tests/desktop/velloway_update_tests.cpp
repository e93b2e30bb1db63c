// velloway updating itself as a user sees it: a copy of release 1.0, unpacked in a folder whose
// path holds a space, finds release 2.0 on an update site on loopback through its tray menu,
// offers it, shows the download's progress, swaps the new copy in and starts it from the same
// path, with the session the user had turned on running again.

#include "desktop/helpers/DesktopFakes.h"
#include "desktop/helpers/DesktopWorld.h"
#include "desktop/helpers/LoopbackPeer.h"
#include "desktop/helpers/ScreenReader.h"
#include "helpers/Command.h"
#include "helpers/Eventually.h"
#include "helpers/Ports.h"
#include "system/Vellowayd.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

namespace velloway::test {
namespace {

// Downloading, checking and swapping in a release takes a while on a busy machine.
constexpr double updateLimitSeconds = 90;

std::filesystem::path artefact(const std::string& name) {
    return test::artefact("velloway_update", name);
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// scripts/release.sh run to its end on this build, both output streams collected.
CommandResult releaseTool(const std::vector<std::string>& arguments) {
    std::string line = "bash " + shellQuoted(VELLOWAY_RELEASE_SCRIPT);
    for (const auto& argument : arguments) {
        line += " " + shellQuoted(argument);
    }
    return runCommand(line + " 2>&1");
}

CommandResult makeRelease(const std::string& version, const std::filesystem::path& key,
                          const std::string& site, const std::filesystem::path& out) {
    return releaseTool({"make", "--version", version, "--key", key.string(), "--site", site,
                        "--out", out.string(), "--build", VELLOWAY_BUILD_DIR});
}

// The port the release server printed it listens on; nothing when it didn't say.
std::optional<int> servingPort(BackgroundProcess& server) {
    const std::string said = "serving on ";
    if (!server.waitForOutput(said) ||
        !server.waitForOutputAfter(server.output().find(said), "\n")) {
        return std::nullopt;
    }
    return std::stoi(server.output().substr(server.output().find(said) + said.size()));
}

// The processes whose /proc entry satisfies `matches`.
std::vector<pid_t>
processesWhere(const std::function<bool(const std::filesystem::path&)>& matches) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos && matches(entry.path())) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// The processes running `program`.
std::vector<pid_t> processesRunning(const std::filesystem::path& program) {
    return processesWhere([&](const std::filesystem::path& entry) {
        std::error_code error;
        return std::filesystem::read_symlink(entry / "exe", error) == program;
    });
}

// The processes with `program` in their command line: those running it, and the relaunch
// script waiting to start it. A process that has ended has an empty command line.
std::vector<pid_t> processesNaming(const std::filesystem::path& program) {
    return processesWhere([&](const std::filesystem::path& entry) {
        return readWhole(entry / "cmdline").find(program.string()) != std::string::npos;
    });
}

// True once `process` has ended, even while its parent hasn't collected its status yet.
bool hasEnded(pid_t process) {
    const std::string stat = readWhole("/proc/" + std::to_string(process) + "/stat");
    const auto state = stat.rfind(") ");
    return state == std::string::npos || stat.at(state + 2) == 'Z';
}

// The names in `folder` that start with `prefix`.
std::vector<std::string> entriesStarting(const std::filesystem::path& folder,
                                         const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (const auto name = entry.path().filename().string(); name.starts_with(prefix)) {
            names.push_back(name);
        }
    }
    return names;
}

std::string versionOf(const std::filesystem::path& bundle) {
    const auto properties = nlohmann::json::parse(readWhole(bundle / "Info.json"), nullptr, false);
    return properties.value("CFBundleShortVersionString", "");
}

// Everything `program` printed so far. After the relaunch that includes what the new copy
// prints, since the relaunch script passes on the first process's output.
std::string printed(BackgroundProcess& program) {
    program.waitForOutput("\x01 never printed", 0.5);
    return program.output();
}

// Clicks the tray menu's item `label`, once the menu holds it.
bool clickMenuItem(FakeStatusNotifierWatcher& watcher, const std::string& label) {
    return eventually([&] { return watcher.click(label) == "clicked: " + label; });
}

class VellowayUpdate : public ::testing::Test {
protected:
    // Every process naming the copy's program ends here by SIGKILL, also when the test fails
    // half way: the relaunch script and the copy it starts are no children of the test, and a
    // copy stuck in the middle of an update may not end on the SIGTERM of stop(), which would
    // then wait for it for ever.
    void TearDown() override {
        eventually([&] {
            const auto found = processesNaming(program());
            for (const pid_t process : found) {
                ::kill(process, SIGKILL);
            }
            return found.empty();
        });
    }

    std::filesystem::path bundle() const { return apps.path() / "My Apps" / "Velloway"; }
    std::filesystem::path program() const { return bundle() / "bin" / "velloway"; }
    std::filesystem::path temporaryFolder() const { return world.folder() / "tmp"; }

    // One session, "Studio", off at launch, and the first launch and automatic checks off.
    void prepareUser(std::uint16_t port) const {
        const auto folder = world.configHome() / "Velloway";
        SessionConfig studio = vellowayd::session("Studio", port);
        studio.activateOnLaunch = false;
        vellowayd::writeSettings(folder / "sessions.json", {studio});
        writeFile(folder / "Velloway.conf",
                  "[General]\ndidFirstLaunch=true\nupdates.automatic=false\n");
    }

    // The copy, with a temporary folder of its own for the download.
    void startCopy() {
        std::filesystem::create_directories(temporaryFolder());
        velloway = world.start({program().string()}, {{"TMPDIR", temporaryFolder().string()}});
    }

    DesktopWorld world;
    TemporaryFolder releases;
    TemporaryFolder apps;
    std::unique_ptr<BackgroundProcess> velloway; // the copy as the test started it
};

TEST_F(VellowayUpdate, InstallAndRelaunchSwapsInTheNewReleaseAndTurnsTheSessionBackOn) {
    // The site listens first: the releases carry its address.
    const auto served = releases.path() / "2.0";
    std::filesystem::create_directories(served);
    auto site = world.start({"/usr/bin/python3", VELLOWAY_RELEASE_SERVER, served.string()});
    const auto sitePort = servingPort(*site);
    ASSERT_TRUE(sitePort) << site->output();
    const std::string siteURL = "http://127.0.0.1:" + std::to_string(*sitePort) + "/";
    const auto key = releases.path() / "signing.key";
    for (const auto& made : {releaseTool({"new-key", key.string()}),
                             makeRelease("1.0", key, siteURL, releases.path() / "1.0"),
                             makeRelease("2.0", key, siteURL, served)}) {
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    // The feed bounds the download by the archive's size.
    const std::string feed = readWhole(served / "downloads" / "latest.json");
    const auto archiveSize = std::filesystem::file_size(served / "downloads" / "Velloway-2.0.zip");
    EXPECT_NE(feed.find("\"length\": " + std::to_string(archiveSize)), std::string::npos) << feed;
    std::filesystem::create_directories(bundle().parent_path());
    std::filesystem::copy(releases.path() / "1.0" / "Velloway", bundle(),
                          std::filesystem::copy_options::recursive);

    // The session is off at launch, so only the update's own restore turns it on again after
    // the relaunch.
    const std::uint16_t port = freePortPair();
    prepareUser(port);
    FakeStatusNotifierWatcher watcher(world);
    world.startAccessibility();
    startCopy();
    ASSERT_TRUE(watcher.waitForItem()) << printed(*velloway);
    ASSERT_TRUE(clickMenuItem(watcher, "Studio \u2014 Off")) << watcher.dump();
    LoopbackPeer before;
    ASSERT_TRUE(before.join(port)) << printed(*velloway);
    const auto running = processesRunning(program());
    ASSERT_EQ(running.size(), 1u);

    ASSERT_TRUE(clickMenuItem(watcher, "Check for Updates\u2026")) << watcher.dump();
    const ScreenReader reader(world, "velloway");
    ASSERT_TRUE(reader.waitFor("label", "Velloway 2.0 is available"))
        << reader.treeText() << printed(*velloway);
    ASSERT_TRUE(reader.waitFor("push button", "Install and Relaunch")) << reader.treeText();
    const auto offer = world.shownWindowNamed("Velloway");
    ASSERT_TRUE(offer);
    EXPECT_TRUE(world.screenshot(artefact("offer-alert.png")));
    ASSERT_TRUE(world.pressUntilGone(*offer, "Return")) << printed(*velloway);

    // The archive arrives over a few seconds: the panel is photographed half way.
    ASSERT_TRUE(world.shownWindowNamed("Updating Velloway")) << printed(*velloway);
    EXPECT_TRUE(reader.waitFor("label", "Downloading Velloway 2.0\u2026")) << reader.treeText();
    ASSERT_TRUE(site->waitForOutput("sent half of /downloads/Velloway-2.0.zip")) << site->output();
    EXPECT_TRUE(world.screenshot(artefact("progress-panel.png")));

    // The first process quits by itself; the relaunch script starts the new copy once it is
    // gone, which is once the test has collected its status.
    ASSERT_TRUE(eventually([&] { return hasEnded(running.front()); }, updateLimitSeconds))
        << "the first process doesn't quit for the relaunch\n"
        << printed(*velloway);
    EXPECT_EQ(velloway->stop(), 0) << printed(*velloway);
    std::vector<pid_t> relaunched;
    ASSERT_TRUE(eventually(
        [&] {
            relaunched = processesRunning(program());
            return relaunched.size() == 1 && relaunched.front() != running.front();
        },
        updateLimitSeconds))
        << printed(*velloway);

    EXPECT_EQ(versionOf(bundle()), "2.0");
    EXPECT_EQ(entriesStarting(bundle().parent_path(), ".velloway-update-"),
              std::vector<std::string>{});
    EXPECT_EQ(entriesStarting(temporaryFolder(), "VLW-update-"), std::vector<std::string>{});
    LoopbackPeer after;
    EXPECT_TRUE(after.join(port)) << "the session isn't on again after the relaunch\n"
                                  << printed(*velloway);

    ::kill(relaunched.front(), SIGTERM);
    EXPECT_TRUE(eventually([&] { return hasEnded(relaunched.front()); })) << printed(*velloway);
}

} // namespace
} // namespace velloway::test
