#include "ManagerWorld.h"
#include "helpers/ComingAndGoingMIDI.h"
#include "midi/DurableMIDIService.h"
#include "midi/StaleMIDI.h"
#include "midi/UMP.h"
#include "support/FileIO.h"

#include <future>
#include <set>
#include <thread>

namespace velloway {
namespace {

using test::eventually;
using test::ManagerWorld;
using test::PortHolder;
using test::SessionManagerPair;
using test::sessionNamed;
using test::writeSettings;

class SessionManagerTest : public testing::Test {
protected:
    test::TemporaryFolder folder;
};

TEST_F(SessionManagerTest, ConstructionLoadsAndPublishesEverySessionSwitchedOff) {
    writeSettings(folder.path(), {sessionNamed("Stage"), sessionNamed("Desk")});
    ManagerWorld world(folder.path());
    world.create();
    const auto list = world.statuses();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Stage");
    EXPECT_FALSE(list[0].enabled);
    world.onMain([&] {
        EXPECT_EQ(world.manager->overall().get(), StatusColor::red);
        EXPECT_EQ(world.manager->headline().get(), "All sessions are off");
    });
    EXPECT_TRUE(world.midi->sources().empty()) << "ports stay hidden while sessions are off";
}

TEST_F(SessionManagerTest, UniqueIDsAreSavedOnceAndAskedForAgain) {
    writeSettings(folder.path(), {sessionNamed("Stage")});
    std::int32_t sourceID = 0;
    {
        ManagerWorld world(folder.path());
        world.create();
        ASSERT_TRUE(eventually([&] { return world.config().sessions[0].sourceUniqueID != 0; }));
        sourceID = world.config().sessions[0].sourceUniqueID;
        EXPECT_EQ(ConfigStore(folder.path()).load(), world.config()) << "saved";
    }
    ManagerWorld again(folder.path());
    again.create();
    again.onMain([] {});
    again.onEngine([] {});
    again.onMain([] {});
    EXPECT_EQ(again.configPublications, 0) << "the same IDs came back: nothing to save";
    EXPECT_EQ(again.config().sessions[0].sourceUniqueID, sourceID);
}

// A MIDI client gives every session's ports their IDs at once: one write of the settings for
// all of them, not one write of the whole file per session.
TEST_F(SessionManagerTest, NewUniqueIDsOfEverySessionAreSavedInOneWrite) {
    writeSettings(folder.path(), {sessionNamed("Stage"), sessionNamed("Desk"), sessionNamed("Pi")});
    ManagerWorld world(folder.path());
    world.create();
    ASSERT_TRUE(eventually([&] {
        const auto sessions = world.config().sessions;
        return std::all_of(sessions.begin(), sessions.end(),
                           [](const SessionConfig& s) { return s.sourceUniqueID != 0; });
    }));
    world.onEngine([] {});
    world.onMain([] {});
    EXPECT_EQ(world.configPublications, 1);
    EXPECT_EQ(ConfigStore(folder.path()).load(), world.config()) << "saved";
}

TEST_F(SessionManagerTest, SwitchingShowsAtOnceAndTheEngineFollows) {
    const auto stage = sessionNamed("Stage");
    writeSettings(folder.path(), {stage});
    ManagerWorld world(folder.path());
    world.create();
    world.onMain([&] { world.manager->setEnabled(stage.id, true); });
    ASSERT_TRUE(world.waitFor([](const auto& list) { return list[0].running; }));
    EXPECT_EQ(world.midi->sources().size(), 1u) << "ports online while switched on";
    world.onMain([&] {
        world.manager->setEnabled(stage.id, false);
        // Before the engine has acted, the switch already shows.
        const auto& shown = world.manager->statuses().get()[0];
        EXPECT_FALSE(shown.enabled);
        EXPECT_FALSE(shown.running);
        EXPECT_TRUE(shown.participants.empty());
        EXPECT_TRUE(world.manager->enabledSessionIDs().empty());
        EXPECT_FALSE(world.manager->isEnabled(stage.id));
    });
    ASSERT_TRUE(
        world.waitFor([](const auto& list) { return list[0].log.back().text == "Turned off"; }));
    EXPECT_TRUE(world.midi->sources().empty());
}

// Everything published from the switch until the session runs: starting, never failing.
TEST_F(SessionManagerTest, SwitchingOnShowsStartingAndNeverACantStart) {
    const auto stage = sessionNamed("Stage");
    writeSettings(folder.path(), {stage});
    ManagerWorld world(folder.path());
    world.create();
    std::vector<std::string> headlines;
    std::vector<StatusColor> colors;
    std::vector<Subscription> watching;
    world.onMain([&] {
        watching.push_back(world.manager->headline().subscribe(
            [&](const std::string& headline) { headlines.push_back(headline); }));
        watching.push_back(world.manager->overall().subscribe(
            [&](StatusColor color) { colors.push_back(color); }));
        world.manager->setEnabled(stage.id, true);
        const auto& shown = world.manager->statuses().get()[0];
        EXPECT_TRUE(shown.starting);
        EXPECT_EQ(shown.summary(), "Starting\u2026");
        EXPECT_EQ(shown.color(), StatusColor::yellow);
    });
    ASSERT_TRUE(world.waitFor([](const auto& list) { return list[0].running; }));
    world.onMain([&] {
        watching.clear();
        EXPECT_FALSE(world.manager->statuses().get()[0].starting);
        EXPECT_EQ(std::count(headlines.begin(), headlines.end(), "Session can't start"), 0);
        EXPECT_EQ(std::count(colors.begin(), colors.end(), StatusColor::red), 0);
        EXPECT_EQ(colors.back(), StatusColor::green);
    });
}

// The busy port's text names its holder: the other session of a hand-edited file that has
// two on one port, or another process, found through /proc (here the test itself).
TEST_F(SessionManagerTest, ABusyPortNamesItsHolder) {
    const auto stage = sessionNamed("Stage");
    auto desk = sessionNamed("Desk");
    desk.port = stage.port;
    const auto rack = sessionNamed("Rack");
    PortHolder holder(static_cast<std::uint16_t>(rack.port + 1));
    writeSettings(folder.path(), {stage, desk, rack});
    ManagerWorld world(folder.path());
    world.create();
    world.onMain([&] { world.manager->setEnabled(stage.id, true); });
    ASSERT_TRUE(world.waitFor([](const auto& list) { return list[0].running; }));
    world.onMain([&] { world.manager->start({desk.id, rack.id}); });
    ASSERT_TRUE(world.waitFor([](const auto& list) {
        return list[1].problem.has_value() && list[2].problem.has_value();
    }));
    const auto list = world.statuses();
    EXPECT_EQ(list[1].problem, "Port " + std::to_string(stage.port) +
                                   " is in use by this computer's session \u201CStage\u201D. Turn "
                                   "one of them off, or choose another port.");
    std::string program = readWholeFile("/proc/self/comm").value_or("");
    program.pop_back(); // its newline
    EXPECT_EQ(list[2].problem, "Port " + std::to_string(rack.port + 1) + " is in use by " +
                                   program + " (process " + std::to_string(::getpid()) +
                                   "). Quit it, or choose another port.");
}

TEST_F(SessionManagerTest, UnknownIDsChangeNothing) {
    writeSettings(folder.path(), {sessionNamed("Stage")});
    ManagerWorld world(folder.path());
    world.useManualTime();
    world.create();
    const int before = world.statusPublications;
    world.onMain([&] { world.manager->start({UUID::random()}); });
    world.advance(SessionManager::snapshotDelay * 3);
    EXPECT_EQ(world.statusPublications, before);
}

TEST_F(SessionManagerTest, ChangesCloseTogetherMakeOneSnapshot) {
    auto stage = sessionNamed("Stage");
    writeSettings(folder.path(), {stage});
    ManagerWorld world(folder.path());
    world.useManualTime();
    world.create();
    const int before = world.statusPublications;
    world.onMain([&] {
        for (const char* name : {"A", "B", "C"}) {
            stage.name = name;
            world.manager->update(stage);
        }
    });
    world.onEngine([] {}); // the edits reached the engine and asked for snapshots
    EXPECT_EQ(world.statusPublications, before);
    world.advance(SessionManager::snapshotDelay);
    EXPECT_EQ(world.statuses()[0].name, "C");
    world.advance(SessionManager::snapshotDelay * 3);
    EXPECT_EQ(world.statusPublications, before + 1);
}

TEST_F(SessionManagerTest, NetworkChangesRetryOnlyWhenANewPathIsSatisfied) {
    const auto stage = sessionNamed("Stage");
    writeSettings(folder.path(), {stage});
    ManagerWorld world(folder.path());
    world.useManualTime();
    world.create();
    PortHolder holder(stage.port);
    world.onMain([&] { world.manager->setEnabled(stage.id, true); });
    ASSERT_TRUE(
        world.advanceUntil([](const auto& list) { return list[0].problem.has_value(); }, 1));
    ASSERT_TRUE(eventually([&] {
        bool ready = false;
        world.onEngine([&] { ready = world.pathMonitor != nullptr; });
        return ready;
    }));
    const auto report = [&](bool satisfied, std::vector<std::string> names) {
        world.onEngine([&] { world.pathMonitor->handler(NetworkPath{satisfied, names}); });
    };
    report(true, {"eth0"}); // the first report only records the path
    holder.release();
    report(false, {}); // unsatisfied: only recorded
    world.advance(NetworkSession::bindRetryInterval / 2);
    EXPECT_FALSE(world.statuses()[0].running);
    report(true, {"eth0", "wlan0"});
    EXPECT_TRUE(world.advanceUntil([](const auto& list) { return list[0].running; }, 1))
        << "retried at once instead of 30 s later";
}

TEST_F(SessionManagerTest, BrowsedNamesLeaveOutOurOwnAndDenialFollowsTheDaemon) {
    const auto stage = sessionNamed("Stage");
    writeSettings(folder.path(), {stage});
    ManagerWorld world(folder.path());
    world.create();
    world.onMain([&] {
        world.manager->setEnabled(stage.id, true);
        world.manager->startBrowsing();
    });
    ASSERT_TRUE(eventually([&] {
        bool ready = false;
        world.onEngine(
            [&] { ready = world.browser != nullptr && !world.advertiser->requests.empty(); });
        return ready;
    }));
    world.onEngine([&] {
        world.advertiser->requests[0].onResult(std::string("Stage"));
        world.browser->onChange({"Rack", "Stage"});
    });
    ASSERT_TRUE(eventually([&] {
        std::vector<std::string> names;
        world.onMain([&] { names = world.manager->networkSessions().get(); });
        return names == std::vector<std::string>{"Rack"};
    }));
    world.onEngine([&] { world.browser->onError({-50, Bonjour::Failure::Reason::refused, ""}); });
    world.onMain([] {});
    world.onMain([&] { EXPECT_FALSE(world.manager->localNetworkDenied().get()); });
    world.onEngine([&] {
        world.browser->onError({-26, Bonjour::Failure::Reason::daemonUnavailable, ""});
    });
    ASSERT_TRUE(world.deniedBecomes(true));
    world.onEngine([&] { world.browser->onChange({"Rack", "Stage"}); });
    ASSERT_TRUE(world.deniedBecomes(false)) << "names come only from a running daemon";
    world.onMain([&] {
        world.manager->stopBrowsing();
        EXPECT_TRUE(world.manager->networkSessions().get().empty());
    });
}

TEST_F(SessionManagerTest, AdvertisementWithoutTheDaemonSetsTheDenialUntilItReturns) {
    const auto stage = sessionNamed("Stage");
    writeSettings(folder.path(), {stage});
    ManagerWorld world(folder.path());
    world.create();
    world.onMain([&] { world.manager->setEnabled(stage.id, true); });
    ASSERT_TRUE(eventually([&] {
        bool ready = false;
        world.onEngine([&] { ready = !world.advertiser->requests.empty(); });
        return ready;
    }));
    const Bonjour::Failure noDaemon{-26, Bonjour::Failure::Reason::daemonUnavailable,
                                    "Daemon not running"};
    world.onEngine([&] { world.advertiser->requests[0].onResult(noDaemon); });
    ASSERT_TRUE(world.deniedBecomes(true));
    world.onEngine([&] { world.advertiser->requests[0].onResult(std::string("Stage")); });
    ASSERT_TRUE(world.deniedBecomes(false)) << "the daemon is back";
    world.onEngine([&] { world.advertiser->requests[0].onResult(noDaemon); });
    EXPECT_TRUE(world.deniedBecomes(true)) << "and gone again";
}

TEST_F(SessionManagerTest, StopAllTakesEverySessionOffAndHidesItsPorts) {
    const auto stage = sessionNamed("Stage");
    const auto desk = sessionNamed("Desk");
    writeSettings(folder.path(), {stage, desk});
    ManagerWorld world(folder.path());
    world.create();
    world.onMain([&] { world.manager->start({stage.id, desk.id}); });
    ASSERT_TRUE(world.waitFor([](const auto& list) { return list[0].running && list[1].running; }));
    world.onMain([&] { world.manager->stopAll(); });
    EXPECT_TRUE(world.midi->sources().empty());
    EXPECT_TRUE(world.midi->destinations().empty());
    EXPECT_TRUE(world.waitFor([](const auto& list) {
        return !list[0].enabled && !list[1].enabled && list[0].log.back().text == "Turned off";
    }));
}

// MIDI the session's ports dropped is said in its log, with what was dropped since the last
// line, at most once a minute.
TEST_F(SessionManagerTest, DroppedMIDIIsSaidInTheLogAtMostOnceAMinute) {
    const auto stage = sessionNamed("Stage");
    writeSettings(folder.path(), {stage});
    ManagerWorld world(folder.path());
    world.useManualTime();
    world.create();
    world.onMain([&] { world.manager->setEnabled(stage.id, true); });
    ASSERT_TRUE(world.advanceUntil([](const auto& list) { return list[0].running; }, 1));
    const MIDIObjectRef source = world.midi->sources().at(0);
    const auto dropLines = [&] {
        std::vector<std::string> lines;
        const auto statuses = world.statuses();
        for (const LogEntry& entry : statuses.at(0).log) {
            if (entry.text.find("dropped") != std::string::npos) {
                lines.push_back(entry.text);
            }
        }
        return lines;
    };
    const auto linesBecome = [&](std::size_t count) {
        return world.advanceUntil([&](const auto&) { return dropLines().size() == count; },
                                  MIDIPorts::maintenanceInterval + 1);
    };

    world.midi->drop(source, MIDIDropReason::queueFull, 5);
    ASSERT_TRUE(linesBecome(1));
    EXPECT_EQ(dropLines().back(), "5 MIDI messages were dropped because the queue between the "
                                  "session and the MIDI system was full");
    world.midi->drop(source, MIDIDropReason::refused, 1);
    world.advance(30);
    EXPECT_EQ(dropLines().size(), 1u) << "not twice in a minute";
    world.advance(28);
    ASSERT_TRUE(linesBecome(2));
    EXPECT_EQ(dropLines().back(), "1 MIDI message was dropped because the MIDI system refused "
                                  "delivery");
    world.advance(120);
    EXPECT_EQ(dropLines().size(), 2u) << "nothing new dropped, nothing said";
}

// The number of lines in the first session's log that start with `text`.
std::size_t logLinesStartingWith(const std::vector<SessionStatus>& list, const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(list.at(0).log.begin(), list.at(0).log.end(),
                      [&text](const LogEntry& entry) { return entry.text.rfind(text, 0) == 0; }));
}

// While the settings can't be written the edit stays shown, marked as not saved (the published
// problem, one log line), and is saved by itself once writing works again.
TEST_F(SessionManagerTest, AnEditThatCannotBeSavedIsMarkedAndSavedOnceItCanBe) {
    auto stage = sessionNamed("Stage");
    writeSettings(folder.path(), {stage});
    ManagerWorld world(folder.path());
    world.useManualTime();
    world.create();
    const ConfigStore store(folder.path());
    // On the main queue, where the manager saves: a save of its own (the ports' IDs, recorded
    // once they exist) cannot put the file back between the two steps.
    world.onMain([&] {
        std::filesystem::remove(store.url());
        std::filesystem::create_directories(store.url() / "in the way");
    });
    const auto problem = [&] {
        std::optional<std::string> now;
        world.onMain([&] { now = world.manager->saveProblem().get(); });
        return now;
    };

    stage.name = "Stage Left";
    world.onMain([&] { world.manager->update(stage); });
    ASSERT_TRUE(problem().has_value());
    EXPECT_NE(problem()->find("not saved"), std::string::npos) << *problem();
    EXPECT_EQ(world.config().sessions.at(0).name, "Stage Left");
    EXPECT_TRUE(world.advanceUntil(
        [](const auto& list) {
            return logLinesStartingWith(list, "The settings are not saved") == 1;
        },
        1));

    world.advance(SessionManager::saveRetryInterval);
    EXPECT_TRUE(problem().has_value()) << "still failing";
    std::filesystem::remove_all(store.url());
    world.advance(SessionManager::saveRetryInterval);
    EXPECT_FALSE(problem().has_value());
    ASSERT_EQ(store.load().sessions.size(), 1u);
    EXPECT_EQ(store.load().sessions[0].name, "Stage Left");
    EXPECT_TRUE(world.advanceUntil(
        [](const auto& list) {
            return logLinesStartingWith(list, "The settings are not saved") == 1 &&
                   logLinesStartingWith(list, "The settings are saved now") == 1;
        },
        1));
}

TEST_F(SessionManagerPair, MIDIGoesFromOneComputerToTheOther) {
    deskWorld.onMain([&] { EXPECT_EQ(deskWorld.manager->headline().get(), "Peer connected"); });
    Bytes sysex(2000, 0x33);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    play({{0x90, 60, 100}, sysex});
    EXPECT_EQ(heard(2), (std::vector<Bytes>{{0x90, 60, 100}, sysex}));
}

// MIDI that waited in Desk's engine queue through a stall is not played as new on Stage, but
// what ends a sound still is, and Desk's log says what was dropped.
TEST_F(SessionManagerPair, MIDIThatWaitedThroughAnEngineStallIsDroppedButNoteOffsGo) {
    std::promise<void> release;
    deskWorld.manager->queue().post([stalled = release.get_future().share()] { stalled.wait(); });
    play({{0x90, 60, 100}, {0xB0, 64, 127}, {0x80, 60, 0}, {0xB0, 64, 0}, {0x90, 62, 0}});
    std::this_thread::sleep_for(std::chrono::nanoseconds(StaleMIDI::limitNanoseconds) +
                                std::chrono::milliseconds(200));
    release.set_value();
    play({{0x90, 64, 90}});
    EXPECT_EQ(heard(4),
              (std::vector<Bytes>{{0x80, 60, 0}, {0xB0, 64, 0}, {0x90, 62, 0}, {0x90, 64, 90}}));
    EXPECT_TRUE(deskWorld.waitFor([](const auto& list) {
        return logLinesStartingWith(list, "2 MIDI messages were dropped because") == 1;
    })) << "said in Desk's log";
}

// Desk's ports on a MIDI server that goes away under the running manager, as a JACK server that
// dies does: the programs on it could no longer end the notes they hold.
class SessionManagerPairOnAServerThatGoes : public SessionManagerPair {
protected:
    void SetUp() override {
        deskWorld.midi = server.running();
        deskWorld.ports = server.openPorts()();
        SessionManagerPair::SetUp();
    }
    void serverGoesAway() { server.setRunning(false); }

    test::ComingAndGoingMIDI server;
};

TEST_F(SessionManagerPairOnAServerThatGoes, NotesAndPedalsItsProgramsHeldEndAtThePeers) {
    play({{0x90, 60, 100}, {0x91, 64, 90}, {0x90, 62, 80}, {0x80, 62, 0}, {0xB1, 64, 127}});
    ASSERT_EQ(heard(5).size(), 5u);
    serverGoesAway();
    const std::vector<Bytes> all = heard(8);
    ASSERT_EQ(all.size(), 8u) << "a note-off for each note still sounding, then the pedal up";
    EXPECT_EQ((std::set<std::pair<std::uint8_t, std::uint8_t>>{{all[5][0], all[5][1]},
                                                               {all[6][0], all[6][1]}}),
              (std::set<std::pair<std::uint8_t, std::uint8_t>>{{0x80, 60}, {0x81, 64}}));
    EXPECT_EQ(all[7], (Bytes{0xB1, 64, 0}));
}

// The MIDI server starts after the manager and later goes away: the session runs on the network
// throughout, its ports appear when the server does with their unique IDs saved, and the
// published MIDI state follows the server both ways.
TEST_F(SessionManagerTest, PortsFollowAMIDIServerThatStartsLateAndGoesAway) {
    const auto stage = sessionNamed("Stage");
    writeSettings(folder.path(), {stage});
    std::shared_ptr<LocalMIDIService> server;
    const auto service = std::make_shared<DurableMIDIService>(
        "Velloway", [&server](const std::string&) -> MIDIClientResult {
            if (!server) {
                return MIDIClientFailure{"no server is running"};
            }
            return std::static_pointer_cast<MIDIService>(server);
        });
    service->maintain();
    ManagerWorld world(folder.path());
    world.ports = std::make_shared<MIDIPorts>(service, "Velloway");
    world.useManualTime();
    world.create();
    const auto midi = [&] {
        MIDIAvailability now;
        world.onMain([&] { now = world.manager->midi().get(); });
        return now;
    };
    EXPECT_EQ(midi().failure, "no server is running");
    world.onMain([&] { world.manager->setEnabled(stage.id, true); });
    ASSERT_TRUE(world.advanceUntil([](const auto& list) { return list[0].running; }, 1));

    server = std::make_shared<LocalMIDIService>();
    server->addOtherSource("Early bird");
    world.advance(MIDIPorts::maintenanceInterval);
    EXPECT_TRUE(midi().available);
    ASSERT_EQ(server->sources().size(), 2u) << "the session is on: its source is shown";
    const std::int32_t sourceID =
        server->integer(server->sources()[1], MIDIProperty::uniqueID).value();
    EXPECT_EQ(world.config().sessions[0].sourceUniqueID, sourceID);
    EXPECT_EQ(ConfigStore(folder.path()).load(), world.config()) << "saved";

    server->goAway();
    server.reset();
    world.advance(MIDIPorts::maintenanceInterval);
    EXPECT_EQ(midi(), (MIDIAvailability{
                          .available = false, .system = "", .failure = "no server is running"}));
    EXPECT_TRUE(world.statuses()[0].running);
}

} // namespace
} // namespace velloway
