#include "ProtocolVectors.h"

#include "helpers/Hex.h"

namespace velloway::test {

namespace {

using C = AppleMIDICommand;

C invitation(std::uint32_t token, std::uint32_t ssrc, std::string name) {
    return C{C::Invitation{token, ssrc, std::move(name)}};
}

std::string repeated(const std::string& unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

} // namespace

const std::vector<DecodeCase>& appleMIDIDecodeCases() {
    static const std::vector<DecodeCase> cases = {
        {"three bytes", hex("FFFF 49"), std::nullopt},
        {"no signature", hex("FF00 'IN' 00000002 00000001 00000002 00"), std::nullopt},
        {"invitation", hex("FFFF 'IN' 00000002 11223344 55667788 'Stage' 00"),
         invitation(0x11223344, 0x55667788, "Stage")},
        {"invitation of version 1", hex("FFFF 'IN' 00000001 00000001 00000002 'A' 00"),
         invitation(1, 2, "A")},
        {"invitation of 16 bytes", hex("FFFF 'IN' 00000002 00000001 00000002"),
         invitation(1, 2, "")},
        {"invitation of 15 bytes", hex("FFFF 'IN' 00000002 00000001 000000"), std::nullopt},
        {"name without terminator", hex("FFFF 'IN' 00000002 00000001 00000002 'Rack PC'"),
         invitation(1, 2, "Rack PC")},
        {"bytes after the terminator", hex("FFFF 'IN' 00000002 00000001 00000002 'A' 00 'B'"),
         invitation(1, 2, "A")},
        {"invalid UTF-8 in the name", hex("FFFF 'IN' 00000002 00000001 00000002 'A' FF 'B' C3 00"),
         invitation(1, 2,
                    "A\xEF\xBF\xBD"
                    "B\xEF\xBF\xBD")},
        {"name of 64 bytes keeps 63",
         hex("FFFF 'IN' 00000002 00000001 00000002 '" + std::string(64, 'a') + "' 00"),
         invitation(1, 2, std::string(63, 'a'))},
        {"name cut on a whole character",
         hex("FFFF 'OK' 00000002 00000001 00000002 " + repeated("C3A9", 32) + " 00"),
         C{C::Accept{1, 2, repeated("\xC3\xA9", 31)}}},
        {"truncated three-byte sequence", hex("FFFF 'OK' 00000002 00000001 00000002 E282 'x' 00"),
         C{C::Accept{1, 2, "\xEF\xBF\xBDx"}}},
        {"accept", hex("FFFF 'OK' 00000002 DEADBEEF 00000007 'Mac' 00"),
         C{C::Accept{0xDEADBEEF, 7, "Mac"}}},
        {"reject with trailing name", hex("FFFF 'NO' 00000002 00000001 00000002 'x' 00"),
         C{C::Reject{1, 2}}},
        {"bye", hex("FFFF 'BY' 00000002 00000009 0000000A"), C{C::Bye{9, 10}}},
        {"bye with trailing name", hex("FFFF 'BY' 00000002 00000009 0000000A 'Mac' 00"),
         C{C::Bye{9, 10}}},
        {"bye of 15 bytes", hex("FFFF 'BY' 00000002 00000009 000000"), std::nullopt},
        {"sync",
         hex("FFFF 'CK' 00000005 02 000000 0000000000000001 0000000000000002 "
             "FFFFFFFFFFFFFFFF"),
         C{C::Sync{5, 2, {1, 2, 0xFFFFFFFFFFFFFFFF}}}},
        {"sync with count 0 keeps three timestamps",
         hex("FFFF 'CK' 00000005 00 ABCDEF 0000000000000001 0000000000000002 0000000000000003"),
         C{C::Sync{5, 0, {1, 2, 3}}}},
        {"sync of 35 bytes",
         hex("FFFF 'CK' 00000005 00 000000 0000000000000001 "
             "0000000000000002 00000000000003"),
         std::nullopt},
        {"receiver feedback", hex("FFFF 'RS' 00000005 12345678"),
         C{C::ReceiverFeedback{5, 0x1234}}},
        {"receiver feedback of 11 bytes", hex("FFFF 'RS' 00000005 123456"), std::nullopt},
        {"wrong second letter", hex("FFFF 'IX' 00000002 00000001 00000002 00"), std::nullopt},
        {"unknown command", hex("FFFF 'ZZ' 00000002 00000001 00000002 00"), std::nullopt},
    };
    return cases;
}

const std::vector<ParseCase>& rtpMIDIParseCases() {
    static const std::vector<ParseCase> cases = {
        {"note on and note off",
         {dataPacket(hex("07 903C40 00 803C00"))},
         {hex("903C40"), hex("803C00")}},
        {"running status after a zero delta time",
         {dataPacket(hex("06 903C40 00 3E40"))},
         {hex("903C40"), hex("903E40")}},
        {"running status across packets",
         {dataPacket(hex("03 B00740")), dataPacket(hex("02 0A7F"))},
         {hex("B00740"), hex("B00A7F")}},
        {"delta time on the first command (Z flag)",
         {dataPacket(hex("24 8100 C005"))},
         {hex("C005")}},
        {"delta time of at most four bytes",
         {dataPacket(hex("06 F8 FFFFFFFF F9"))},
         {hex("F8"), hex("F9")}},
        {"data byte without running status stops", {dataPacket(hex("06 3C40 00 903C40"))}, {}},
        {"note on short of a data byte stops",
         {dataPacket(hex("06 903C40 00 9030"))},
         {hex("903C40")}},
        {"status byte as data stops", {dataPacket(hex("07 903C40 00 903C90"))}, {hex("903C40")}},
        {"system common clears running status",
         {dataPacket(hex("05 F305 00 3C40"))},
         {hex("F305")}},
        {"tune request has no data", {dataPacket(hex("03 F6 00 F8"))}, {hex("F6"), hex("F8")}},
        {"song position and pitch bend",
         {dataPacket(hex("07 F20102 00 E0007F"))},
         {hex("F20102"), hex("E0007F")}},
        {"complete System Exclusive", {dataPacket(hex("05 F07E0102F7"))}, {hex("F07E0102F7")}},
        {"System Exclusive over three packets",
         {dataPacket(hex("04 F00102F0")), dataPacket(hex("04 F70304F0")),
          dataPacket(hex("04 F70506F7"))},
         {hex("F0010203040506F7")}},
        {"clock inside System Exclusive comes first",
         {dataPacket(hex("05 F001F802F7"))},
         {hex("F8"), hex("F00102F7")}},
        {"continuation without an open System Exclusive", {dataPacket(hex("04 F70102F7"))}, {}},
        {"cancelled System Exclusive",
         {dataPacket(hex("04 F001F4 00")), dataPacket(hex("03 F702F7"))},
         {}},
        {"new start displaces an unfinished message",
         {dataPacket(hex("03 F00102")), dataPacket(hex("03 F003F7"))},
         {hex("F003F7")}},
        {"status byte discards System Exclusive and starts a delta time",
         {dataPacket(hex("07 F001 90 00 903C40"))},
         {hex("903C40")}},
        {"System Exclusive clears running status",
         {dataPacket(hex("0A 903C40 00 F001F7 00 3C40"))},
         {hex("903C40"), hex("F001F7")}},
        {"list shorter than its length", {dataPacket(hex("09 903C40"))}, {hex("903C40")}},
        {"long list header", {dataPacket(hex("8003 903C40"))}, {hex("903C40")}},
        {"long list header cut off", {dataPacket(hex("80"))}, {}},
        {"empty list", {dataPacket(hex("00 903C40"))}, {}},
        {"journal after the list is not read",
         {dataPacket(hex("43 903C40 0102"))},
         {hex("903C40")}},
        {"not RTP", {hex("FFFF 'CK' 00000005 00")}, {}},
    };
    return cases;
}

Bytes dataPacket(const Bytes& commandSection, std::uint16_t sequence) {
    Bytes packet = hex("8061");
    packet.push_back(static_cast<std::uint8_t>(sequence >> 8));
    packet.push_back(static_cast<std::uint8_t>(sequence));
    packet.insert(packet.end(), {0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78});
    packet.insert(packet.end(), commandSection.begin(), commandSection.end());
    return packet;
}

} // namespace velloway::test
