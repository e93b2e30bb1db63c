// The recovery journal read and written byte for byte: each chapter as the journal carries it
// (hex, with what it says), and journals that are malformed in the ways a peer could get
// wrong.

#include "protocol/RecoveryJournal.h"

#include "support/Hex.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace velloway::test {
namespace {

using J = RecoveryJournal;

J::Channel channel(std::uint8_t number) {
    J::Channel made;
    made.channel = number;
    return made;
}

J journalOf(std::uint16_t checkpoint, std::vector<J::Channel> channels) {
    J made;
    made.checkpoint = checkpoint;
    made.channels = std::move(channels);
    return made;
}

struct Row {
    const char* name;
    std::string bytes; // header | channel journal header, table of contents | chapters
    J journal;
};

std::vector<Row> rows() {
    std::vector<Row> table;
    {
        auto c = channel(0);
        c.program = J::Program{false, 5, true, 1, false, 0};
        table.push_back({"program 5 of bank 1/0, channel 1", "20 0010 | 00 06 80 | 05 81 00",
                         journalOf(0x10, {c})});
    }
    {
        auto c = channel(2);
        c.controllers = J::Controllers{false, {{false, 7, false, 100}, {true, 64, false, 127}}};
        table.push_back({"volume 100 and sustain on (its log flagged S), channel 3",
                         "20 0102 | 10 08 40 | 01 07 64 C0 7F", journalOf(0x102, {c})});
    }
    {
        auto c = channel(15);
        c.pitchWheel = J::PitchWheel{false, 0x00, false, 0x40};
        table.push_back({"pitch wheel at its centre, 0x2000, channel 16",
                         "20 FFFF | 78 05 10 | 00 40", journalOf(0xFFFF, {c})});
    }
    {
        auto c = channel(0);
        // Note 60 on at 100 (may still sound), note 62 off: notes 56-63 in one byte.
        c.notes = J::Notes{false, {{false, 60, true, 100}}, 7, 7, {0x02}};
        table.push_back(
            {"note 60 on, note 62 off", "20 0001 | 00 08 08 | 01 77 3C E4 02", journalOf(1, {c})});
    }
    {
        auto c = channel(0);
        c.notes = J::Notes{true, {}, 0, 15, Bytes(16, 0xFF)};
        table.push_back({"every note off, no note logs",
                         "20 0001 | 00 15 08 | 80 0F FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
                         "FF FF",
                         journalOf(1, {c})});
    }
    {
        auto c = channel(1);
        c.channelPressure = J::ChannelPressure{false, 0x45};
        c.polyPressure = J::PolyPressure{false, {{false, 60, false, 50}}};
        table.push_back({"channel pressure 69 and note 60 at 50, channel 2",
                         "20 0001 | 08 07 03 | 45 00 3C 32", journalOf(1, {c})});
    }
    {
        auto first = channel(0);
        first.program = J::Program{false, 1, false, 0, false, 0};
        auto second = channel(9);
        second.channelPressure = J::ChannelPressure{true, 0};
        J made = journalOf(7, {first, second});
        made.singlePacketLoss = true;
        table.push_back({"two channels, single-packet loss",
                         "A1 0007 | 00 06 80 | 01 00 00 | 48 04 02 | 80", made});
    }
    {
        auto c = channel(0);
        c.parameters = hex("00 04 01 02"); // kept whole, by its own length
        c.noteExtras = hex("00 3C 01");
        c.pitchWheel = J::PitchWheel{false, 1, false, 2};
        table.push_back({"parameter and note-extra chapters skipped by their lengths",
                         "20 0001 | 00 0C 34 | 00 04 01 02 | 01 02 | 00 3C 01", journalOf(1, {c})});
    }
    {
        J made = journalOf(3, {});
        made.system = hex("00 05 AA BB CC");
        table.push_back({"a system journal only", "40 0003 | 00 05 AA BB CC", made});
    }
    {
        auto c = channel(0);
        J::Notes full{false, {}, 15, 0, {}};
        for (int note = 0; note < 128; ++note) {
            full.logs.push_back({false, static_cast<std::uint8_t>(note), false, 1});
        }
        c.notes = full;
        std::string text = "20 0001 | 01 05 08 | 7F F0";
        for (int note = 0; note < 128; ++note) {
            char log[8];
            std::snprintf(log, sizeof log, " %02X 01", note);
            text += log;
        }
        table.push_back({"all 128 note logs", text, journalOf(1, {c})});
    }
    return table;
}

std::string withoutBars(std::string text) {
    std::erase(text, '|');
    return text;
}

TEST(RecoveryJournal, ReadsAndWritesEveryChapterByteForByte) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const Bytes bytes = hex(withoutBars(row.bytes));
        const auto parsed = J::parse(bytes);
        ASSERT_TRUE(parsed.has_value()) << toHex(bytes);
        EXPECT_EQ(*parsed, row.journal);
        EXPECT_EQ(toHex(row.journal.encode()), toHex(bytes));
    }
}

TEST(RecoveryJournal, TellsWhichNotesTheOffBitsTurnOff) {
    const J::Notes notes{false, {}, 7, 8, {0x02, 0x80}}; // notes 62 and 64
    for (int note = 0; note < 128; ++note) {
        EXPECT_EQ(notes.isOff(static_cast<std::uint8_t>(note)), note == 62 || note == 64) << note;
    }
}

TEST(RecoveryJournal, RefusesMalformedJournals) {
    const std::vector<std::pair<const char*, const char*>> malformed{
        {"shorter than its header", "20 00"},
        {"a channel journal longer than the bytes", "20 0001 | 00 09 80 | 05 00 00"},
        {"a channel journal shorter than its chapters", "20 0001 | 00 05 80 | 05 00 00"},
        {"a channel length below its own header", "20 0001 | 00 02 80"},
        {"bytes after the last channel", "20 0001 | 00 06 80 | 05 00 00 | 00"},
        {"a channel count without channels", "03 0001"},
        {"more channels counted than present", "21 0001 | 00 06 80 | 05 00 00"},
        {"controller logs beyond the chapter", "20 0001 | 00 06 40 | 01 07 64"},
        {"note off-bits beyond the chapter", "20 0001 | 00 05 08 | 00 01"},
        {"a parameter chapter shorter than its header", "20 0001 | 00 05 20 | 00 01"},
        {"a system journal beyond the bytes", "40 0001 | 00 09 00"},
    };
    for (const auto& [name, text] : malformed) {
        EXPECT_FALSE(J::parse(hex(withoutBars(text))).has_value()) << name;
    }
}

} // namespace
} // namespace velloway::test
