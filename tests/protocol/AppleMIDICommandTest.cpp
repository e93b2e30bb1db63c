#include "protocol/AppleMIDICommand.h"

#include "helpers/CaseName.h"
#include "helpers/Hex.h"
#include "helpers/ProtocolVectors.h"
#include "protocol/ByteOrder.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

using test::hex;
using test::toHex;
using C = AppleMIDICommand;

class AppleMIDIDecode : public testing::TestWithParam<test::DecodeCase> {};

TEST_P(AppleMIDIDecode, DecodesToTheExpectedCommand) {
    const auto& row = GetParam();
    EXPECT_EQ(C::decode(row.datagram), row.expected) << toHex(row.datagram);
}

INSTANTIATE_TEST_SUITE_P(Table, AppleMIDIDecode, testing::ValuesIn(test::appleMIDIDecodeCases()),
                         test::ByCaseName{});

TEST(AppleMIDICommand, IsSessionPacketNeedsFourBytesAndTheSignature) {
    EXPECT_FALSE(C::isSessionPacket(hex("FFFF49")));
    EXPECT_TRUE(C::isSessionPacket(hex("FFFF4949")));
    EXPECT_FALSE(C::isSessionPacket(hex("FF7F4949")));
    EXPECT_FALSE(C::isSessionPacket(hex("80614949")));
}

struct EncodeCase {
    std::string name;
    C command;
    Bytes expected;
};

class AppleMIDIEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(AppleMIDIEncode, WritesTheWireFormat) {
    EXPECT_EQ(toHex(GetParam().command.encode()), toHex(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppleMIDIEncode,
    testing::Values(
        EncodeCase{"invitation", C{C::Invitation{0x01020304, 0xA0B0C0D0, "Stage"}},
                   hex("FFFF 'IN' 00000002 01020304 A0B0C0D0 'Stage' 00")},
        EncodeCase{"accept_empty_name", C{C::Accept{1, 2, ""}},
                   hex("FFFF 'OK' 00000002 00000001 00000002 00")},
        EncodeCase{"reject", C{C::Reject{1, 2}}, hex("FFFF 'NO' 00000002 00000001 00000002")},
        EncodeCase{"bye", C{C::Bye{0xFFFFFFFF, 2}}, hex("FFFF 'BY' 00000002 FFFFFFFF 00000002")},
        EncodeCase{"sync_one_timestamp", C{C::Sync{7, 0, {0x0102030405060708}}},
                   hex("FFFF 'CK' 00000007 00 000000 0102030405060708 0000000000000000 "
                       "0000000000000000")},
        EncodeCase{"sync_extra_timestamps_dropped", C{C::Sync{7, 2, {1, 2, 3, 4}}},
                   hex("FFFF 'CK' 00000007 02 000000 0000000000000001 0000000000000002 "
                       "0000000000000003")},
        EncodeCase{"receiver_feedback", C{C::ReceiverFeedback{7, 0x1234}},
                   hex("FFFF 'RS' 00000007 1234 0000")}),
    test::ByCaseName{});

std::string times(std::string_view unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

struct NameCase {
    std::string name;
    std::string input;
    std::string kept; // the name field before its terminator
};

class AppleMIDINameField : public testing::TestWithParam<NameCase> {};

TEST_P(AppleMIDINameField, KeepsWholeCharactersWithin63Bytes) {
    Bytes expected(GetParam().kept.begin(), GetParam().kept.end());
    expected.push_back(0);
    EXPECT_EQ(toHex(C::nameBytes(GetParam().input)), toHex(expected));
}

const std::string eAcute = "e\xCC\x81"; // e + combining acute: one character
const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // woman ZWJ girl
const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";               // regional D + E

INSTANTIATE_TEST_SUITE_P(
    Table, AppleMIDINameField,
    testing::Values(NameCase{"ascii_63_whole", times("a", 63), times("a", 63)},
                    NameCase{"ascii_64_cut", times("a", 64), times("a", 63)},
                    NameCase{"two_byte_30_whole", times("\xC3\xA9", 30), times("\xC3\xA9", 30)},
                    NameCase{"two_byte_32_cut_to_62", times("\xC3\xA9", 32), times("\xC3\xA9", 31)},
                    NameCase{"combining_mark_not_split", times("a", 61) + eAcute, times("a", 61)},
                    NameCase{"zwj_sequence_not_split", times("a", 55) + family, times("a", 55)},
                    NameCase{"flag_not_split", times("a", 57) + flag + "b", times("a", 57)},
                    NameCase{"invalid_utf8_replaced",
                             "A\xFF"
                             "B",
                             "A\xEF\xBF\xBD"
                             "B"},
                    NameCase{"empty", "", ""}),
    test::ByCaseName{});

TEST(AppleMIDICommand, EncodedCommandsDecodeToEqualCommands) {
    const std::vector<C> commands = {C{C::Invitation{1, 2, "Rack \xE2\x80\x94 left"}},
                                     C{C::Accept{0xFFFFFFFF, 1, ""}},
                                     C{C::Reject{3, 4}},
                                     C{C::Bye{5, 6}},
                                     C{C::Sync{7, 2, {10, 20, 30}}},
                                     C{C::ReceiverFeedback{8, 0xFFFF}}};
    for (const C& command : commands) {
        EXPECT_EQ(C::decode(command.encode()), command) << toHex(command.encode());
    }
}

TEST(AppleMIDICommand, RoundTripNormalisesSyncAndLongNames) {
    EXPECT_EQ(C::decode(C{C::Sync{7, 1, {10}}}.encode()), (C{C::Sync{7, 1, {10, 0, 0}}}));
    EXPECT_EQ(C::decode(C{C::Invitation{1, 2, times("x", 80)}}.encode()),
              (C{C::Invitation{1, 2, times("x", 63)}}));
}

TEST(ByteOrder, AppendsAndReadsBigEndian) {
    Bytes bytes;
    appendBE16(bytes, 0x1234);
    appendBE32(bytes, 0x89ABCDEF);
    EXPECT_EQ(toHex(bytes), "12 34 89 AB CD EF");
    EXPECT_EQ(be32(bytes, 2), 0x89ABCDEFu);
    EXPECT_EQ(be16(bytes, 0), 0x1234u);
}

TEST(ByteOrderDeathTest, ReadingPastTheEndIsAProgrammingError) {
    const Bytes bytes = hex("01020304");
    EXPECT_DEATH(be32(bytes, 1), "big-endian read");
}

} // namespace
} // namespace velloway
