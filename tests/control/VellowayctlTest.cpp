// vellowayctl against a real vellowayd on loopback, on a private session bus (the tests run
// under dbus-run-session): every edit reaches the running sessions and the settings file,
// refusals change nothing and say why in the settings window's words.

#include "config/ConfigStore.h"
#include "helpers/Ports.h"
#include "helpers/TemporaryFolder.h"
#include "interop/IndependentPeer.h"
#include "support/LinuxWording.h"
#include "system/SyncProbe.h"
#include "system/Vellowayd.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <sys/wait.h>

namespace velloway::test {
namespace {

const std::string controlLine = "vellowayd: control on the session bus";
const std::string notRunning = "Velloway isn't running. Start it with `vellowayd` or "
                               "`systemctl --user start vellowayd`.";

struct CtlRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

class VellowayctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        alphaPort_ = freePortPair();
        vellowayd::writeSettings(settings_, {vellowayd::session("Alpha", alphaPort_)});
        daemon_ = vellowayd::start(settings_);
        ASSERT_TRUE(daemon_->waitForOutput(controlLine)) << daemon_->output();
    }

    CtlRun ctl(const std::vector<std::string>& arguments) {
        std::string line = VELLOWAYCTL_PROGRAM;
        for (const auto& argument : arguments) {
            line += " " + shellQuoted(argument);
        }
        const auto errors = folder_.path() / "stderr";
        line += " 2>" + shellQuoted(errors.string());
        CtlRun run;
        FILE* pipe = ::popen(line.c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            run.out.append(buffer, n);
        }
        const int status = ::pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.err = contents(errors);
        return run;
    }

    AppConfig saved() const { return ConfigStore::atFile(settings_).load(); }
    static std::optional<SessionConfig> savedSession(const AppConfig& config,
                                                     const std::string& name) {
        for (const auto& session : config.sessions) {
            if (session.name == name) {
                return session;
            }
        }
        return std::nullopt;
    }
    nlohmann::json status() {
        const CtlRun run = ctl({"status", "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        return nlohmann::json::parse(run.out);
    }
    nlohmann::json sessionStatus(const std::string& name) {
        const nlohmann::json whole = status();
        for (const auto& session : whole.at("sessions")) {
            if (session.at("name") == name) {
                return session;
            }
        }
        return nullptr;
    }
    // Waits until the session's status satisfies `test`.
    template <typename Test> bool waitForStatus(const std::string& name, Test test) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto session = sessionStatus(name);
            if (!session.is_null() && test(session)) {
                return true;
            }
            ::usleep(100'000);
        }
        return false;
    }

    TemporaryFolder folder_;
    std::filesystem::path settings_ = folder_.path() / "settings.json";
    std::uint16_t alphaPort_ = 0;
    std::unique_ptr<BackgroundProcess> daemon_;
};

TEST_F(VellowayctlTest, SessionCommandsChangeTheRunningSessionsAndTheSettingsFile) {
    const std::uint16_t betaPort = freePortPair();
    CtlRun run = ctl(
        {"session", "add", "Beta", "--port", std::to_string(betaPort), "--who", "listed", "--on"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Added \u201CBeta\u201D on port " + std::to_string(betaPort)),
              std::string::npos);
    const auto beta = savedSession(saved(), "Beta");
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->port, betaPort);
    EXPECT_EQ(beta->whoMayConnect, JoinPolicy::listedPeers);
    EXPECT_TRUE(waitForStatus("Beta", [](const auto& s) { return s.at("running") == true; }));

    const std::uint16_t newPort = freePortPair();
    run = ctl({"session", "set", "be", "name=Gamma", "port=" + std::to_string(newPort),
               "network-name=Gamma Net", "who=none", "on-at-launch=no"});
    ASSERT_EQ(run.status, 0) << run.err;
    const AppConfig afterSet = saved();
    const auto gamma = savedSession(afterSet, "Gamma");
    ASSERT_TRUE(gamma);
    EXPECT_EQ(gamma->port, newPort);
    EXPECT_EQ(gamma->bonjourName, "Gamma Net");
    EXPECT_EQ(gamma->whoMayConnect, JoinPolicy::noOne);
    EXPECT_FALSE(gamma->activateOnLaunch);
    EXPECT_TRUE(waitForStatus("Gamma", [&](const auto& s) { return s.at("port") == newPort; }));

    ASSERT_EQ(ctl({"session", "off", "Gamma"}).status, 0);
    EXPECT_TRUE(waitForStatus("Gamma", [](const auto& s) { return s.at("color") == "off"; }));
    ASSERT_EQ(ctl({"session", "on", gamma->id.text().substr(0, 8)}).status, 0);
    EXPECT_TRUE(waitForStatus("Gamma", [](const auto& s) { return s.at("running") == true; }));

    ASSERT_EQ(ctl({"session", "move", "Gamma", "1"}).status, 0);
    EXPECT_EQ(saved().sessions.front().name, "Gamma");
    EXPECT_TRUE(waitForStatus("Gamma", [](const auto& s) { return s.at("position") == 1; }));

    run =
        ctl({"peer", "add", "Gamma", "127.0.0.1:" + std::to_string(alphaPort_), "--name", "Loop"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(savedSession(saved(), "Gamma")->peers.size(), 1u);
    EXPECT_EQ(savedSession(saved(), "Gamma")->peers[0].target,
              PeerTarget::address("127.0.0.1", alphaPort_));
    ASSERT_EQ(ctl({"peer", "add", "Gamma", "--dns-sd", "Studio"}).status, 0);
    EXPECT_EQ(savedSession(saved(), "Gamma")->peers.at(1).target, PeerTarget::bonjour("Studio"));
    ASSERT_EQ(ctl({"peer", "retry", "Gamma", "Loop"}).status, 0);
    ASSERT_EQ(ctl({"peer", "remove", "Gamma", "Studio"}).status, 0);
    EXPECT_EQ(savedSession(saved(), "Gamma")->peers.size(), 1u);

    ASSERT_EQ(ctl({"session", "delete", "Gamma"}).status, 0);
    EXPECT_FALSE(savedSession(saved(), "Gamma"));
    EXPECT_EQ(status().at("sessions").size(), 1u);
}

TEST_F(VellowayctlTest, RefusedInputsChangeNothingAndSayWhyInTheWindowsWords) {
    const std::uint16_t betaPort = freePortPair();
    ASSERT_EQ(ctl({"session", "add", "Beta", "--port", std::to_string(betaPort)}).status, 0);
    const std::string clash = "\u201CAlpha\u201D uses port " + std::to_string(alphaPort_) +
                              " and " + std::to_string(alphaPort_ + 1) + ". Choose another port.";
    const std::string range = "Use a number from 1024 to 65534.";
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
    };
    const Case cases[] = {
        {{"session", "set", "Beta", "port=80"}, range},
        {{"session", "set", "Beta", "port=70000"}, range},
        {{"session", "set", "Beta", "port=abc"}, range},
        {{"session", "set", "Beta", "port=" + std::to_string(alphaPort_ + 1)}, clash},
        {{"session", "set", "Beta", "name=Renamed", "port=80"}, range},
        {{"session", "add", "Delta", "--port", "80"}, range},
        {{"session", "add", "Delta", "--port", std::to_string(alphaPort_)}, clash},
        {{"session", "set", "Beta", "name=  "}, "Enter a name for the session."},
        {{"session", "add", ""}, "Enter a name for the session."},
        {{"session", "on", "Nowhere"}, "There's no session \u201CNowhere\u201D."},
        {{"peer", "add", "Nowhere", "127.0.0.1:5004"}, "There's no session \u201CNowhere\u201D."},
        {{"peer", "remove", "Beta", "Nobody"}, "\u201CBeta\u201D has no peer \u201CNobody\u201D."},
        {{"peer", "add", "Beta", "127.0.0.1:0"}, "Enter a host and a port from 1 to 65535."},
    };
    const std::string before = contents(settings_);
    for (const Case& refused : cases) {
        const CtlRun run = ctl(refused.arguments);
        EXPECT_EQ(run.status, 1) << refused.arguments.back();
        EXPECT_EQ(run.err, refused.text + "\n") << refused.arguments.back();
        EXPECT_EQ(contents(settings_), before) << refused.arguments.back();
    }
    EXPECT_EQ(status().at("sessions").size(), 2u);
}

TEST_F(VellowayctlTest, TheNpmPeerConnectsAfterPeerAddAndWatchPrintsIt) {
    const std::uint16_t peerPort = freePortPair();
    IndependentPeer peer({.name = "Npm", .port = peerPort, .invitedPort = std::nullopt});
    BackgroundProcess watch({VELLOWAYCTL_PROGRAM, "watch"});
    // watch prints the sessions as they are once it listens for changes.
    ASSERT_TRUE(watch.waitForOutput("Alpha: On, waiting for connections")) << watch.output();
    ASSERT_TRUE(waitForStatus("Alpha", [](const auto& s) { return !s.at("log").empty(); }));
    BackgroundProcess follow({VELLOWAYCTL_PROGRAM, "log", "Alpha", "--follow"});
    ASSERT_TRUE(follow.waitForOutput(" Turned on")) << follow.output();
    const CtlRun run = ctl({"peer", "add", "Alpha", "127.0.0.1:" + std::to_string(peerPort)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(peer.waitFor("joined")) << peer.output();
    EXPECT_TRUE(watch.waitForOutput("Alpha: peer \u201C127.0.0.1\u201D (127.0.0.1:" +
                                    std::to_string(peerPort) + "): Connected"))
        << watch.output();
    EXPECT_TRUE(watch.waitForOutput("Alpha: Connected")) << watch.output();
    EXPECT_TRUE(follow.waitForOutput(" Connected to \u201CNpm\u201D")) << follow.output();
    ASSERT_TRUE(
        waitForStatus("Alpha", [](const auto& s) { return !s.at("participants").empty(); }));
    const auto alpha = sessionStatus("Alpha");
    ASSERT_EQ(alpha.at("peers").size(), 1u);
    EXPECT_EQ(alpha.at("peers")[0].at("connected"), true);

    const auto ssrc = std::to_string(alpha.at("participants")[0].at("ssrc").get<std::uint32_t>());
    const CtlRun ended = ctl({"disconnect", "Alpha", ssrc});
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(peer.waitFor("left")) << peer.output();
    EXPECT_EQ(ctl({"disconnect", "Alpha", "12345"}).err,
              "\u201CAlpha\u201D has no participant \u201C12345\u201D.\n");
}

// A participant's name is anyone's to choose: its control characters reach neither the
// terminal of vellowayctl nor that of vellowayd, while JSON still carries it whole.
TEST_F(VellowayctlTest, NetworkNamesReachTheTerminalWithTheirControlsShownNotObeyed) {
    const std::string hostile = "\x1B]0;owned\x07\x1B[31mRed\xC2\x9B"
                                "2J";
    const std::string shown = "\\u001B]0;owned\\u0007\\u001B[31mRed\\u009B2J";
    SyncProbe probe(alphaPort_, hostile);
    ASSERT_TRUE(
        waitForStatus("Alpha", [](const auto& s) { return !s.at("participants").empty(); }));
    EXPECT_EQ(sessionStatus("Alpha").at("participants")[0].at("name"), hostile);

    const auto obeyable = [](const std::string& text) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if ((byte < 0x20 && byte != '\n') || byte == 0x7F || byte == 0x9B) {
                return true;
            }
        }
        return false;
    };
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"status"}, {"log", "Alpha"}, {"status", "--json"}}) {
        const CtlRun run = ctl(command);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(obeyable(run.out)) << command[0] << ": " << run.out;
        EXPECT_NE(run.out.find(command.back() == "--json" ? "\\u001b]0;owned" : shown),
                  std::string::npos)
            << command[0] << ": " << run.out;
    }
    ASSERT_TRUE(daemon_->waitForOutput(shown + "\u201D connected")) << daemon_->output();
    EXPECT_FALSE(obeyable(daemon_->output())) << daemon_->output();
}

TEST_F(VellowayctlTest, JSONHasTheDocumentedKeys) {
    const nlohmann::json whole = status();
    for (const char* key : {"headline", "color", "midi", "sessions"}) {
        EXPECT_TRUE(whole.contains(key)) << key;
    }
    const auto& alpha = whole.at("sessions").at(0);
    for (const char* key : {"id", "name", "position", "networkName", "advertisedName", "port",
                            "whoMayConnect", "activateOnLaunch", "enabled", "running", "color",
                            "summary", "peers", "participants", "log"}) {
        EXPECT_TRUE(alpha.contains(key)) << key;
    }
    EXPECT_EQ(alpha.at("port"), alphaPort_);
    ASSERT_TRUE(waitForStatus("Alpha", [](const auto& s) { return !s.at("log").empty(); }));
    const CtlRun log = ctl({"log", "Alpha", "--json"});
    ASSERT_EQ(log.status, 0);
    const auto first = nlohmann::json::parse(log.out.substr(0, log.out.find('\n')));
    EXPECT_EQ(first.at("text"), "Turned on");
}

// The program's MIDI goes to a JACK server that never runs here (the test command's setting):
// status says so as vellowayd does, with what JACK answered, and its JSON tells scripts the
// same.
TEST_F(VellowayctlTest, StatusSaysWhetherTheSessionsPortsAreOnAMIDISystem) {
    const nlohmann::json midi = status().at("midi");
    EXPECT_EQ(midi.at("available"), false);
    EXPECT_TRUE(midi.at("system").is_null());
    ASSERT_TRUE(midi.at("problem").is_string());
    EXPECT_NE(midi.at("problem").get<std::string>().find("no JACK server is running"),
              std::string::npos)
        << midi;
    const CtlRun run = ctl({"status"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(LinuxWording::midiUnavailable(midi.at("problem"))), std::string::npos)
        << run.out;
}

TEST_F(VellowayctlTest, BusctlIntrospectShowsTheInterface) {
    FILE* pipe = ::popen("busctl --user introspect io.github.velloway.Velloway "
                         "/io/github/velloway/Velloway 2>&1",
                         "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    ::pclose(pipe);
    for (const char* name : {"io.github.velloway.Velloway1", ".AddSession", ".MoveSession",
                             ".Browse", ".Sessions", ".Headline"}) {
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
    }
}

// The interface file installed for developers is the interface the program serves.
TEST_F(VellowayctlTest, TheInterfaceFileIsWhatTheProgramServes) {
    const std::string file = contents(VELLOWAY_INTERFACE_FILE);
    const std::string alpha = "/io/github/velloway/Velloway/sessions/" + [this] {
        std::string id = saved().sessions.at(0).id.text();
        std::ranges::replace(id, '-', '_');
        return id;
    }();
    for (const auto& [path, name] :
         {std::pair<std::string, std::string>{"/io/github/velloway/Velloway",
                                              "io.github.velloway.Velloway1"},
          {alpha, "io.github.velloway.Velloway1.Session"}}) {
        FILE* pipe = ::popen(("busctl --user introspect --xml-interface "
                              "io.github.velloway.Velloway " +
                              path)
                                 .c_str(),
                             "r");
        std::string xml;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            xml.append(buffer, n);
        }
        ::pclose(pipe);
        const auto start = xml.find(" <interface name=\"" + name + "\">");
        ASSERT_NE(start, std::string::npos) << xml;
        const auto end = xml.find(" </interface>", start);
        EXPECT_NE(file.find(xml.substr(start, end - start)), std::string::npos) << name;
    }
    // The completion's source of names.
    EXPECT_EQ(ctl({"complete", "sessions"}).out, "Alpha\n");
}

// Calls from a program that sends what it likes: wrong types, huge strings, unknown objects.
TEST_F(VellowayctlTest, MalformedCallsGetErrorsAndTheProgramKeepsRunning) {
    const std::string path = "/io/github/velloway/Velloway";
    const std::string huge(100'000, 'x'); // within what one argument of a command may hold
    const std::string calls[] = {
        "busctl --user call -- io.github.velloway.Velloway " + path +
            " io.github.velloway.Velloway1 AddSession s Only",
        "busctl --user call -- io.github.velloway.Velloway " + path +
            " io.github.velloway.Velloway1 AddSession uuub 1 2 3 true",
        "busctl --user call -- io.github.velloway.Velloway " + path +
            " io.github.velloway.Velloway1 MoveSession su nothing 4294967295",
        "busctl --user call -- io.github.velloway.Velloway " + path +
            " io.github.velloway.Velloway1 Browse s soon",
        "busctl --user call -- io.github.velloway.Velloway " + path +
            "/sessions/nothing io.github.velloway.Velloway1.Session Delete",
        "busctl --user call -- io.github.velloway.Velloway " + path +
            " io.github.velloway.Velloway1 AddSession sssb " + huge + " '' '' false",
    };
    const std::string before = contents(settings_);
    for (const std::string& call : calls) {
        FILE* pipe = ::popen((call + " 2>&1").c_str(), "r");
        std::string out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        EXPECT_NE(::pclose(pipe), 0) << call.substr(0, 200);
        EXPECT_TRUE(out.starts_with("Call failed: ")) << call.substr(0, 200) << "\n" << out;
    }
    // An absurd browsing time is held within bounds and answered.
    FILE* pipe = ::popen(("busctl --user call -- io.github.velloway.Velloway " + path +
                          " io.github.velloway.Velloway1 Browse d -1e308 >/dev/null 2>&1")
                             .c_str(),
                         "r");
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(contents(settings_), before);
    EXPECT_EQ(status().at("sessions").size(), 1u);
}

TEST(VellowayctlHelp, EveryCommandHasItsOwnHelp) {
    for (const std::string command :
         {"status", "session", "session add", "session delete", "session set", "session on",
          "session off", "session move", "peer", "peer add", "peer remove", "peer retry",
          "disconnect", "log", "watch", "browse", "complete"}) {
        FILE* pipe =
            ::popen((std::string(VELLOWAYCTL_PROGRAM) + " " + command + " --help").c_str(), "r");
        std::string out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 0) << command;
        EXPECT_TRUE(out.starts_with("Usage: vellowayctl " + command)) << command << "\n" << out;
    }
}

// Usage errors and a missing program have exit statuses of their own.
TEST(VellowayctlWithoutProgram, SaysItIsNotRunningAndTellsUsage) {
    struct Case {
        std::string command;
        int status;
        std::string text;
    };
    const std::string program = VELLOWAYCTL_PROGRAM;
    const Case cases[] = {
        {program + " status", 3, notRunning},
        {program + " session on Alpha", 3, notRunning},
        {program + " frobnicate", 2, "vellowayctl: unknown command 'frobnicate'"},
        {program + " session add", 2, "vellowayctl: missing arguments"},
        {program + " session move Alpha x", 2, "vellowayctl: POSITION is a number from 1"},
        {program + " --bogus", 2, "vellowayctl: unknown option '--bogus'"},
        {program + " --help", 0, "Usage: vellowayctl [--json] [COMMAND [ARGUMENTS...]]"},
        {program + " peer add --help", 0, "Usage: vellowayctl peer add SESSION HOST[:PORT]"},
        {program + " session set --help", 0, "Usage: vellowayctl session set SESSION KEY=VALUE"},
        {program + " frobnicate --help", 2, "vellowayctl: unknown command 'frobnicate'"},
        {program + " complete", 2, "vellowayctl: complete sessions | complete peers SESSION"},
    };
    for (const Case& c : cases) {
        FILE* pipe = ::popen((c.command + " 2>&1").c_str(), "r");
        std::string out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        const int status = ::pclose(pipe);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.command;
        EXPECT_TRUE(out.starts_with(c.text)) << c.command << "\n" << out;
    }
}

} // namespace
} // namespace velloway::test
