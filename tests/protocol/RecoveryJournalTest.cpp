// The recovery journal read and written byte for byte: each chapter as the journal carries it
// (hex, with what it says), and journals that are malformed in the ways a peer could get
// wrong.

#include "protocol/RecoveryJournal.h"

#include "helpers/Hex.h"
#include "helpers/JournalVectors.h"

#include <gtest/gtest.h>
#include <string>

namespace velloway::test {
namespace {

using J = RecoveryJournal;

TEST(RecoveryJournal, ReadsAndWritesEveryChapterByteForByte) {
    for (const JournalCase& row : journalCases()) {
        SCOPED_TRACE(row.name);
        const Bytes bytes = row.bytes();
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
        EXPECT_FALSE(J::parse(JournalCase{name, text, {}}.bytes()).has_value()) << name;
    }
}

} // namespace
} // namespace velloway::test
