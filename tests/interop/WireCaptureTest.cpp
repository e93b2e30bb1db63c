// The wire check's own reading of a capture: a session whose ports tshark has registered to
// another protocol must still read as AppleMIDI and RTP-MIDI.

#include "interop/WireCapture.h"

#include "helpers/Hex.h"
#include "helpers/Pcap.h"
#include "helpers/TemporaryFolder.h"
#include "protocol/AppleMIDICommand.h"
#include "protocol/RTPMIDI.h"

#include <gtest/gtest.h>

namespace velloway::test {
namespace {

using C = AppleMIDICommand;

TEST(WireCapture, ReadsASessionOnPortsRegisteredToAnotherProtocol) {
    constexpr std::uint16_t ours = 40000;
    constexpr std::uint16_t theirs = 24576; // tshark's port for MINT
    const std::array<std::uint8_t, 4> loopback{127, 0, 0, 1};
    TemporaryFolder folder;
    const std::string file = (folder.path() / "session.pcap").string();
    {
        PcapWriter writer(file);
        auto write = [&](bool fromUs, bool data, ByteView payload) {
            const auto offset = static_cast<std::uint16_t>(data ? 1 : 0);
            writer.writeUDP(loopback, (fromUs ? ours : theirs) + offset, loopback,
                            (fromUs ? theirs : ours) + offset, payload);
        };
        for (bool data : {false, true}) {
            write(true, data, C{C::Invitation{7, 0x11111111, "Stage"}}.encode());
            write(false, data, C{C::Accept{7, 0x22222222, "Pi"}}.encode());
        }
        write(true, true, C{C::Sync{0x11111111, 0, {5}}}.encode());
        const Bytes note = hex("90 3C 64");
        write(true, true, RTPMIDI::packet(note, 1, 0, 0x11111111));
        write(false, true, RTPMIDI::packet(note, 1, 0, 0x22222222));
    }

    const auto reading = WireCapture::read(file);
    ASSERT_TRUE(reading.has_value()) << "tshark could not read " << file;
    EXPECT_EQ(reading->sessionCommands, 5u);
    EXPECT_EQ(reading->dataPackets, 2u);
    for (const auto& fault : reading->faults) {
        ADD_FAILURE() << "from port " << fault.sourcePort << ": " << fault.text;
    }
}

} // namespace
} // namespace velloway::test
