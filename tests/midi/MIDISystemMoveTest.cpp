// The ports follow the preferred MIDI system on real servers, where the ALSA sequencer and a JACK
// server both run (the test command runs this inside the ALSA machine): on the sequencer while
// JACK is away, on JACK as soon as it answers, back on the sequencer when JACK dies and on JACK
// again when it returns, with their unique IDs and the connections another JACK program made.

#include "helpers/Eventually.h"
#include "helpers/Hex.h"
#include "helpers/JackPeer.h"
#include "helpers/JackTools.h"
#include "helpers/OwnJackServer.h"
#include "midi/ALSAMIDIService.h"
#include "midi/DurableMIDIService.h"
#include "midi/JackMIDIService.h"
#include "midi/JackTraffic.h"
#include "midi/MIDIMessages.h"
#include "midi/VirtualEndpoints.h"

#include <array>
#include <gtest/gtest.h>

namespace velloway {
namespace {

using test::eventually;
using test::hex;

constexpr const char* jack = "JACK";
constexpr const char* sequencer = "the ALSA sequencer";

class MIDISystemMove : public testing::Test {
protected:
    // Looks after the client, as the session manager does every few seconds, until the ports
    // are on `system`.
    bool maintainUntilOn(const std::string& system) {
        return eventually([&] {
            const MIDIAvailability availability = service->maintain();
            return availability.available && availability.system == system;
        });
    }

    test::OwnJackServer server{"-moving"};
    // JACK first, as the automatic choice has it.
    std::shared_ptr<DurableMIDIService> service = std::make_shared<DurableMIDIService>(
        "Velloway", std::vector<MIDIServiceOpener>{JackMIDIService::open, ALSAMIDIService::open},
        DurableMIDIService::ServerWork::onCallersThread);
    std::shared_ptr<MIDIPorts> ports = std::make_shared<MIDIPorts>(service, "Velloway");
    test::SendLog sent;
};

TEST_F(MIDISystemMove, PortsFollowJackAwayFromTheSequencerAndBackWithTheirConnections) {
    ASSERT_TRUE(maintainUntilOn(sequencer)) << "no JACK server yet: the sequencer takes the ports";
    const auto studio = ports->makeEndpoints("Studio", 0, 0, sent.handler());
    ASSERT_NE(studio, nullptr);

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(maintainUntilOn(jack)) << "the preferred system answers: the ports move there";
    EXPECT_TRUE(test::jackListed("Velloway:Studio out"));
    EXPECT_TRUE(test::jackListed("Velloway:Studio in"));
    const std::array onJack{studio->sourceUniqueID(), studio->destinationUniqueID()};
    {
        test::JackPeer peer("vw-peer");
        ASSERT_TRUE(peer.patch("Velloway:Studio"));
        test::expectTrafficBothWays(*studio, sent, peer);
        service->maintain(); // notes the connections
        server.kill();
    }
    ASSERT_TRUE(maintainUntilOn(sequencer)) << "JACK died: the ports fall back on the sequencer";

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(maintainUntilOn(jack)) << "JACK is back: so are the ports";
    EXPECT_EQ((std::array{studio->sourceUniqueID(), studio->destinationUniqueID()}), onJack);
    test::JackPeer peer("vw-peer");
    ASSERT_TRUE(peer.ok());
    EXPECT_TRUE(eventually([&] {
        service->maintain();
        return peer.patched("Velloway:Studio");
    })) << "the connections the other program had made come back";
    test::expectTrafficBothWays(*studio, sent, peer);
}

} // namespace
} // namespace velloway
