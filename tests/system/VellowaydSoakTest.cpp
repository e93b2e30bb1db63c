// vellowayd under faults for a bounded time: VELLOWAY_SOAK_MINUTES (2 by default, as the test
// command runs it; scripts/soak.sh runs it longer). Its session "Hub" has its ports on the
// private JACK server, where a JACK program plays into it and listens to what comes out; it
// invites one peer ("Desk") and is invited by two (the session "Stage" and a probe that times
// every clock synchronisation). All the time, faults included, the JACK program, Desk and Stage
// each play a stream of notes and clock on a channel of their own. Each cycle stops the JACK
// server for a while, kills and restarts it, switches Stage's session off and on, and then Hub's
// own through vellowayctl, checking that:
// - every synchronisation is answered within 1 s while Hub is on, faults included;
// - no participant is dropped (only while a session it is in is off);
// - the ports come back on the JACK server with the connections made to them;
// - notes and clock keep crossing both ways, and when the streams pause no note is left
//   sounding at any far end: a note-on may be lost with its note-off, never without it;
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

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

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

// What one far end heard: how many notes each channel started, the clocks, and the notes still
// sounding, each a note-on not yet ended by a note-off of its own channel and key.
struct Heard {
    std::array<int, 16> noteOns{};
    int clocks = 0;
    std::map<std::pair<int, int>, int> sounding;
};

Heard heardIn(const std::vector<Bytes>& messages) {
    Heard heard;
    for (const Bytes& message : messages) {
        if (message == Bytes{0xF8}) {
            ++heard.clocks;
            continue;
        }
        if (message.size() != 3) {
            continue;
        }
        const int status = message[0] & 0xF0;
        const std::pair<int, int> note{message[0] & 0x0F, message[1]};
        if (status == 0x90 && message[2] > 0) {
            ++heard.noteOns.at(note.first);
            ++heard.sounding[note];
        } else if ((status == 0x80 || status == 0x90) && heard.sounding.contains(note) &&
                   --heard.sounding[note] == 0) {
            heard.sounding.erase(note);
        }
    }
    return heard;
}

std::string soundingNotes(const Heard& heard) {
    std::ostringstream out;
    for (const auto& [note, count] : heard.sounding) {
        out << " channel " << note.first + 1 << " key " << note.second << " (" << count << ")";
    }
    return out.str();
}

// Plays a stream of notes and clock for each of its players from a thread of its own, player i
// on channel i: every `period`, the note-off of the note before, a clock and the next note-on,
// so each note sounds for one period and one is always sounding. Paused, every player ends its
// note at once and stays silent until resumed.
class NoteStream {
public:
    using Play = std::function<void(const std::vector<Bytes>&)>;

    NoteStream(std::vector<Play> plays, std::chrono::milliseconds period) : period_(period) {
        for (Play& play : plays) {
            players_.push_back({std::move(play), std::nullopt});
        }
        thread_ = std::thread([this] { run(); });
    }
    ~NoteStream() {
        running_ = false;
        thread_.join();
    }
    NoteStream(const NoteStream&) = delete;
    NoteStream& operator=(const NoteStream&) = delete;

    void pause() {
        const std::scoped_lock lock(mutex_);
        paused_ = true;
        step();
    }
    // Returns once every player has a note sounding again.
    void resume() {
        unsigned from = 0;
        {
            const std::scoped_lock lock(mutex_);
            paused_ = false;
            from = steps_;
        }
        while (steps_ < from + 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    struct Player {
        Play play;
        std::optional<std::uint8_t> sounding;
    };

    void run() {
        while (running_) {
            {
                const std::scoped_lock lock(mutex_);
                if (!paused_) {
                    step();
                    ++steps_;
                }
            }
            std::this_thread::sleep_for(period_);
        }
    }
    void step() {
        for (std::size_t channel = 0; channel < players_.size(); ++channel) {
            Player& player = players_[channel];
            std::vector<Bytes> messages;
            if (player.sounding) {
                messages.push_back(
                    {static_cast<std::uint8_t>(0x80 | channel), *player.sounding, 0});
                player.sounding.reset();
            }
            if (!paused_) {
                messages.push_back({0xF8});
                player.sounding = static_cast<std::uint8_t>(48 + nextKey_ % 24);
                messages.push_back(
                    {static_cast<std::uint8_t>(0x90 | channel), *player.sounding, 100});
            }
            if (!messages.empty()) {
                player.play(messages);
            }
        }
        ++nextKey_;
    }

    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::vector<Player> players_;
    bool paused_ = false;
    unsigned nextKey_ = 0;
    std::atomic<unsigned> steps_{0};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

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
    // Plays into the session's destination; nothing while the session is off and it is gone.
    void play(const std::vector<Bytes>& messages) {
        MIDIEventList list;
        for (const Bytes& message : messages) {
            for (auto& packet : UMP::words(message, 0)) {
                list.push_back(packet);
            }
        }
        const auto destinations = world_.midi->destinations();
        if (!destinations.empty()) {
            world_.midi->send(destinations.front(), list);
        }
    }
    std::vector<Bytes> heard() {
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
        return messages;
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
    static bool switchHub(bool on) {
        return test::runCommand(std::string(VELLOWAYCTL_PROGRAM) + " session " +
                                (on ? "on" : "off") + " Hub 2>&1")
                   .exitCode == 0;
    }

    // The JACK program, made again after a server restart under the same name: the daemon
    // restores the connections it remembers by that name.
    void openPlayer() {
        auto opened = std::make_unique<test::JackPeer>("vw-soak");
        ASSERT_TRUE(opened->ok());
        const std::scoped_lock lock(playerMutex);
        player = std::move(opened);
    }
    void closePlayer() {
        const std::scoped_lock lock(playerMutex);
        player.reset();
    }
    void playOnPlayer(const std::vector<Bytes>& messages) {
        const std::scoped_lock lock(playerMutex);
        if (player) {
            player->send(messages);
        }
    }
    std::vector<Bytes> heardByPlayer() {
        const std::scoped_lock lock(playerMutex);
        std::vector<Bytes> messages;
        for (const auto& entry :
             player ? player->received() : std::vector<test::JackPeer::Timed>{}) {
            messages.push_back(entry.message);
        }
        return messages;
    }
    std::size_t waitingOnPlayer() {
        const std::scoped_lock lock(playerMutex);
        return player ? player->waitingToSend() : 0;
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

    // The far ends and the channels of the streams each one hears: the JACK program's stream
    // (channel 1) reaches Desk and Stage through Hub, theirs (channels 2 and 3) the JACK program.
    struct FarEnd {
        std::string name;
        std::function<std::vector<Bytes>()> heard;
        std::vector<int> channels;
    };
    std::vector<FarEnd> farEnds() {
        return {
            {"Desk", [this] { return desk->heard(); }, {playerChannel}},
            {"Stage", [this] { return stage->heard(); }, {playerChannel}},
            {"the JACK program", [this] { return heardByPlayer(); }, {deskChannel, stageChannel}}};
    }
    void startStreams() {
        stream = std::make_unique<NoteStream>(
            std::vector<NoteStream::Play>{
                [this](const std::vector<Bytes>& messages) { playOnPlayer(messages); },
                [this](const std::vector<Bytes>& messages) { desk->play(messages); },
                [this](const std::vector<Bytes>& messages) { stage->play(messages); }},
            std::chrono::milliseconds(40));
    }

    // Every stream keeps crossing: each far end hears new notes on each channel that reaches
    // it, and new clocks.
    void checkStreamsCross(const std::string& when) {
        for (const FarEnd& end : farEnds()) {
            const Heard before = heardIn(end.heard());
            Heard now;
            const bool crossed = eventually([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                now = heardIn(end.heard());
                return now.clocks > before.clocks &&
                       std::all_of(end.channels.begin(), end.channels.end(), [&](int channel) {
                           return now.noteOns.at(channel) > before.noteOns.at(channel);
                       });
            });
            EXPECT_TRUE(crossed) << when << ": " << end.name << " heard no new notes or clock";
        }
    }
    // Pauses the streams, waits until nothing more arrives anywhere, and checks that no far end
    // is left with a note sounding. The streams stay paused.
    void checkNoNoteLeftSounding(const std::string& when) {
        stream->pause();
        std::vector<std::size_t> counts;
        const bool quiet = eventually([&] {
            std::vector<std::size_t> now{waitingOnPlayer()};
            for (const FarEnd& end : farEnds()) {
                now.push_back(end.heard().size());
            }
            const bool same = now == counts && now.front() == 0;
            counts = now;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return same;
        });
        EXPECT_TRUE(quiet) << when << ": MIDI kept arriving after the streams paused";
        for (const FarEnd& end : farEnds()) {
            const Heard heard = heardIn(end.heard());
            EXPECT_TRUE(heard.sounding.empty())
                << when << ": " << end.name
                << " was left with notes sounding:" << soundingNotes(heard);
        }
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
    // The probe joins Hub again after Hub was off.
    void openProbe(std::uint16_t hubPort) {
        probe = std::make_unique<test::SyncProbe>(hubPort, "Probe");
        ASSERT_TRUE(eventually([&] { return probe->joined(); }));
    }
    void checkParticipants(const std::string& when) {
        EXPECT_TRUE(eventually([&] { return desk->connectedParticipants() == 1; }))
            << when << ": Desk lost Hub";
        EXPECT_TRUE(eventually([&] { return stage->connectedParticipants() == 1; }))
            << when << ": Stage lost Hub";
    }

    static constexpr int playerChannel = 0;
    static constexpr int deskChannel = 1;
    static constexpr int stageChannel = 2;

    test::TemporaryFolder folder;
    std::unique_ptr<Peer> desk;
    std::unique_ptr<Peer> stage;
    std::unique_ptr<test::SyncProbe> probe;
    std::mutex playerMutex;
    std::unique_ptr<test::JackPeer> player;
    // Last, so its thread ends before what it plays into goes.
    std::unique_ptr<NoteStream> stream;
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
    ASSERT_TRUE(hub.waitForOutput("vellowayd: control on the session bus")) << hub.output();
    ASSERT_TRUE(eventually([&] { return test::jackPortEndingWith(":Hub in").has_value(); }))
        << hub.output();
    checkParticipants("at the start");
    openProbe(hubPort);

    openPlayer();
    ASSERT_TRUE(test::jackConnect(player->outName(), *test::jackPortEndingWith(":Hub in")));
    ASSERT_TRUE(test::jackConnect(*test::jackPortEndingWith(":Hub out"), player->inName()));
    startStreams();
    checkStreamsCross("at the start");
    checkNoNoteLeftSounding("at the start");
    checkSyncs("at the start");

    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double, std::ratio<60>>(soakMinutes()));
    std::vector<Resources> samples;
    for (int cycle = 1; cycle <= 2 || std::chrono::steady_clock::now() < end; ++cycle) {
        const std::string name = "cycle " + std::to_string(cycle);
        SCOPED_TRACE(name);

        // The JACK server stopped for 3 s while the streams play, then going on.
        stream->resume();
        const pid_t server = jackServer();
        ASSERT_GT(server, 0);
        ::kill(server, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        checkSyncs(name + ", JACK server stopped");
        ::kill(server, SIGCONT);
        checkParticipants(name + ", after the stop");
        checkStreamsCross(name + ", after the stop");
        checkNoNoteLeftSounding(name + ", after the stop");

        // The JACK server killed and started again while Desk and Stage play, the JACK program
        // playing as soon as it is back: the ports and connections come back. The JACK program
        // goes first, with its notes ended, as it does when its server goes away.
        closePlayer();
        stream->resume();
        ASSERT_TRUE(jackScript("stop"));
        checkSyncs(name + ", JACK server gone");
        ASSERT_TRUE(jackScript("start"));
        openPlayer();
        EXPECT_TRUE(eventually([&] { return hubPortsConnected(); }, 30))
            << name << ": " << test::runCommand("jack_lsp -c").output << hub.output();
        checkSyncs(name + ", JACK server back");
        checkParticipants(name + ", after the restart");
        checkStreamsCross(name + ", after the restart");
        checkNoNoteLeftSounding(name + ", after the restart");

        // Stage switched off and on while everyone plays: it leaves with a goodbye and invites
        // Hub again.
        stream->resume();
        stage->switchOn(false);
        EXPECT_TRUE(eventually([&] { return stage->connectedParticipants() == 0; }));
        stage->switchOn(true);
        checkParticipants(name + ", after Stage came back");
        checkSyncs(name + ", Stage switched");
        checkStreamsCross(name + ", after Stage came back");
        checkNoNoteLeftSounding(name + ", after Stage came back");

        // Hub switched off and on while everyone plays: its peers and the probe are told
        // goodbye, Hub invites Desk and Stage invites Hub again, and Hub's ports come back with
        // their connections.
        stream->resume();
        checkSyncs(name + ", before Hub switched");
        probe.reset();
        EXPECT_TRUE(switchHub(false)) << hub.output();
        EXPECT_TRUE(eventually([&] {
            return desk->connectedParticipants() == 0 && stage->connectedParticipants() == 0;
        })) << name
            << ": Hub's peers still see it";
        EXPECT_TRUE(switchHub(true)) << hub.output();
        EXPECT_TRUE(eventually([&] { return hubPortsConnected(); }, 30))
            << name << ": " << test::runCommand("jack_lsp -c").output << hub.output();
        checkParticipants(name + ", after Hub came back");
        openProbe(hubPort);
        checkStreamsCross(name + ", after Hub came back");
        checkNoNoteLeftSounding(name + ", after Hub came back");
        checkSyncs(name + ", Hub back");

        samples.push_back(resourcesOf(hub.pid()));
        std::cout << name << ": threads " << samples.back().threads << ", file descriptors "
                  << samples.back().descriptors << ", resident " << samples.back().residentKiB
                  << " KiB; " << syncsAnswered << " syncs answered, the longest in "
                  << longestSync * 1000 << " ms" << std::endl;
        if (HasFailure()) {
            break;
        }
    }
    stream.reset();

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
