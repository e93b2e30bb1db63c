#include "protocol/RTPMIDI.h"

#include "helpers/CaseName.h"
#include "helpers/Hex.h"
#include "protocol/RTPMIDIParser.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

using test::concat;
using test::hex;
using test::repeated;
using test::toHex;

struct HeaderCase {
    std::string name;
    Bytes datagram;
    std::optional<RTPMIDI::Header> expected;
};

class RTPMIDIHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(RTPMIDIHeader, LocatesThePayload) {
    EXPECT_EQ(RTPMIDI::header(GetParam().datagram), GetParam().expected)
        << toHex(GetParam().datagram);
}

const Bytes basic = hex("8061 0102 0A0B0C0D 11223344");

INSTANTIATE_TEST_SUITE_P(
    Table, RTPMIDIHeader,
    testing::Values(
        HeaderCase{"plain", concat({basic, hex("03903C40")}),
                   RTPMIDI::Header{0x0102, 0x0A0B0C0D, 0x11223344, 12, 16}},
        HeaderCase{"twelve_bytes", basic, std::nullopt},
        HeaderCase{"version_1", hex("4061 0102 0A0B0C0D 11223344 00"), std::nullopt},
        HeaderCase{"payload_type_96", hex("8060 0102 0A0B0C0D 11223344 00"), std::nullopt},
        HeaderCase{"marker_set", hex("80E1 0102 0A0B0C0D 11223344 00"),
                   RTPMIDI::Header{0x0102, 0x0A0B0C0D, 0x11223344, 12, 13}},
        HeaderCase{"two_csrc", hex("8261 0102 0A0B0C0D 11223344 00000001 00000002 01F8"),
                   RTPMIDI::Header{0x0102, 0x0A0B0C0D, 0x11223344, 20, 22}},
        HeaderCase{"csrc_list_fills_datagram", hex("8261 0102 0A0B0C0D 11223344 00000001 00000002"),
                   std::nullopt},
        HeaderCase{"padding_of_four", hex("A061 0102 0A0B0C0D 11223344 01F8 00000004"),
                   RTPMIDI::Header{0x0102, 0x0A0B0C0D, 0x11223344, 12, 14}},
        HeaderCase{"padding_longer_than_datagram", hex("A061 0102 0A0B0C0D 11223344 01F8 FF"),
                   std::nullopt},
        HeaderCase{"padding_eats_payload", hex("A061 0102 0A0B0C0D 11223344 0002"), std::nullopt},
        HeaderCase{"extension", hex("9061 0102 0A0B0C0D 11223344 BEDE 0001 AABBCCDD 01F8"),
                   RTPMIDI::Header{0x0102, 0x0A0B0C0D, 0x11223344, 20, 22}},
        HeaderCase{"extension_cut_off", hex("9061 0102 0A0B0C0D 11223344 BEDE 00"), std::nullopt},
        HeaderCase{"extension_longer_than_datagram",
                   hex("9061 0102 0A0B0C0D 11223344 BEDE 0009 01F8"), std::nullopt}),
    test::ByCaseName{});

std::vector<std::string> hexLists(const std::vector<Bytes>& lists) {
    std::vector<std::string> texts;
    for (const Bytes& list : lists) {
        texts.push_back(toHex(list));
    }
    return texts;
}

TEST(RTPMIDIPacketize, JoinsMessagesWithZeroDeltaTimes) {
    const auto lists = RTPMIDI::packetize({hex("903C40"), {}, hex("803C00")});
    EXPECT_EQ(hexLists(lists), std::vector<std::string>{"90 3C 40 00 80 3C 00"});
}

TEST(RTPMIDIPacketize, StartsANewListOnlyWhenTheNextMessageDoesNotFit) {
    const Bytes fill = concat({hex("F0"), repeated(0x01, 993), hex("F7")}); // 995 bytes
    const auto fits = RTPMIDI::packetize({fill, hex("903C40")});
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_EQ(fits[0].size(), 999u);
    const auto spills = RTPMIDI::packetize({fill, hex("F0010203F7")});
    ASSERT_EQ(spills.size(), 2u);
    EXPECT_EQ(toHex(spills[1]), "F0 01 02 03 F7");
}

TEST(RTPMIDIPacketize, SysexOfExactlyTheLimitStaysWholeAndAlone) {
    const Bytes sysex = concat({hex("F0"), repeated(0x22, 998), hex("F7")});
    const auto lists = RTPMIDI::packetize({hex("903C40"), sysex, hex("803C00")});
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(toHex(lists[0]), "90 3C 40");
    EXPECT_EQ(lists[1], sysex);
    EXPECT_EQ(toHex(lists[2]), "80 3C 00");
}

TEST(RTPMIDIPacketize, SysexOverTheLimitIsSentInSegments) {
    const Bytes sysex = concat({hex("F0"), repeated(0x22, 998), hex("33 F7")}); // 1001 bytes
    const auto lists = RTPMIDI::packetize({hex("903C40"), sysex, hex("803C00")});
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(toHex(lists[0]), "90 3C 40");
    EXPECT_EQ(lists[1], concat({hex("F0"), repeated(0x22, 998), hex("F0")}));
    EXPECT_EQ(toHex(lists[2]), "F7 33 F7");
    EXPECT_EQ(toHex(lists[3]), "80 3C 00");
}

TEST(RTPMIDIPacketize, TellsInWhichListEachMessageEnds) {
    const Bytes sysex = concat({hex("F0"), repeated(0x22, 998), hex("33 F7")}); // 1001 bytes
    std::vector<std::size_t> ends;
    for (const auto& list : RTPMIDI::commandLists({hex("903C40"), {}, sysex, hex("803C00")})) {
        ends.push_back(list.messagesEnd);
    }
    // The note and the skipped empty message end in the first list, the SysEx in its last
    // segment.
    EXPECT_EQ(ends, (std::vector<std::size_t>{2, 2, 3, 4}));
}

TEST(RTPMIDIPacketize, SegmentsWithASmallLimit) {
    // Without a trailing 0xF7 the whole rest is body; the last segment still ends with F7.
    const auto lists = RTPMIDI::packetize({hex("F0 0102030405060708")}, 5);
    EXPECT_EQ(hexLists(lists),
              (std::vector<std::string>{"F0 01 02 03 F0", "F7 04 05 06 F0", "F7 07 08 F7"}));
}

TEST(RTPMIDIPacket, ChoosesTheSectionHeaderByListLength) {
    EXPECT_EQ(toHex(RTPMIDI::packet(hex("903C40 00 803C00"), 0x0102, 0x03040506, 0x0708090A)),
              "80 61 01 02 03 04 05 06 07 08 09 0A 07 90 3C 40 00 80 3C 00");
    const Bytes sixteen = repeated(0xF8, 16);
    const Bytes longPacket = RTPMIDI::packet(sixteen, 1, 2, 3);
    EXPECT_EQ(toHex(ByteView(longPacket).subspan(12, 2)), "80 10");
    const Bytes thousand = repeated(0xF8, 1000);
    const Bytes fullPacket = RTPMIDI::packet(thousand, 1, 2, 3);
    EXPECT_EQ(toHex(ByteView(fullPacket).subspan(12, 2)), "83 E8");
    EXPECT_EQ(fullPacket.size(), 1014u);
}

TEST(RTPMIDIPacket, AJournalFollowsTheListUnderTheJFlag) {
    const Bytes journal = hex("20 0001 00 06 08 00 77 08");
    const struct {
        const char* list;
        const char* sectionHeader;
    } cases[] = {{"90 3C 40", "43"}, {"", "40"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.list);
        const Bytes datagram = RTPMIDI::packet(hex(row.list), 1, 2, 3, journal);
        const auto header = RTPMIDI::header(datagram);
        ASSERT_TRUE(header);
        EXPECT_EQ(toHex(ByteView(datagram).subspan(header->payloadStart, 1)), row.sectionHeader);
        const auto found = RTPMIDI::journal(datagram, *header);
        ASSERT_TRUE(found);
        EXPECT_EQ(Bytes(found->begin(), found->end()), journal);
        RTPMIDIParser parser;
        EXPECT_EQ(parser.parse(datagram).size(), std::string(row.list).empty() ? 0u : 1u);
    }
}

TEST(RTPMIDI, MixedTrafficSurvivesPacketizeAndParse) {
    std::vector<Bytes> messages;
    for (int i = 0; i < 400; ++i) {
        const auto key = static_cast<std::uint8_t>(i % 128);
        messages.push_back({0x90, key, 0x40});
        messages.push_back({0xB3, 0x07, key});
        if (i % 50 == 0) {
            messages.push_back(concat({hex("F0 7E"), repeated(key, 5000 + i), hex("F7")}));
            messages.push_back({0xF8});
        }
        messages.push_back({0xC0, key});
        messages.push_back({0xE0, 0x00, key});
    }
    RTPMIDIParser parser;
    std::vector<Bytes> received;
    std::uint16_t sequence = 0;
    for (const Bytes& list : RTPMIDI::packetize(messages)) {
        ASSERT_LE(list.size(), RTPMIDI::maxListBytes);
        for (Bytes& message : parser.parse(RTPMIDI::packet(list, sequence++, 0, 1))) {
            received.push_back(std::move(message));
        }
    }
    EXPECT_EQ(received, messages);
}

} // namespace
} // namespace velloway
