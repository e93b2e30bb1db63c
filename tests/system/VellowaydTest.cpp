// vellowayd as a user runs it: the real program on its own settings files, two of them talking
// over loopback, stopped and restarted with signals.

#include "system/Vellowayd.h"

#include "config/ConfigStore.h"
#include "config/SettingsLock.h"
#include "helpers/CaseName.h"
#include "helpers/Command.h"
#include "helpers/Eventually.h"
#include "helpers/Ports.h"
#include "helpers/TemporaryFolder.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace velloway {
namespace {

using namespace test::vellowayd;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

class Vellowayd : public testing::Test {
protected:
    test::TemporaryFolder folder;
};

TEST_F(Vellowayd, TwoDaemonsConnectByThemselvesAndReconnectAfterOneRestarts) {
    DaemonPair pair(folder.path());
    ASSERT_TRUE(pair.startConnected()) << pair.alpha->output() << pair.beta->output();

    const std::size_t beforeGoodbye = pair.alpha->output().size();
    EXPECT_EQ(pair.beta->stop(), 0);
    EXPECT_TRUE(pair.beta->waitForOutput(stoppedLine)) << pair.beta->output();
    EXPECT_TRUE(pair.alpha->waitForOutputAfter(beforeGoodbye, "Alpha: Beta ended the session"))
        << pair.alpha->output();
    EXPECT_TRUE(pair.alpha->waitForOutputAfter(beforeGoodbye, DaemonPair::alphaWaiting))
        << pair.alpha->output();

    const std::size_t beforeRestart = pair.alpha->output().size();
    pair.startBeta();
    EXPECT_TRUE(pair.beta->waitForOutput(DaemonPair::betaConnected)) << pair.beta->output();
    EXPECT_TRUE(pair.alpha->waitForOutputAfter(beforeRestart, DaemonPair::alphaConnected))
        << pair.alpha->output();
}

TEST_F(Vellowayd, KeepsRunningAfterAHangupSignal) {
    DaemonPair pair(folder.path());
    pair.startAlpha();
    ASSERT_TRUE(pair.alpha->waitForOutput(DaemonPair::alphaWaiting)) << pair.alpha->output();
    pair.alpha->signal(SIGHUP);
    // Only a running Alpha invites Beta: Beta does not list it.
    pair.startBeta();
    EXPECT_TRUE(pair.alpha->waitForOutput(DaemonPair::alphaConnected)) << pair.alpha->output();
    EXPECT_EQ(pair.alpha->stop(), 0);
}

TEST_F(Vellowayd, KeepsAnUnreadableSettingsFileAsideAndStartsWithoutSessions) {
    const auto settings = folder.path() / "sessions.json";
    const std::string broken = "{\"sessions\": [{\"name\": \"Stage\", \"port\": 50";
    test::writeFile(settings, broken);
    const auto daemon = start(settings);

    const auto backup = folder.path() / "sessions.unreadable.json";
    ASSERT_TRUE(daemon->waitForOutput("vellowayd: couldn't read " + settings.string() + " ("))
        << daemon->output();
    EXPECT_TRUE(daemon->waitForOutput("); it is kept as " + backup.string() +
                                      " and Velloway starts without sessions"))
        << daemon->output();
    // The line comes before the copy is made.
    EXPECT_TRUE(test::eventually([&] { return readFile(backup) == broken; })) << readFile(backup);
    EXPECT_EQ(daemon->stop(), 0);
    EXPECT_TRUE(daemon->waitForOutput(stoppedLine)) << daemon->output();
    // Not taken for a first start: no default session is made in place of the broken file.
    EXPECT_EQ(daemon->output().find("created"), std::string::npos) << daemon->output();
}

// Run without root's file rights, as an ordinary user, on settings it may not read: said once
// and moved aside whole.
TEST_F(Vellowayd, MovesASettingsFileItMayNotReadAsideAndSaysSoOnce) {
    const auto settings = folder.path() / "sessions.json";
    const std::string sessions =
        R"({"sessions": [{"name": "Stage", "port": 5300, "activateOnLaunch": false}]})";
    test::writeFile(settings, sessions);
    std::filesystem::permissions(settings, std::filesystem::perms::owner_write);
    std::vector<std::string> arguments{"setpriv", "--bounding-set",
                                       "-dac_override,-dac_read_search"};
    for (const auto& argument : command(settings)) {
        arguments.push_back(argument);
    }
    test::BackgroundProcess daemon(arguments);

    const auto aside = folder.path() / "sessions.unreadable.json";
    const std::string said = "vellowayd: couldn't read " + settings.string() +
                             " (permission denied); it is moved to " + aside.string() +
                             " and Velloway starts without sessions";
    ASSERT_TRUE(daemon.waitForOutput("No sessions set up")) << daemon.output();
    EXPECT_EQ(daemon.stop(), 0);
    const std::string output = daemon.output();
    const auto first = output.find(said);
    EXPECT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find(said, first + 1), std::string::npos) << "said twice: " << output;
    EXPECT_EQ(output.find("created"), std::string::npos) << output;
    EXPECT_EQ(readFile(aside), sessions);
}

TEST_F(Vellowayd, ASecondOneOnTheSameSettingsNamesTheFirstAndLeavesItRunning) {
    const auto settings = folder.path() / "sessions.json";
    writeSettings(settings, {session("Stage", test::freePortPair())});
    // Through a shell that prints its process ID, which vellowayd keeps when the shell becomes it.
    std::vector<std::string> namingItsProcess{"sh", "-c", "echo $$; exec \"$@\"", "sh"};
    for (const auto& argument : command(settings)) {
        namingItsProcess.push_back(argument);
    }
    test::BackgroundProcess first(namingItsProcess);
    const std::string running = "Stage \u2014 On, waiting for connections";
    ASSERT_TRUE(first.waitForOutput(running)) << first.output();
    const std::string firstProcess = first.output().substr(0, first.output().find('\n'));
    const std::string savedByFirst = readFile(settings);

    // The limit only turns a second daemon that does not stop by itself into a failure.
    const auto second = test::runCommand("timeout 60 '" VELLOWAYD_PROGRAM "' --config '" +
                                         settings.string() + "' 2>&1");
    EXPECT_EQ(second.exitCode, SettingsLock::busyExitStatus);
    EXPECT_EQ(second.output, "vellowayd: Velloway's settings (" + settings.string() +
                                 ") are in use by vellowayd (process " + firstProcess +
                                 "). Stop it first, for example with: kill " + firstProcess + "\n");
    EXPECT_EQ(readFile(settings), savedByFirst);
    // Still running: it stops as usual.
    EXPECT_EQ(first.stop(), 0);
    EXPECT_TRUE(first.waitForOutput(stoppedLine)) << first.output();

    const auto next = start(settings);
    EXPECT_TRUE(next->waitForOutput(running)) << next->output();
}

// Settings with nothing to switch on: nothing changes after the start, so only the first
// picture tells the user what runs.
struct QuietStartCase {
    std::string name;
    std::string settings;
    std::string headline;
};

class VellowaydQuietStart : public testing::TestWithParam<QuietStartCase> {
protected:
    test::TemporaryFolder folder;
};

TEST_P(VellowaydQuietStart, PrintsTheHeadlineItStartsWith) {
    const auto settings = folder.path() / "sessions.json";
    test::writeFile(settings, GetParam().settings);
    const auto daemon = start(settings);
    EXPECT_TRUE(daemon->waitForOutput(GetParam().headline)) << daemon->output();
}

INSTANTIATE_TEST_SUITE_P(
    Table, VellowaydQuietStart,
    testing::Values(QuietStartCase{"no_sessions", R"({"sessions": []})", "No sessions set up"},
                    QuietStartCase{"unreadable", "{", "No sessions set up"},
                    QuietStartCase{
                        "every_session_off",
                        R"({"sessions": [{"name": "Stage", "activateOnLaunch": false}]})",
                        "All sessions are off"}),
    test::ByCaseName{});

// A settings file that does not exist yet, as the user names it to --config: relative to the
// folder vellowayd runs in.
struct NewSettingsCase {
    std::string name;
    std::string given;
};

class VellowaydFirstStart : public testing::TestWithParam<NewSettingsCase> {
protected:
    // vellowayd started in the test's folder on the settings file named `given`.
    std::unique_ptr<test::BackgroundProcess> startInFolder(const std::string& given) {
        std::vector<std::string> arguments{"env", "-C", folder.path().string()};
        for (const auto& argument : command(given)) {
            arguments.push_back(argument);
        }
        return std::make_unique<test::BackgroundProcess>(arguments);
    }

    test::TemporaryFolder folder;
};

TEST_P(VellowaydFirstStart, CreatesTheSettingsFileWithADefaultSession) {
    const auto daemon = startInFolder(GetParam().given);

    const std::string created = "vellowayd: created " + GetParam().given +
                                " with the session \u201CSession 1\u201D on port ";
    ASSERT_TRUE(daemon->waitForOutput("; edit it to add peers")) << daemon->output();
    const auto createdAt = daemon->output().find(created);
    ASSERT_NE(createdAt, std::string::npos) << daemon->output();
    const int port = std::stoi(daemon->output().substr(createdAt + created.size()));
    EXPECT_TRUE(daemon->waitForOutput("Session 1 \u2014 On, waiting for connections"))
        << daemon->output();
    EXPECT_EQ(daemon->output().find("can't start"), std::string::npos)
        << "switching on claimed a failure first: " << daemon->output();
    EXPECT_EQ(daemon->stop(), 0);

    const auto settings = folder.path() / GetParam().given;
    const auto saved = ConfigStore::atFile(settings).load();
    ASSERT_EQ(saved.sessions.size(), 1u) << daemon->output();
    EXPECT_EQ(saved.sessions[0].name, "Session 1");
    EXPECT_EQ(saved.sessions[0].port, port);
    EXPECT_TRUE(saved.sessions[0].activateOnLaunch);
    EXPECT_TRUE(saved.sessions[0].peers.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, VellowaydFirstStart,
                         testing::Values(NewSettingsCase{"in_a_folder_not_made_yet",
                                                         "fresh/sessions.json"},
                                         NewSettingsCase{"named_alone", "sessions.json"}),
                         test::ByCaseName{});

// As on a full disk: no file may grow (standard output is a pipe, which still works).
TEST_F(Vellowayd, SaysSoWhenItCannotWriteTheNewSettingsFileAndNeverThatItCreatedIt) {
    std::vector<std::string> limited{"sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\""};
    for (const auto& argument : command(folder.path() / "sessions.json")) {
        limited.push_back(argument);
    }
    test::BackgroundProcess daemon(limited);
    EXPECT_TRUE(daemon.waitForOutput("vellowayd: The settings are not saved: ")) << daemon.output();
    EXPECT_TRUE(daemon.waitForOutput("Session 1 \u2014 On")) << daemon.output();
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(daemon.output().find("created"), std::string::npos) << daemon.output();
}

struct CommandLineCase {
    std::string name;
    std::string arguments;
    int exitCode;
    std::string says;
};

class VellowaydCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(VellowaydCommandLine, ExitsWithItsStatusAndSaysWhy) {
    const auto result =
        test::runCommand("'" VELLOWAYD_PROGRAM "' " + GetParam().arguments + " 2>&1");
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_NE(result.output.find(GetParam().says), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VellowaydCommandLine,
    testing::Values(CommandLineCase{"help", "--help", 0, "Usage: vellowayd [--config FILE]"},
                    CommandLineCase{"version", "--version", 0, "vellowayd " VELLOWAY_VERSION "\n"},
                    CommandLineCase{"unknown_argument", "--verbose", 2,
                                    "vellowayd: unknown argument '--verbose'\n"
                                    "Try 'vellowayd --help' for more information."},
                    CommandLineCase{"config_without_a_file", "--config", 2,
                                    "vellowayd: --config needs a file name"}),
    test::ByCaseName{});

} // namespace
} // namespace velloway
