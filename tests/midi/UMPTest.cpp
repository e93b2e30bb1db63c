#include "midi/UMP.h"

#include "helpers/CaseName.h"
#include "helpers/Hex.h"
#include "midi/MIDIMessages.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

using test::hex;
using test::hexMessages;
using test::repeated;
using test::toHex;
using test::wordsOf;

struct WordsCase {
    std::string name;
    Bytes message;
    std::uint8_t group;
    std::vector<std::string> packets; // each packet's words as bytes
};

class UMPWords : public testing::TestWithParam<WordsCase> {};

TEST_P(UMPWords, ConvertsOneMessage) {
    std::vector<UMP::Packet> expected;
    for (const std::string& packet : GetParam().packets) {
        expected.push_back(wordsOf(packet));
    }
    EXPECT_EQ(UMP::words(GetParam().message, GetParam().group), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UMPWords,
    testing::Values(
        WordsCase{"note_on", hex("903C7F"), 0, {"20 90 3C 7F"}},
        WordsCase{"program_change", hex("C507"), 0, {"20 C5 07 00"}},
        WordsCase{"timing_clock", hex("F8"), 0, {"10 F8 00 00"}},
        WordsCase{"song_position", hex("F21020"), 0, {"10 F2 10 20"}},
        WordsCase{"group_5", hex("903C7F"), 5, {"25 90 3C 7F"}},
        WordsCase{"group_keeps_low_bits", hex("903C7F"), 0x15, {"25 90 3C 7F"}},
        WordsCase{"data_top_bits_cleared", hex("90BCFF"), 0, {"20 90 3C 7F"}},
        WordsCase{"bytes_after_third_ignored", hex("B0070102"), 0, {"20 B0 07 01"}},
        WordsCase{"short_channel_message", hex("903C"), 0, {"20 90 3C 00"}},
        WordsCase{"data_bytes_only", hex("3C40"), 0, {}},
        WordsCase{"end_of_exclusive_alone", hex("F7"), 0, {}}, WordsCase{"empty", {}, 0, {}},
        WordsCase{"sysex_in_one_packet", hex("F07E7F0601F7"), 0, {"30 04 7E 7F 06 01 00 00"}},
        WordsCase{"sysex_of_six", hex("F0010203040506F7"), 0, {"30 06 01 02 03 04 05 06"}},
        WordsCase{"sysex_of_seven",
                  hex("F001020304050607F7"),
                  0,
                  {"30 16 01 02 03 04 05 06", "30 31 07 00 00 00 00 00"}},
        WordsCase{
            "sysex_start_continue_end",
            hex("F0 010203040506 070809 0A0B0C 0D F7"),
            2,
            {"32 16 01 02 03 04 05 06", "32 26 07 08 09 0A 0B 0C", "32 31 0D 00 00 00 00 00"}},
        WordsCase{"empty_sysex", hex("F0F7"), 0, {"30 00 00 00 00 00 00 00"}},
        WordsCase{"sysex_without_end_byte", hex("F07E7F"), 0, {"30 02 7E 7F 00 00 00 00"}},
        WordsCase{
            "sysex_drops_status_bytes_in_body", hex("F07EF87FF7"), 0, {"30 02 7E 7F 00 00 00 00"}}),
    test::ByCaseName{});

TEST(UMPWordCount, FollowsTheStandardTable) {
    const std::vector<std::size_t> expected{1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    for (std::uint8_t type = 0; type < 16; ++type) {
        EXPECT_EQ(UMP::wordCount(type), expected[type]) << "type " << int{type};
    }
}

struct DecodeCase {
    std::string name;
    std::string words;
    std::vector<std::string> messages;
};

class UMPDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(UMPDecode, GivesCompleteMessages) {
    UMP::Decoder decoder;
    EXPECT_EQ(hexMessages(decoder.decode(wordsOf(GetParam().words))), GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UMPDecode,
    testing::Values(
        DecodeCase{"note_on", "20903C7F", {"90 3C 7F"}},
        DecodeCase{"group_ignored", "2B903C7F", {"90 3C 7F"}},
        DecodeCase{"program_change_two_bytes", "20C50755", {"C5 07"}},
        DecodeCase{"channel_pressure_two_bytes", "20D07F00", {"D0 7F"}},
        DecodeCase{"pitch_bend_three_bytes", "20E00040", {"E0 00 40"}},
        DecodeCase{"data_top_bits_ignored", "20908CFF", {"90 0C 7F"}},
        DecodeCase{"timing_clock", "10F81234", {"F8"}},
        DecodeCase{"time_code_quarter_frame", "10F12300", {"F1 23"}},
        DecodeCase{"song_position", "10F21020", {"F2 10 20"}},
        DecodeCase{"song_select", "10F30500", {"F3 05"}},
        DecodeCase{"tune_request", "10F60000", {"F6"}},
        DecodeCase{"system_status_in_channel_type", "20F80000", {}},
        DecodeCase{"channel_status_in_system_type", "10903C7F", {}},
        DecodeCase{"status_without_top_bit", "20103C7F", {}},
        DecodeCase{"sysex_in_one_packet", "30047E7F 06010000", {"F0 7E 7F 06 01 F7"}},
        DecodeCase{
            "sysex_count_above_six_is_six", "300F0102 03040506", {"F0 01 02 03 04 05 06 F7"}},
        DecodeCase{"sysex_data_top_bits_ignored", "30028182 00000000", {"F0 01 02 F7"}},
        DecodeCase{"sysex_start_and_end",
                   "30160102 03040506 30310700 00000000",
                   {"F0 01 02 03 04 05 06 07 F7"}},
        DecodeCase{"end_without_start", "30310700 00000000", {}},
        DecodeCase{"continue_without_start", "30260102 03040506", {}},
        DecodeCase{"unknown_sysex_status", "30410102 00000000", {}},
        DecodeCase{"real_time_inside_sysex_comes_first",
                   "30160102 03040506 10F80000 30310700 00000000",
                   {"F8", "F0 01 02 03 04 05 06 07 F7"}},
        DecodeCase{"new_start_discards_unfinished",
                   "30110100 00000000 30110200 00000000 30310300 00000000",
                   {"F0 02 03 F7"}},
        DecodeCase{"midi2_packet_skipped_by_length", "40903C00 7FFF0000 20903C7F", {"90 3C 7F"}},
        DecodeCase{"long_packets_skipped_by_length",
                   "F0000000 00000000 00000000 00000000 10F80000",
                   {"F8"}},
        DecodeCase{"utility_packet_skipped", "00000000 20903C7F", {"90 3C 7F"}},
        DecodeCase{"cut_off_packet_dropped", "20903C7F 30047E7F", {"90 3C 7F"}},
        DecodeCase{"empty", "", {}}),
    test::ByCaseName{});

class UMPDecoderAcrossCalls : public testing::Test {
protected:
    std::vector<std::string> decode(std::string_view words) {
        return hexMessages(decoder.decode(wordsOf(words)));
    }
    UMP::Decoder decoder;
};

TEST_F(UMPDecoderAcrossCalls, CollectsSysexOverThreeCalls) {
    EXPECT_TRUE(decode("30160102 03040506").empty());
    EXPECT_TRUE(decode("30260708 090A0B0C").empty());
    ASSERT_TRUE(decoder.sysex.has_value());
    EXPECT_EQ(toHex(*decoder.sysex), "F0 01 02 03 04 05 06 07 08 09 0A 0B 0C");
    EXPECT_EQ(decode("30310D00 00000000"),
              std::vector<std::string>{"F0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D F7"});
    EXPECT_FALSE(decoder.sysex.has_value());
}

TEST_F(UMPDecoderAcrossCalls, CompletePacketEndsAnUnfinishedMessage) {
    decode("30160102 03040506");
    EXPECT_EQ(decode("30010900 00000000"), std::vector<std::string>{"F0 09 F7"});
    EXPECT_FALSE(decoder.sysex.has_value());
    EXPECT_TRUE(decode("30310700 00000000").empty());
}

TEST_F(UMPDecoderAcrossCalls, CutOffPacketIsNotKeptForTheNextCall) {
    EXPECT_TRUE(decode("30047E7F").empty());
    EXPECT_EQ(decode("20903C7F"), std::vector<std::string>{"90 3C 7F"});
}

// Every message the converter accepts comes back unchanged from the decoder, whatever the
// length of a System Exclusive message relative to the 6-byte chunks.
TEST(UMPRoundTrip, DecodingTheWordsGivesTheMessageBack) {
    std::vector<Bytes> messages{hex("903C7F"), hex("803C00"), hex("B0077F"), hex("C005"),
                                hex("D040"),   hex("E00040"), hex("F1 23"),  hex("F21020"),
                                hex("F305"),   hex("F6"),     hex("F8"),     hex("FF")};
    for (std::size_t length = 0; length <= 20; ++length) {
        Bytes sysex{0xF0};
        for (std::size_t i = 0; i < length; ++i) {
            sysex.push_back(static_cast<std::uint8_t>(i + 1));
        }
        sysex.push_back(0xF7);
        messages.push_back(sysex);
    }
    Bytes large = repeated(0x55, 4096);
    large.front() = 0xF0;
    large.back() = 0xF7;
    messages.push_back(large);

    for (const Bytes& message : messages) {
        std::vector<std::uint32_t> stream;
        for (const UMP::Packet& packet : UMP::words(message, 3)) {
            stream.insert(stream.end(), packet.begin(), packet.end());
        }
        UMP::Decoder decoder;
        EXPECT_EQ(hexMessages(decoder.decode(stream)), std::vector<std::string>{toHex(message)})
            << toHex(message).substr(0, 60);
    }
}

} // namespace
} // namespace velloway
