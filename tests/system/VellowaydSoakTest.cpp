// vellowayd under faults for a bounded time: VELLOWAY_SOAK_MINUTES (2 by default, as the test
// command runs it; scripts/soak.sh runs it longer), on each MIDI server its ports can be on: a
// JACK server, and PipeWire's JACK side. It runs inside a private DNS-SD world
// (tests/system/vellowayd-soak.sh sets up the world, the server and a session bus for
// vellowayctl), where its session "Hub" is advertised through the world's avahi-daemon and
// vellowayctl browse has it look for the others. Hub's ports are on the server, where a JACK
// program plays into it and listens to what comes out; it invites one peer ("Desk") and is
// invited by two (the session "Stage" and a probe that times every clock synchronisation). All
// the time, faults included, the JACK program, Desk and Stage each play a stream of notes and
// clock on a channel of their own. Each cycle stops the MIDI server for a while, kills and
// restarts it (pipewire with wireplumber), switches Stage's session off and on, and then Hub's
// own through vellowayctl; then stops avahi-daemon while Hub is switched off and on and
// vellowayd browses, and kills and restarts avahi-daemon; checking that:
// - every synchronisation is answered within 1 s while Hub is on, faults included;
// - no participant is dropped (only while a session it is in is off);
// - the ports come back on the server under the session's name with the connections made to
//   them, as the server's own tool lists them;
// - notes and clock keep crossing both ways, and when the streams pause no note is left
//   sounding at any far end: a note-on may be lost with its note-off, never without it;
// - Hub is advertised under its own name again once avahi-daemon goes on or is back, and
//   browsing answers while the daemon is stopped or gone and finds the others once it is back;
// - the daemon's threads, file descriptors and resident memory stay flat across cycles.
// The figures of each cycle are printed. A cycle starts only while it can end within the time.

#include "helpers/Command.h"
#include "helpers/JackPeer.h"
#include "helpers/JackTools.h"
#include "helpers/ProcessResources.h"
#include "helpers/TemporaryFolder.h"
#include "hosting/ManagerWorld.h"
#include "midi/UMP.h"
#include "system/DNSSDWorld.h"
#include "system/MIDIServerFaults.h"
#include "system/NoteStream.h"
#include "system/SyncProbe.h"
#include "system/Vellowayd.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace velloway {
namespace {

using test::eventually;
using test::Heard;
using test::heardIn;
using test::NoteStream;
using test::Resources;
using test::resourcesOf;

double soakMinutes() {
    const char* given = std::getenv("VELLOWAY_SOAK_MINUTES");
    return given != nullptr ? std::atof(given) : 2.0;
}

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

// A MIDI server the soak runs on, named as its case is.
struct MIDIServerCase {
    std::string name;
    std::function<std::unique_ptr<test::MIDIServerFaults>()> make;
};

class VellowaydSoak : public testing::TestWithParam<MIDIServerCase> {
protected:
    void SetUp() override { ASSERT_TRUE(test::dnssd::insidePrivateNetwork()); }

    static bool switchHub(bool on) {
        return test::runCommand(std::string(VELLOWAYCTL_PROGRAM) + " session " +
                                (on ? "on" : "off") + " Hub 2>&1")
                   .exitCode == 0;
    }
    // What vellowayd sees on the network in a second of browsing, through vellowayctl; none
    // when it did not answer.
    static std::optional<std::set<std::string>> browsedByHub() {
        const auto browse =
            test::runCommand(std::string(VELLOWAYCTL_PROGRAM) + " browse --seconds 1");
        if (browse.exitCode != 0) {
            return std::nullopt;
        }
        const auto names = test::split(browse.output, '\n');
        return std::set<std::string>(names.begin(), names.end());
    }
    // The names avahi-browse sees: Hub's own, not a renamed one, beside the other service.
    static bool hubAdvertised() {
        std::set<std::string> names;
        for (const auto& seen : test::dnssd::browseWithAvahi()) {
            names.insert(seen.name);
        }
        return names == std::set<std::string>{"Elsewhere", "Hub"};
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

    // Whether the JACK program's ports are connected to Hub's both ways, as the server lists
    // them.
    bool hubPortsConnected() const {
        auto connections = server->connections();
        const auto named = [&](const std::string& suffix) {
            std::vector<std::string> found;
            for (const auto& entry : connections) {
                if (entry.first.ends_with(suffix)) {
                    found.push_back(entry.first);
                }
            }
            return found.size() == 1 ? found.front() : std::string();
        };
        const std::string hubIn = named(":Hub in");
        const std::string hubOut = named(":Hub out");
        return !hubIn.empty() && !hubOut.empty() && connections[hubIn].contains("vw-soak:out") &&
               connections["vw-soak:in"].contains(hubOut);
    }
    void checkHubPortsConnected(const std::string& when) {
        EXPECT_TRUE(eventually([&] { return hubPortsConnected(); }, 30))
            << when << ": " << server->listing() << hub->output();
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
                << " was left with notes sounding:" << test::soundingNotes(heard);
        }
    }
    // After a fault: everyone still there, the streams crossing, no note left sounding.
    void checkEverythingGoesOn(const std::string& when) {
        checkParticipants(when);
        checkStreamsCross(when);
        checkNoNoteLeftSounding(when);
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
    void openProbe() {
        probe = std::make_unique<test::SyncProbe>(hubPort, "Probe");
        ASSERT_TRUE(eventually([&] { return probe->joined(); }));
    }
    void checkParticipants(const std::string& when) {
        EXPECT_TRUE(eventually([&] { return desk->connectedParticipants() == 1; }))
            << when << ": Desk lost Hub";
        EXPECT_TRUE(eventually([&] { return stage->connectedParticipants() == 1; }))
            << when << ": Stage lost Hub";
    }
    void checkBrowseAnswers(const std::string& when) {
        EXPECT_TRUE(browsedByHub().has_value()) << when << ": vellowayctl browse failed";
    }
    void checkHubAdvertisedAndBrowsing(const std::string& when) {
        EXPECT_TRUE(eventually([] { return hubAdvertised(); }, 30))
            << when << ": avahi-browse does not see Hub and Elsewhere alone";
        EXPECT_TRUE(eventually([] { return browsedByHub() == std::set<std::string>{"Elsewhere"}; }))
            << when << ": vellowayd does not find Elsewhere";
    }

    // Starts Hub with its peers, the probe, the JACK program patched to Hub's ports, and the
    // streams.
    void startEveryone() {
        hubPort = test::freePortPair();
        auto deskSession = test::sessionNamed("Desk");
        auto stageSession = test::sessionNamed("Stage");
        stageSession.peers.push_back(
            PeerConfig{UUID::random(), "Hub", PeerTarget::address("127.0.0.1", hubPort)});
        const auto hubSettings = folder.path() / "hub.json";
        test::vellowayd::writeSettings(
            hubSettings,
            {test::vellowayd::session(
                "Hub", hubPort, {test::vellowayd::peerOnLoopback("Desk", deskSession.port)})});
        std::filesystem::create_directories(folder.path() / "desk");
        std::filesystem::create_directories(folder.path() / "stage");
        desk = std::make_unique<Peer>(folder.path() / "desk", deskSession);
        hub = std::make_unique<test::BackgroundProcess>(test::vellowayd::command(hubSettings));
        stage = std::make_unique<Peer>(folder.path() / "stage", stageSession);
        ASSERT_TRUE(hub->waitForOutput("vellowayd: control on the session bus")) << hub->output();
        ASSERT_TRUE(eventually([&] { return test::jackPortEndingWith(":Hub in").has_value(); }))
            << hub->output();
        checkParticipants("at the start");
        openProbe();
        elsewhere = test::dnssd::publishService("Elsewhere", test::freePortPair());
        checkHubAdvertisedAndBrowsing("at the start");

        openPlayer();
        ASSERT_TRUE(test::jackConnect(player->outName(), *test::jackPortEndingWith(":Hub in")));
        ASSERT_TRUE(test::jackConnect(*test::jackPortEndingWith(":Hub out"), player->inName()));
        startStreams();
        checkStreamsCross("at the start");
        checkNoNoteLeftSounding("at the start");
        checkSyncs("at the start");
    }

    // The MIDI server stopped for 3 s while the streams play, then going on.
    void stopTheMIDIServer(const std::string& cycle) {
        const std::string when = cycle + ", " + server->name() + " stopped";
        stream->resume();
        const pid_t process = server->process();
        ASSERT_GT(process, 0) << when;
        ::kill(process, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        checkSyncs(when);
        ::kill(process, SIGCONT);
        checkEverythingGoesOn(when);
    }

    // The MIDI server killed and started again while Desk and Stage play, the JACK program
    // playing as soon as it is back: the ports and connections come back. The JACK program
    // goes first, with its notes ended, as it does when its server goes away.
    void restartTheMIDIServer(const std::string& cycle) {
        const std::string when = cycle + ", " + server->name() + " restarted";
        closePlayer();
        stream->resume();
        ASSERT_TRUE(server->restart()) << when;
        checkSyncs(when);
        openPlayer();
        checkHubPortsConnected(when);
        checkSyncs(when);
        checkEverythingGoesOn(when);
    }

    // Stage switched off and on while everyone plays: it leaves with a goodbye and invites Hub
    // again.
    void switchStageOffAndOn(const std::string& cycle) {
        const std::string when = cycle + ", Stage switched off and on";
        stream->resume();
        stage->switchOn(false);
        EXPECT_TRUE(eventually([&] { return stage->connectedParticipants() == 0; })) << when;
        stage->switchOn(true);
        checkSyncs(when);
        checkEverythingGoesOn(when);
    }

    // Hub switched off and on while everyone plays: its peers and the probe are told goodbye,
    // Hub invites Desk and Stage invites Hub again, and Hub's ports come back with their
    // connections.
    void switchHubOffAndOn(const std::string& when) {
        stream->resume();
        checkSyncs(when + ", before");
        probe.reset();
        EXPECT_TRUE(switchHub(false)) << when << ": " << hub->output();
        EXPECT_TRUE(eventually([&] {
            return desk->connectedParticipants() == 0 && stage->connectedParticipants() == 0;
        })) << when
            << ": Hub's peers still see it";
        EXPECT_TRUE(switchHub(true)) << when << ": " << hub->output();
        checkHubPortsConnected(when);
        openProbe();
        checkEverythingGoesOn(when);
        checkSyncs(when);
    }

    // avahi-daemon stopped while vellowayd browses and Hub is switched off and on: every call to
    // the daemon waits, the sessions must not. Once the daemon goes on, Hub is advertised under
    // its own name.
    void stopAvahi(const std::string& cycle) {
        const std::string when = cycle + ", avahi-daemon stopped";
        {
            const test::dnssd::StoppedAvahiDaemon daemon;
            ASSERT_TRUE(daemon.stopped()) << when;
            checkBrowseAnswers(when);
            switchHubOffAndOn(when);
        }
        checkHubAdvertisedAndBrowsing(cycle + ", avahi-daemon going on");
    }

    // avahi-daemon killed and started again while everyone plays: the sessions go on without
    // it, and Hub is advertised again once it is back. The other service is published again,
    // as its avahi-publish ends with the daemon.
    void restartAvahi(const std::string& cycle) {
        const std::string when = cycle + ", avahi-daemon restarted";
        stream->resume();
        elsewhere.reset();
        ASSERT_TRUE(test::dnssd::serviceScript("daemon-stop")) << when;
        checkBrowseAnswers(when);
        checkSyncs(when);
        ASSERT_TRUE(test::dnssd::serviceScript("daemon-start")) << when;
        elsewhere = test::dnssd::publishService("Elsewhere", test::freePortPair());
        checkHubAdvertisedAndBrowsing(when);
        checkSyncs(when);
        checkEverythingGoesOn(when);
    }

    static constexpr int playerChannel = 0;
    static constexpr int deskChannel = 1;
    static constexpr int stageChannel = 2;

    std::unique_ptr<test::MIDIServerFaults> server = GetParam().make();
    test::TemporaryFolder folder;
    std::uint16_t hubPort = 0;
    std::unique_ptr<Peer> desk;
    std::unique_ptr<Peer> stage;
    std::unique_ptr<test::BackgroundProcess> hub;
    std::unique_ptr<test::SyncProbe> probe;
    std::unique_ptr<test::BackgroundProcess> elsewhere; // another service, found by browsing
    std::mutex playerMutex;
    std::unique_ptr<test::JackPeer> player;
    // Last, so its thread ends before what it plays into goes.
    std::unique_ptr<NoteStream> stream;
    double longestSync = 0;
    int syncsAnswered = 0;
};

TEST_P(VellowaydSoak, KeepsItsSessionsPortsAndResourcesThroughServerFaults) {
    startEveryone();
    if (HasFatalFailure()) {
        return;
    }

    using Clock = std::chrono::steady_clock;
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double, std::ratio<60>>(soakMinutes()));
    Clock::duration longestCycle{};
    std::vector<Resources> samples;
    for (int cycle = 1; cycle <= 2 || Clock::now() + longestCycle < end; ++cycle) {
        const std::string name = "cycle " + std::to_string(cycle);
        SCOPED_TRACE(name);
        const auto started = Clock::now();
        stopTheMIDIServer(name);
        restartTheMIDIServer(name);
        switchStageOffAndOn(name);
        switchHubOffAndOn(name + ", Hub switched off and on");
        stopAvahi(name);
        restartAvahi(name);
        longestCycle = std::max(longestCycle, Clock::now() - started);

        samples.push_back(resourcesOf(hub->pid()));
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
    EXPECT_EQ(hub->stopWithin(test::vellowayd::shutdownBound), 0) << hub->output();
}

INSTANTIATE_TEST_SUITE_P(OnEachMIDIServer, VellowaydSoak,
                         testing::Values(MIDIServerCase{"JACK", test::jackServerFaults},
                                         MIDIServerCase{"PipeWire", test::pipeWireFaults}),
                         [](const testing::TestParamInfo<MIDIServerCase>& serverCase) {
                             return serverCase.param.name;
                         });

} // namespace
} // namespace velloway
