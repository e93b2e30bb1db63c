// vellowayd under faults for a bounded time: VELLOWAY_SOAK_MINUTES (2 by default, as the test
// command runs it; scripts/soak.sh runs it longer). Its session "Hub" has its ports on the
// private JACK server, where a JACK program streams notes and clock into it and reads what comes
// out; it invites one peer ("Desk") and is invited by two (the session "Stage" and a probe that
// times every clock synchronisation). Each cycle stops the JACK server for a while, kills and
// restarts it, and switches Stage's session off and on, checking between faults that:
// - every synchronisation is answered within 1 s, all the time, faults included;
// - no participant is dropped (only Stage, while it is off);
// - the ports come back on the JACK server with the connections made to them;
// - notes and clock cross both ways, every note-on with its note-off;
// - the daemon's threads, file descriptors and resident memory stay flat across cycles.
// The figures of each cycle are printed.

#include "helpers/Command.h"
#include "helpers/JackPeer.h"
#include "helpers/JackTools.h"
#include "helpers/TemporaryFolder.h"
#include "hosting/ManagerWorld.h"
#include "midi/UMP.h"
#include "system/SyncProbe.h"
#include "system/Vellowayd.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace velloway {
namespace {

using test::eventually;

double soakMinutes() {
    const char* given = std::getenv("VELLOWAY_SOAK_MINUTES");
    return given != nullptr ? std::atof(given) : 2.0;
}

// What the daemon holds, from /proc.
struct Resources {
    int threads = 0;
    int descriptors = 0;
    long residentKiB = 0;
};

Resources resourcesOf(pid_t pid) {
    Resources resources;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "Threads:") {
            words >> resources.threads;
        } else if (key == "VmRSS:") {
            words >> resources.residentKiB;
        }
    }
    if (DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            resources.descriptors += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(folder);
    }
    return resources;
}

// Note-ons, note-offs and clocks among `messages`.
struct Heard {
    int noteOns = 0;
    int noteOffs = 0;
    int clocks = 0;
    bool operator==(const Heard&) const = default;
};

Heard heardIn(const std::vector<Bytes>& messages) {
    Heard heard;
    for (const Bytes& message : messages) {
        const std::uint8_t status = message.empty() ? 0 : message[0] & 0xF0;
        heard.noteOns += status == 0x90 && message.size() == 3 && message[2] > 0 ? 1 : 0;
        heard.noteOffs += status == 0x80 ? 1 : 0;
        heard.clocks += !message.empty() && message[0] == 0xF8 ? 1 : 0;
    }
    return heard;
}

Heard operator-(const Heard& a, const Heard& b) {
    return {a.noteOns - b.noteOns, a.noteOffs - b.noteOffs, a.clocks - b.clocks};
}

std::ostream& operator<<(std::ostream& out, const Heard& heard) {
    return out << heard.noteOns << " note-ons, " << heard.noteOffs << " note-offs, " << heard.clocks
               << " clocks";
}

// One burst: `notes` notes, each on, a clock, off.
constexpr int burstNotes = 16;
std::vector<Bytes> burst() {
    std::vector<Bytes> messages;
    for (int i = 0; i < burstNotes; ++i) {
        const auto note = static_cast<std::uint8_t>(48 + i);
        messages.push_back({0x90, note, 100});
        messages.push_back({0xF8});
        messages.push_back({0x80, note, 0});
    }
    return messages;
}
const Heard burstHeard{burstNotes, burstNotes, burstNotes};

// An in-process Velloway with one session, its MIDI on the in-process system.
class Peer {
public:
    Peer(const std::filesystem::path& folder, SessionConfig session)
        : session_(std::move(session)), world_(folder) {
        test::writeSettings(folder, {session_});
        world_.create();
        switchOn(true);
    }

    void switchOn(bool on) {
        world_.onMain([&] { world_.manager->setEnabled(session_.id, on); });
    }
    int connectedParticipants() {
        const auto list = world_.statuses();
        return list.empty() ? 0 : static_cast<int>(list[0].participants.size());
    }
    void play(const std::vector<Bytes>& messages) {
        MIDIEventList list;
        for (const Bytes& message : messages) {
            for (auto& packet : UMP::words(message, 0)) {
                list.push_back(packet);
            }
        }
        const auto destinations = world_.midi->destinations();
        ASSERT_FALSE(destinations.empty());
        world_.midi->send(destinations.front(), list);
    }
    Heard heard() {
        const auto sources = world_.midi->sources();
        if (sources.empty()) {
            return {};
        }
        std::vector<Bytes> messages;
        UMP::Decoder decoder;
        for (const auto& emitted : world_.midi->emitted(sources.front())) {
            for (const auto& packet : emitted) {
                for (Bytes& message : decoder.decode(packet)) {
                    messages.push_back(std::move(message));
                }
            }
        }
        return heardIn(messages);
    }

private:
    SessionConfig session_;
    test::ManagerWorld world_;
};

class VellowaydSoak : public testing::Test {
protected:
    static bool jackScript(const std::string& command) {
        return test::runCommand(std::string(VELLOWAY_JACK_SCRIPT) + " " + command + " 2>&1")
                   .exitCode == 0;
    }
    static pid_t jackServer() {
        const char* folder = std::getenv("TMPDIR");
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        std::ifstream file(std::string(folder ? folder : "/tmp") + "/velloway-jack-" +
                           (server ? server : "velloway-test") + ".pid");
        pid_t pid = 0;
        file >> pid;
        return pid;
    }

    // The JACK program, made again after a server restart under the same name: the daemon
    // restores the connections it remembers by that name.
    void openPlayer() {
        player.reset();
        player = std::make_unique<test::JackPeer>("vw-soak");
        ASSERT_TRUE(player->ok());
    }
    // Whether the JACK program's ports are connected to Hub's both ways.
    static bool hubPortsConnected() {
        std::map<std::string, std::set<std::string>> connections;
        std::string port;
        for (const std::string& line : test::split(test::runCommand("jack_lsp -c").output, '\n')) {
            if (line.starts_with("   ")) {
                connections[port].insert(line.substr(3));
            } else {
                port = line;
            }
        }
        const auto hubIn = test::jackPortEndingWith(":Hub in");
        const auto hubOut = test::jackPortEndingWith(":Hub out");
        return hubIn && hubOut && connections[*hubIn].contains("vw-soak:out") &&
               connections["vw-soak:in"].contains(*hubOut);
    }

    // Notes and clock both ways between the JACK program and each network peer: every message
    // arrives, each note-on with its note-off.
    void checkMIDIBothWays(const std::string& when) {
        const Heard deskBefore = desk->heard();
        const Heard stageBefore = stage->heard();
        const Heard playerBefore = heardIn(messagesOf(player->received()));
        player->send(burst());
        desk->play(burst());
        stage->play(burst());
        EXPECT_TRUE(eventually([&] { return desk->heard() - deskBefore == burstHeard; }))
            << when << ": Desk heard " << desk->heard() - deskBefore;
        EXPECT_TRUE(eventually([&] { return stage->heard() - stageBefore == burstHeard; }))
            << when << ": Stage heard " << stage->heard() - stageBefore;
        const Heard twoBursts{2 * burstNotes, 2 * burstNotes, 2 * burstNotes};
        EXPECT_TRUE(eventually([&] {
            return heardIn(messagesOf(player->received())) - playerBefore == twoBursts;
        })) << when
            << ": the JACK program heard "
            << heardIn(messagesOf(player->received())) - playerBefore;
    }
    static std::vector<Bytes> messagesOf(const std::vector<test::JackPeer::Timed>& timed) {
        std::vector<Bytes> messages;
        for (const auto& entry : timed) {
            messages.push_back(entry.message);
        }
        return messages;
    }

    // Every synchronisation since the last check answered within 1 s (one still waiting counts
    // with its wait so far), and the probe kept.
    void checkSyncs(const std::string& when) {
        const auto window = probe->takeWindow();
        longestSync = std::max(longestSync, window.longestWait);
        syncsAnswered += window.answered;
        EXPECT_LT(window.longestWait, 1.0) << when;
        EXPECT_FALSE(window.saidGoodbye) << when << ": the probe was dropped";
    }
    void checkParticipants(const std::string& when) {
        EXPECT_TRUE(eventually([&] { return desk->connectedParticipants() == 1; }))
            << when << ": Desk lost Hub";
        EXPECT_TRUE(eventually([&] { return stage->connectedParticipants() == 1; }))
            << when << ": Stage lost Hub";
    }

    test::TemporaryFolder folder;
    std::unique_ptr<Peer> desk;
    std::unique_ptr<Peer> stage;
    std::unique_ptr<test::SyncProbe> probe;
    std::unique_ptr<test::JackPeer> player;
    double longestSync = 0;
    int syncsAnswered = 0;
};

TEST_F(VellowaydSoak, KeepsItsSessionsPortsAndResourcesThroughMIDIServerFaults) {
    const std::uint16_t hubPort = test::freePortPair();
    auto deskSession = test::sessionNamed("Desk");
    auto stageSession = test::sessionNamed("Stage");
    stageSession.peers.push_back(
        PeerConfig{UUID::random(), "Hub", PeerTarget::address("127.0.0.1", hubPort)});
    const auto hubSettings = folder.path() / "hub.json";
    test::vellowayd::writeSettings(
        hubSettings,
        {test::vellowayd::session("Hub", hubPort,
                                  {test::vellowayd::peerOnLoopback("Desk", deskSession.port)})});
    std::filesystem::create_directories(folder.path() / "desk");
    std::filesystem::create_directories(folder.path() / "stage");
    desk = std::make_unique<Peer>(folder.path() / "desk", deskSession);
    test::BackgroundProcess hub(test::vellowayd::command(hubSettings));
    stage = std::make_unique<Peer>(folder.path() / "stage", stageSession);
    ASSERT_TRUE(eventually([&] { return test::jackPortEndingWith(":Hub in").has_value(); }))
        << hub.output();
    checkParticipants("at the start");
    probe = std::make_unique<test::SyncProbe>(hubPort, "Probe");
    ASSERT_TRUE(eventually([&] { return probe->joined(); })) << hub.output();

    openPlayer();
    ASSERT_TRUE(test::jackConnect(player->outName(), *test::jackPortEndingWith(":Hub in")));
    ASSERT_TRUE(test::jackConnect(*test::jackPortEndingWith(":Hub out"), player->inName()));
    checkMIDIBothWays("at the start");
    checkSyncs("at the start");

    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double, std::ratio<60>>(soakMinutes()));
    std::vector<Resources> samples;
    for (int cycle = 1; cycle <= 2 || std::chrono::steady_clock::now() < end; ++cycle) {
        const std::string name = "cycle " + std::to_string(cycle);
        SCOPED_TRACE(name);

        // The JACK server stopped for 3 s, then going on.
        const pid_t server = jackServer();
        ASSERT_GT(server, 0);
        ::kill(server, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        checkSyncs(name + ", JACK server stopped");
        ::kill(server, SIGCONT);
        checkParticipants(name + ", after the stop");
        checkMIDIBothWays(name + ", after the stop");

        // The JACK server killed and started again: the ports and connections come back.
        player.reset();
        ASSERT_TRUE(jackScript("stop"));
        checkSyncs(name + ", JACK server gone");
        ASSERT_TRUE(jackScript("start"));
        openPlayer();
        EXPECT_TRUE(eventually([&] { return hubPortsConnected(); }, 30))
            << name << ": " << test::runCommand("jack_lsp -c").output << hub.output();
        checkSyncs(name + ", JACK server back");
        checkParticipants(name + ", after the restart");
        checkMIDIBothWays(name + ", after the restart");

        // Stage switched off and on: it leaves with a goodbye and invites Hub again.
        stage->switchOn(false);
        EXPECT_TRUE(eventually([&] { return stage->connectedParticipants() == 0; }));
        stage->switchOn(true);
        checkParticipants(name + ", after Stage came back");
        checkSyncs(name + ", Stage switched");
        checkMIDIBothWays(name + ", after Stage came back");

        samples.push_back(resourcesOf(hub.pid()));
        std::cout << name << ": threads " << samples.back().threads << ", file descriptors "
                  << samples.back().descriptors << ", resident " << samples.back().residentKiB
                  << " KiB; " << syncsAnswered << " syncs answered, the longest in "
                  << longestSync * 1000 << " ms" << std::endl;
        if (HasFailure()) {
            break;
        }
    }

    // Flat: the last cycle holds what the first did (the first is the warm-up's end).
    ASSERT_GE(samples.size(), 2u);
    const Resources& first = samples.front();
    const Resources& last = samples.back();
    EXPECT_LE(last.threads, first.threads + 1);
    EXPECT_LE(last.descriptors, first.descriptors + 2);
    EXPECT_LE(last.residentKiB, first.residentKiB + 8 * 1024);
    EXPECT_GT(syncsAnswered, 0);
    RecordProperty("cycles", static_cast<int>(samples.size()));
    RecordProperty("longest_sync_answer_ms", static_cast<int>(longestSync * 1000));
    EXPECT_EQ(hub.stopWithin(test::vellowayd::shutdownBound), 0) << hub.output();
}

} // namespace
} // namespace velloway
