// The journal a sender keeps for one participant, and what it is for: a receiver that loses
// packets and repairs from the journals of the packets it does get ends up with what was
// played, note for note and controller for controller.

#include "protocol/SentState.h"

#include "helpers/Hex.h"
#include "helpers/JournalVectors.h"
#include "helpers/Performance.h"
#include "protocol/ReceivedState.h"

#include <gtest/gtest.h>
#include <random>

namespace velloway::test {
namespace {

// The journal for packet 3.
std::optional<std::string> journalText(const SentState& sent) {
    const auto journal = sent.journal(3);
    return journal ? std::optional(toHex(journal->encode())) : std::nullopt;
}

std::string readable(const char* text) {
    return toHex(JournalCase{"", text, {}}.bytes());
}

TEST(SentState, DescribesWhatChangedSinceTheCheckpoint) {
    SentState sent(1);
    EXPECT_EQ(journalText(sent), std::nullopt) << "nothing sent, nothing to repair";
    sent.record(hex("903C64"), 1);
    sent.record(hex("903E50"), 1);
    sent.record(hex("B00720"), 2);
    sent.record(hex("803E00"), 2);
    // Channel 1: controller 7 at 32; note 60 on at 100 (may sound late), note 62 off. What
    // packet 2 carried has its S bit clear, and so has everything holding it.
    EXPECT_EQ(journalText(sent), readable("20 0001 | 00 0B 48 | 00 07 20 | 01 77 BC E4 02"));

    sent.acknowledge(1); // packet 1 arrived: only packet 2's changes remain
    EXPECT_EQ(journalText(sent), readable("20 0002 | 00 09 48 | 00 07 20 | 00 77 02"));
    sent.acknowledge(2);
    EXPECT_EQ(journalText(sent), std::nullopt);
    sent.acknowledge(0); // late feedback never moves the checkpoint back
    EXPECT_EQ(sent.checkpoint(), 3);
}

// Without feedback the journal still covers the recent packets, and stays small.
TEST(SentState, MovesTheCheckpointOnByItselfWhenNothingIsConfirmed) {
    SentState sent(65000);
    sent.record(hex("C105"), 65000);
    std::uint16_t sequence = 65000;
    for (int packet = 1; packet <= 1000; ++packet) {
        ++sequence; // wraps past 65535
        sent.record({0xB0, static_cast<std::uint8_t>(packet % 100), 0x40}, sequence);
    }
    const auto behind = static_cast<std::uint16_t>(sequence - sent.checkpoint());
    EXPECT_GE(behind, SentState::maxHistoryPackets / 2);
    EXPECT_LE(behind, SentState::maxHistoryPackets);
    const auto journal = sent.journal(static_cast<std::uint16_t>(sequence + 1));
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->channels.size(), 1u) << "the program change on channel 2 is forgotten";
    EXPECT_EQ(journal->channels[0].channel, 0);
    const auto& logs = journal->channels[0].controllers->logs;
    EXPECT_EQ(logs.size(), 94u)
        << "one value each, but for data entry, increment, decrement and the parameter "
           "selection (6, 38, 96 to 99), which go to chapter M";
    EXPECT_TRUE(journal->channels[0].parameters);
}

// A journal larger than the room beside a list describes fewer packets, as many as fit; when not
// even the last packet's changes fit, it is left out and the next one starts afresh.
TEST(SentState, ATooLargeJournalStartsLaterUntilItFits) {
    SentState sent(0);
    for (std::uint16_t packet = 0; packet < 4; ++packet) {
        for (int channel = 0; channel < 16; ++channel) {
            for (int number = 0; number < 8; ++number) {
                sent.record({static_cast<std::uint8_t>(0xB0 | channel),
                             static_cast<std::uint8_t>(packet * 8 + number + 1), 0x40},
                            packet);
            }
        }
    }
    EXPECT_GT(sent.encodedJournal(4).size(), 700u);
    Bytes journal = hex("AA");
    const std::size_t written = sent.journalWithin(journal, 4, 0, 700);
    EXPECT_EQ(journal.size(), written + 1) << "appended to what the buffer held";
    EXPECT_EQ(journal.front(), 0xAA);
    journal.erase(journal.begin());
    EXPECT_LE(journal.size(), 700u);
    EXPECT_EQ(sent.checkpoint(), 2) << "half the packets described";
    const auto read = RecoveryJournal::parse(journal);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->checkpoint, 2);
    EXPECT_EQ(read->channels.at(0).controllers->logs.size(), 16u) << "packets 2 and 3";

    Bytes none;
    EXPECT_EQ(sent.journalWithin(none, 4, 0, 100), 0u);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(sent.checkpoint(), 4);
}

// A channel journal says its length in 10 bits: one that would be longer describes fewer
// packets, however much room the datagram has.
TEST(SentState, AChannelJournalTooLongForItsLengthStartsLater) {
    SentState sent(0);
    for (int note = 0; note < 128; ++note) {
        sent.record({0x90, static_cast<std::uint8_t>(note), 0x40}, 0);
        sent.record({0xA0, static_cast<std::uint8_t>(note), 0x20}, 1);
    }
    for (int controller = 0; controller < 120; ++controller) {
        sent.record({0xB0, static_cast<std::uint8_t>(controller), 0x01}, 2);
    }
    for (int parameter = 0; parameter < 80; ++parameter) {
        sent.record({0xB0, 99, 0x01}, 3); // non-registered parameter 1/parameter
        sent.record({0xB0, 98, static_cast<std::uint8_t>(parameter)}, 3);
        sent.record({0xB0, 6, 0x10}, 3);
    }
    const std::size_t whole = sent.journalWrittenAfresh(4).size();
    ASSERT_GT(whole, 3 + 1023u) << "one channel's journal over what its length can say";
    ASSERT_LT(whole, 1400u);

    Bytes journal;
    const std::size_t written = sent.journalWithin(journal, 4, 0, 1400);
    EXPECT_LE(written, 3 + 1023u);
    EXPECT_GT(sent.checkpoint(), 0);
    const auto read = RecoveryJournal::parse(journal);
    ASSERT_TRUE(read) << toHex(journal);
    EXPECT_EQ(read->encode(), journal);
}

// What the journal says of messages that do more than set a value, and of note-ons too old to
// sound late. Each row records its messages in packet 1 (at time 0) and reads the journal for
// `packet` at `now`.
// A System Exclusive message one byte over what chapter X holds.
const std::string largeExclusive =
    "F0" + std::string(2 * SentSystemState::exclusiveBudget - 2, '0') + "7DF7";

TEST(SentState, JournalsWhatEachMessageDoes) {
    struct Row {
        const char* name;
        std::vector<const char*> messages;
        std::uint16_t packet;
        double now;
        const char* journal;
    };
    const std::vector<Row> rows{
        {"All Notes Off counts itself and turns the notes it ended into note-offs",
         {"903C64", "B07B00"},
         3,
         0,
         "A0 0001 | 80 09 48 | 80 FB 81 | 80 77 08"},
        {"Reset All Controllers counts itself, leaves out what it reset and selects the null "
         "parameters",
         {"E07F7F", "B0407F", "B07900"},
         3,
         0,
         "A0 0001 | 80 10 60 | 81 F9 81 C0 C2 | A0 08 FF FF 00 FF 7F 00"},
        {"a pedal's value goes with how often it toggled",
         {"B0407F", "B04000", "B04050"},
         3,
         0,
         "A0 0001 | 80 08 40 | 81 C0 50 C0 C3"},
        {"the program carries the bank in force at it, not a later one",
         {"B00003", "C007", "B00004"},
         3,
         0,
         "A0 0001 | 80 09 C0 | 87 83 00 | 80 80 04"},
        {"parameters go to chapter M in the order they were selected, the one selected now last",
         {"B06500", "B06401", "B00640", "B06000"},
         3,
         0,
         "A0 0001 | 80 0E 20 | A0 0B 80 00 00 81 00 A0 40 00 01"},
        {"a System Reset counts itself and clears what came before it",
         {"903C64", "FF", "FA"},
         3,
         0,
         "40 0001 | 50 07 C0 81 50 00 00"},
        {"a Tune Request counts itself and a Song Select keeps the song, in chapter D",
         {"F6", "F305", "F6", "F307"},
         3,
         0,
         "C0 0001 | C0 05 B0 82 87"},
        {"Active Sense counts itself in chapter V", {"FE", "FE"}, 3, 0, "C0 0001 | A0 03 82"},
        {"the Active Sense count outlives a System Reset",
         {"FE", "FF"},
         3,
         0,
         "40 0001 | 70 08 C0 81 81 10 00 00"},
        {"a whole quarter frame sequence is the complete position, the run after it partial",
         {"F100", "F111", "F122", "F133", "F144", "F155", "F166", "F177", "F102", "F113"},
         3,
         0,
         "C0 0001 | 88 0B F1 01 23 45 67 23 00 00 00"},
        {"a Full Frame is the complete position in its own format",
         {"F100", "F07F00010121020304F7"},
         3,
         0,
         "C0 0001 | 88 07 C0 21 02 03 04"},
        {"quarter frames backward from type 7 are a run going down",
         {"F07F00010121020304F7", "F171", "F162"},
         3,
         0,
         "C0 0001 | 88 0B EE 21 02 03 04 00 00 00 21"},
        {"a quarter frame out of sequence makes the position complete",
         {"F100", "F111", "F155"},
         3,
         0,
         "C0 0001 | 88 07 D5 01 00 05 00"},
        {"System Exclusive commands go to chapter X, counted by TCOUNT; a Full Frame to chapter F",
         {"F07D01F7", "F07F7F010121020304F7", "F07D0203F7"},
         3,
         0,
         "C0 0001 | 8C 10 C0 21 02 03 04 CC 02 7D 01 F7 7D 02 03 F7"},
        {"a System Exclusive over the budget leaves chapter X, and those before it with it",
         {"F07D01F7", largeExclusive.c_str(), "F07D02F7"},
         3,
         0,
         "C0 0001 | 84 07 CC 03 7D 02 F7"},
        {"a note-on within the late limit may still sound",
         {"903C64"},
         2,
         SentState::lateNoteOnLimit / 2,
         "20 0001 | 00 07 08 | 01 F0 3C E4"},
        {"a note-on older than the late limit may not",
         {"903C64"},
         2,
         SentState::lateNoteOnLimit * 2,
         "20 0001 | 00 07 08 | 01 F0 3C 64"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SentState sent(1);
        for (const char* message : row.messages) {
            sent.record(hex(message), 1, 0);
        }
        const auto journal = sent.journal(row.packet, row.now);
        ASSERT_TRUE(journal);
        EXPECT_EQ(toHex(journal->encode()), readable(row.journal));
    }
}

// 127 note logs and no note-off: LOW above HIGH, but not the pair that means 128 logs.
TEST(SentState, ChapterXKeepsTheNewestSystemExclusivesWithinItsBudget) {
    SentState sent(1);
    std::vector<Bytes> recorded;
    for (std::uint8_t index = 0; index < 5; ++index) {
        recorded.push_back(Bytes(100, index));
        recorded.back().front() = 0xF0;
        recorded.back().back() = 0xF7;
        sent.record(recorded.back(), 1, 0);
    }
    const auto journal = sent.journal(3);
    ASSERT_TRUE(journal && journal->system);
    const auto system = JournalChapters::readSystem(*journal->system);
    ASSERT_TRUE(system && system->exclusives);
    EXPECT_EQ(system->exclusives->total, 5) << "every command counts, journaled or not";
    const std::vector<std::optional<Bytes>> newest{recorded[3], recorded[4]};
    EXPECT_EQ(system->exclusives->commands, newest) << "two fit in the budget, the newest";
}

TEST(SentState, SystemExclusivesBeforeAMovedCheckpointLeaveChapterX) {
    SentState sent(0);
    std::vector<Bytes> recorded;
    for (std::uint16_t packet : {0, 2}) {
        recorded.push_back(Bytes(120, static_cast<std::uint8_t>(packet)));
        recorded.back().front() = 0xF0;
        recorded.back().back() = 0xF7;
        sent.record(recorded.back(), packet);
    }
    EXPECT_GT(sent.encodedJournal(4).size(), 200u);
    Bytes journal;
    EXPECT_LE(sent.journalWithin(journal, 4, 0, 200), 200u);
    EXPECT_EQ(sent.checkpoint(), 2);
    const auto read = RecoveryJournal::parse(journal);
    ASSERT_TRUE(read && read->system);
    const auto system = JournalChapters::readSystem(*read->system);
    ASSERT_TRUE(system && system->exclusives);
    EXPECT_EQ(system->exclusives->total, 2);
    EXPECT_EQ(system->exclusives->commands, std::vector<std::optional<Bytes>>{recorded[1]});
}

TEST(SentState, NoOffBitsBesides127LogsReadBack) {
    SentState sent(1);
    for (int note = 0; note < 127; ++note) {
        sent.record({0x90, static_cast<std::uint8_t>(note), 0x40}, 1);
    }
    const auto journal = sent.journal(3);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->channels.at(0).notes->logs.size(), 127u);
    EXPECT_TRUE(journal->channels.at(0).notes->offBits.empty());
}

// A sender of clock alone moves its checkpoint on just the same.
TEST(SentState, ClockAloneMovesTheCheckpointOn) {
    SentState sent(0);
    sent.record(hex("903C64"), 0);
    std::uint16_t sequence = 0;
    for (int packet = 1; packet <= 1000; ++packet) {
        sent.record(hex("F8"), ++sequence);
    }
    EXPECT_LE(static_cast<std::uint16_t>(sequence - sent.checkpoint()),
              SentState::maxHistoryPackets);
}

TEST(SentState, ProgramCarriesTheBankAndWheelAndPressuresTheirValues) {
    SentState sent(65535);
    sent.record(hex("B10002"), 65535);
    sent.record(hex("B12003"), 0); // the sequence wraps
    sent.record(hex("C109"), 0);
    sent.record(hex("E10040"), 0);
    sent.record(hex("D130"), 0);
    sent.record(hex("A13C20"), 0);
    const auto journal = sent.journal(1);
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->channels.size(), 1u);
    const auto& channel = journal->channels[0];
    EXPECT_EQ(channel.channel, 1);
    EXPECT_EQ(channel.program, (RecoveryJournal::Program{false, 9, true, 2, false, 3}));
    EXPECT_EQ(channel.pitchWheel->value(), 0x2000);
    EXPECT_EQ(channel.channelPressure->pressure, 0x30);
    EXPECT_EQ(channel.polyPressure->logs.at(0).pressure, 0x20);
    EXPECT_EQ(RecoveryJournal::parse(journal->encode()), journal);
}

// The sender keeps the channels' journals encoded and changes them a few bytes at a time: every
// journal must be the one written from the values alone by a sender given the same history.
// Each packet plays a few messages of every kind (mode commands, pedals, parameters and the
// sequencer among them) while time moves on, so note-ons grow too old to sound late, and
// feedback comes at uneven intervals; now and then a message of a packet is recorded before
// its journal is written or after a later packet's, or a journal is cut to fit a small room.
// Many messages a packet on few notes change the same elements again within a packet, after
// the image took the channel afresh too.
struct KeptCase {
    const char* name;
    int channels;
    int lowNote;
    int highNote;
    int messagesPerPacket; // at most
    std::uint16_t first;   // the first packet's sequence number
    std::size_t room;      // for the journal, when it is cut to fit
    std::uint32_t seed;
};

class AJournalFromWhatWasKept : public ::testing::TestWithParam<KeptCase> {};

TEST_P(AJournalFromWhatWasKept, IsTheJournalWrittenAfresh) {
    const KeptCase& param = GetParam();
    struct Event {
        std::optional<Bytes> message; // else an acknowledgement
        std::uint16_t sequence;
        double at;
    };
    std::mt19937 random(param.seed);
    const auto pick = [&](int low, int high) {
        return static_cast<std::uint8_t>(std::uniform_int_distribution(low, high)(random));
    };
    const auto message = [&]() -> Bytes {
        const auto channel = pick(0, param.channels - 1);
        const auto note = [&] { return pick(param.lowNote, param.highNote); };
        switch (pick(0, 9)) {
        case 0:
        case 1:
            return {static_cast<std::uint8_t>(0x90 | channel), note(), pick(0, 127)};
        case 2:
            return {static_cast<std::uint8_t>(0x80 | channel), note(), 0};
        case 3: {
            const std::uint8_t controllers[] = {1,  6,   7,   38,  64,  66,  96,  98,
                                                99, 100, 101, 120, 121, 123, 126, 127};
            return {static_cast<std::uint8_t>(0xB0 | channel),
                    pick(0, 3) == 0 ? pick(0, 127) : controllers[pick(0, 15)], pick(0, 127)};
        }
        case 4:
            return {static_cast<std::uint8_t>(0xC0 | channel), pick(0, 127)};
        case 5:
            return {static_cast<std::uint8_t>(0xE0 | channel), pick(0, 127), pick(0, 127)};
        case 6:
            return {static_cast<std::uint8_t>(0xD0 | channel), pick(0, 127)};
        case 7:
            return {static_cast<std::uint8_t>(0xA0 | channel), note(), pick(0, 127)};
        case 8: {
            const std::uint8_t system[] = {0xF8, 0xF8, 0xFA, 0xFB, 0xFC};
            return {system[pick(0, 4)]};
        }
        default:
            return pick(0, 40) == 0 ? Bytes{0xFF} : Bytes{0xF2, pick(0, 127), pick(0, 3)};
        }
    };
    SentState sent(param.first);
    std::vector<Event> history;
    const auto play = [&](std::uint16_t packet, double at) {
        history.push_back({message(), packet, at});
        sent.record(*history.back().message, packet, at);
    };
    const auto afresh = [&](std::uint16_t packet, double at) {
        SentState fresh(param.first);
        for (const Event& event : history) {
            if (event.message) {
                fresh.record(*event.message, event.sequence, event.at);
            } else {
                fresh.acknowledge(event.sequence);
            }
        }
        return toHex(fresh.journalWrittenAfresh(packet, at));
    };
    double now = 0;
    for (int index = 0; index < 600; ++index) {
        const auto packet = static_cast<std::uint16_t>(param.first + index);
        now += pick(0, 6) * 0.02;
        if (pick(0, 15) == 0) {
            play(packet, now); // before its journal
        }
        if (param.room != 0 && pick(0, 3) == 0) {
            Bytes datagram{0xAA};
            sent.journalWithin(datagram, packet, now, param.room);
            history.push_back(
                {std::nullopt, static_cast<std::uint16_t>(sent.checkpoint() - 1), now});
            ASSERT_EQ(toHex(ByteView(datagram).subspan(1)), afresh(packet, now))
                << "packet " << packet << " cut to fit";
        }
        ASSERT_EQ(toHex(sent.encodedJournal(packet, now)), afresh(packet, now))
            << "packet " << packet;
        for (int count = pick(0, param.messagesPerPacket); count > 0; --count) {
            play(packet, now);
        }
        if (pick(0, 30) == 0) {
            play(static_cast<std::uint16_t>(packet - 1), now); // out of order
        }
        if (pick(0, 7) == 0) {
            const auto confirmed = static_cast<std::uint16_t>(packet - pick(0, 4));
            history.push_back({std::nullopt, confirmed, now});
            sent.acknowledge(confirmed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SentState, AJournalFromWhatWasKept,
    ::testing::Values(KeptCase{"FourChannels", 4, 40, 60, 3, 100, 0, 11},
                      KeptCase{"SixteenChannelsEveryNotePastTheWrap", 16, 0, 127, 3, 65300, 0, 12},
                      KeptCase{"OneChannelManyNotes", 1, 0, 127, 3, 100, 0, 13},
                      KeptCase{"CutToFit", 8, 20, 100, 3, 100, 90, 14},
                      KeptCase{"TheSameFewNotesOftenInOnePacket", 2, 60, 63, 12, 100, 0, 15}),
    [](const auto& test) { return std::string(test.param.name); });

struct LossyRun {
    MIDIState played;   // what the sender played
    MIDIState received; // what the receiver heard, repairs included
};

// Sends a performance of `packets` packets through `loss`, each packet with the journal of
// what came before it when `journals` is on; the receiver reports every 10 packets it gets,
// and after the last note the sender sends journal-only guard packets while it has a journal.
LossyRun playThrough(Loss loss, bool journals, int packets, std::uint32_t seed) {
    Performance performance(seed);
    SentState sent(0);
    LossyRun run;
    ReceivedState receiver;
    std::uint16_t sequence = 0;
    std::optional<std::uint16_t> lastReceived;
    int sinceFeedback = 0;
    const auto send = [&](const std::vector<Bytes>& messages) {
        const auto journal = journals ? sent.journal(sequence) : std::nullopt;
        for (const Bytes& message : messages) {
            sent.record(message, sequence);
            run.played.observe(message);
        }
        if (!loss.drops()) {
            const bool afterLoss =
                lastReceived && sequence != static_cast<std::uint16_t>(*lastReceived + 1);
            for (const Bytes& repair :
                 afterLoss&& journal ? receiver.recover(*journal) : std::vector<Bytes>{}) {
                run.received.observe(repair);
            }
            for (const Bytes& message : messages) {
                receiver.observe(message);
                run.received.observe(message);
            }
            lastReceived = sequence;
            if (++sinceFeedback == 10) {
                sent.acknowledge(*lastReceived);
                sinceFeedback = 0;
            }
        }
        ++sequence;
    };
    for (int index = 0; index < packets; ++index) {
        send(performance.nextPacket());
    }
    send(performance.silence());
    for (int guard = 0; journals && guard < 50 && sent.journal(sequence); ++guard) {
        send({});
        if (lastReceived) {
            sent.acknowledge(*lastReceived);
        }
    }
    return run;
}

struct LossCase {
    const char* name;
    double rate;
    int burst;
};

TEST(SentState, JournalsLeaveNoNoteHangingAndNoControllerWrongThroughLoss) {
    const std::vector<LossCase> cases{{"5 %", 0.05, 1}, {"20 %", 0.2, 1}, {"bursts of 4", 0.05, 4}};
    for (const LossCase& loss : cases) {
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(std::string(loss.name) + ", seed " + std::to_string(seed));
            const LossyRun run = playThrough(Loss(seed, loss.rate, loss.burst), true, 400, seed);
            EXPECT_EQ(run.received.differencesFrom(run.played), 0);
        }
    }
}

TEST(SentState, WithoutJournalsTheSameLossLeavesTheReceiverWrong) {
    int wrong = 0;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const LossyRun run = playThrough(Loss(seed, 0.2, 1), false, 400, seed);
        wrong += run.received.differencesFrom(run.played) == 0 ? 0 : 1;
    }
    EXPECT_EQ(wrong, 20) << "every lossy run ends wrong without journals";
}

} // namespace
} // namespace velloway::test
