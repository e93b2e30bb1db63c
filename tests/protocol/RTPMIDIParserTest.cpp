#include "protocol/RTPMIDIParser.h"

#include "helpers/CaseName.h"
#include "helpers/Hex.h"
#include "helpers/ProtocolVectors.h"
#include "protocol/RTPMIDI.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

using test::concat;
using test::hex;
using test::repeated;
using test::toHex;

class RTPMIDIParse : public testing::TestWithParam<test::ParseCase> {};

TEST_P(RTPMIDIParse, EmitsTheExpectedMessages) {
    RTPMIDIParser parser;
    std::vector<std::string> emitted;
    for (const Bytes& packet : GetParam().packets) {
        for (const Bytes& message : parser.parse(packet)) {
            emitted.push_back(toHex(message));
        }
    }
    std::vector<std::string> expected;
    for (const Bytes& message : GetParam().expected) {
        expected.push_back(toHex(message));
    }
    EXPECT_EQ(emitted, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RTPMIDIParse, testing::ValuesIn(test::rtpMIDIParseCases()),
                         test::ByCaseName{});

// Feeds a System Exclusive message of `dataBytes` data bytes in 998-byte segments.
std::vector<Bytes> feedSysex(RTPMIDIParser& parser, std::size_t dataBytes) {
    std::vector<Bytes> emitted;
    std::size_t sent = 0;
    std::uint16_t sequence = 0;
    while (sent < dataBytes) {
        const std::size_t chunk = std::min<std::size_t>(998, dataBytes - sent);
        sent += chunk;
        const Bytes list = concat({hex(sequence == 0 ? "F0" : "F7"), repeated(0x11, chunk),
                                   hex(sent == dataBytes ? "F7" : "F0")});
        for (Bytes& message : parser.parse(RTPMIDI::packet(list, sequence++, 0, 1))) {
            emitted.push_back(std::move(message));
        }
    }
    return emitted;
}

TEST(RTPMIDIParser, KeepsSysexUpToOneMebibyte) {
    RTPMIDIParser parser;
    const auto emitted = feedSysex(parser, RTPMIDIParser::maxSysexBytes - 1);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].size(), RTPMIDIParser::maxSysexBytes + 1);
    EXPECT_EQ(emitted[0].front(), 0xF0);
    EXPECT_EQ(emitted[0].back(), 0xF7);
}

TEST(RTPMIDIParser, DropsSysexOverOneMebibyteAndRecovers) {
    RTPMIDIParser parser;
    EXPECT_TRUE(feedSysex(parser, RTPMIDIParser::maxSysexBytes).empty());
    EXPECT_FALSE(parser.sysex().has_value());
    const auto next = parser.parse(RTPMIDI::packet(hex("F0 01 F7 00 90 3C 40"), 9, 0, 1));
    EXPECT_EQ(next, (std::vector<Bytes>{hex("F001F7"), hex("903C40")}));
}

TEST(RTPMIDIParser, CarriesStateBetweenPackets) {
    RTPMIDIParser parser;
    parser.parse(RTPMIDI::packet(hex("B0 07 40 00 F0 01 02"), 1, 0, 1));
    EXPECT_EQ(parser.runningStatus(), 0);
    EXPECT_EQ(parser.sysex(), hex("F0 01 02"));
    parser.parse(RTPMIDI::packet(hex("F7 03 F7 00 C0 05"), 2, 0, 1));
    EXPECT_EQ(parser.runningStatus(), 0xC0);
    EXPECT_FALSE(parser.sysex().has_value());
}

} // namespace
} // namespace velloway
