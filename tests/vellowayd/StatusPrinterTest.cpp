#include "StatusPrinter.h"

#include <gtest/gtest.h>

namespace velloway::daemon {
namespace {

// The lines without their leading "HH:MM:SS ".
std::vector<std::string> withoutTimes(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines) {
        texts.push_back(line.substr(9));
    }
    return texts;
}

SessionStatus stage() {
    SessionStatus status;
    status.id = UUID::random();
    status.name = "Stage";
    status.enabled = true;
    status.running = true;
    return status;
}

TEST(StatusPrinter, PrintsNewLogLinesAndChangedSummariesOnce) {
    StatusPrinter printer;
    SessionStatus status = stage();
    status.log.push_back({UUID::random(), WallClock::now(), "Turned on"});
    EXPECT_EQ(
        withoutTimes(printer.statusLines({status})),
        (std::vector<std::string>{"Stage: Turned on", "Stage \u2014 On, waiting for connections"}));
    EXPECT_TRUE(printer.statusLines({status}).empty()) << "nothing new";

    status.log.push_back(
        {UUID::random(), WallClock::now(), "\u201CMac\u201D connected (10.0.0.2)"});
    status.participants.push_back({1, "Mac", "10.0.0.2:5004", std::nullopt, true, std::nullopt});
    EXPECT_EQ(withoutTimes(printer.statusLines({status})),
              (std::vector<std::string>{"Stage: \u201CMac\u201D connected (10.0.0.2)",
                                        "Stage \u2014 1 connection"}));
}

TEST(StatusPrinter, PrintsEachParticipantsFirstLatencyAgainAfterItReturns) {
    StatusPrinter printer;
    SessionStatus status = stage();
    ParticipantStatus mac{1, "Mac", "10.0.0.2:5004", std::nullopt, false, std::nullopt};
    status.participants = {mac};
    printer.statusLines({status});

    status.participants[0].latencyMs = 0.44;
    EXPECT_EQ(withoutTimes(printer.statusLines({status})),
              std::vector<std::string>{"Stage: \u201CMac\u201D latency 0.4 ms"});
    status.participants[0].latencyMs = 7.0;
    EXPECT_TRUE(printer.statusLines({status}).empty()) << "only the first measurement";

    status.participants.clear();
    printer.statusLines({status});
    mac.latencyMs = 2.26;
    status.participants = {mac};
    EXPECT_EQ(withoutTimes(printer.statusLines({status})),
              (std::vector<std::string>{"Stage: \u201CMac\u201D latency 2.3 ms",
                                        "Stage \u2014 1 connection"}));
}

TEST(StatusPrinter, PrintsAProblemWhenItChangesUnlessALogLineJustSaidIt) {
    StatusPrinter printer;
    SessionStatus status = stage();
    printer.statusLines({status});
    status.problem = "Not visible on the network yet.";
    EXPECT_EQ(withoutTimes(printer.statusLines({status})),
              std::vector<std::string>{"Stage: Not visible on the network yet."});
    EXPECT_TRUE(printer.statusLines({status}).empty()) << "unchanged";

    status.problem = "Couldn't advertise this session on the network: Not permitted.";
    status.log.push_back({UUID::random(), WallClock::now(), *status.problem});
    EXPECT_EQ(withoutTimes(printer.statusLines({status})),
              std::vector<std::string>{"Stage: " + *status.problem})
        << "said once, by the log line";

    status.problem.reset();
    EXPECT_TRUE(printer.statusLines({status}).empty());
    status.problem = "Not visible on the network yet.";
    EXPECT_EQ(printer.statusLines({status}).size(), 1u) << "back again";
}

// The log keeps its newest lines only; the printer remembers no more than that, and nothing
// of a session that is gone.
TEST(StatusPrinter, RemembersOnlyTheLogLinesStillShown) {
    StatusPrinter printer;
    SessionStatus status = stage();
    printer.statusLines({status}); // the summary
    for (int line = 0; line < 1000; ++line) {
        status.log.push_back({UUID::random(), WallClock::now(), "line"});
        if (status.log.size() > 3) {
            status.log.erase(status.log.begin());
        }
        EXPECT_EQ(printer.statusLines({status}).size(), 1u);
    }
    EXPECT_EQ(printer.rememberedLogLines(), 3u);
    printer.statusLines({});
    EXPECT_EQ(printer.rememberedLogLines(), 0u);
}

TEST(StatusPrinter, PrintsTheHeadlineWhenItChanges) {
    StatusPrinter printer;
    EXPECT_TRUE(printer.headlineLines("").empty());
    EXPECT_EQ(withoutTimes(printer.headlineLines("Peer connected")),
              std::vector<std::string>{"Peer connected"});
    EXPECT_TRUE(printer.headlineLines("Peer connected").empty());
}

TEST(StatusPrinter, SaysWhenMIDIGoesAndComesBack) {
    const MIDIAvailability jack{.available = true, .system = "JACK", .failure = ""};
    const MIDIAvailability none{
        .available = false, .system = "", .failure = "no JACK server is running"};
    const MIDIAvailability stillNone{
        .available = false, .system = "", .failure = "JACK stopped answering"};
    StatusPrinter printer;
    EXPECT_TRUE(printer.midiLines(jack).empty()) << "nothing to say at the start";
    EXPECT_EQ(withoutTimes(printer.midiLines(none)),
              std::vector<std::string>{
                  "MIDI is unavailable (no JACK server is running). The sessions keep running; "
                  "their MIDI ports come back by themselves when JACK or the ALSA sequencer "
                  "answers."});
    EXPECT_TRUE(printer.midiLines(stillNone).empty()) << "only a change of availability";
    EXPECT_EQ(withoutTimes(printer.midiLines(jack)),
              std::vector<std::string>{"MIDI is available: the sessions' ports are on JACK."});
    EXPECT_TRUE(printer.midiLines(jack).empty());
}

TEST(StatusPrinter, SaysEveryMoveOfThePortsToAnotherSystem) {
    const MIDIAvailability jack{.available = true, .system = "JACK", .failure = ""};
    const MIDIAvailability alsa{.available = true, .system = "the ALSA sequencer", .failure = ""};
    StatusPrinter printer;
    printer.midiLines(jack);
    EXPECT_EQ(withoutTimes(printer.midiLines(alsa)),
              std::vector<std::string>{
                  "MIDI moved to the ALSA sequencer: the sessions' ports are there now."});
    EXPECT_TRUE(printer.midiLines(alsa).empty());
    EXPECT_EQ(withoutTimes(printer.midiLines(jack)),
              std::vector<std::string>{"MIDI moved to JACK: the sessions' ports are there now."});
}

TEST(StatusPrinter, ClockTimeHasTwoDigitFields) {
    const std::string time = StatusPrinter::clockTime(WallClock::now());
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
}

} // namespace
} // namespace velloway::daemon
