#include "interop/InteropFixture.h"

#include "helpers/Ports.h"
#include "system/Vellowayd.h"

#include <filesystem>

namespace velloway::test {
InteropTest::InteropTest()
    : vellowayPort(freePortPair()), peerPort(freePortPair()),
      capture({vellowayPort, static_cast<std::uint16_t>(vellowayPort + 1), peerPort,
               static_cast<std::uint16_t>(peerPort + 1)}) {
    EXPECT_TRUE(
        std::filesystem::exists(IndependentPeer::packageFolder() / "node_modules" / "rtpmidi"))
        << "the npm package rtpmidi is required: scripts/install-deps.sh installs it";
}

InteropTest::~InteropTest() {
    peer.reset();
    const auto reading = capture.finish();
    if (!reading) {
        ADD_FAILURE() << "tshark could not read its capture";
        return;
    }
    EXPECT_GT(reading->sessionCommands, 0u) << "nothing captured";
    bool peerFaultSeen = false;
    for (const auto& fault : reading->faults) {
        const bool fromPeer = fault.sourcePort == peerPort || fault.sourcePort == peerPort + 1;
        peerFaultSeen = peerFaultSeen || fromPeer;
        if (!fromPeer || !peerSendsFaultyDatagrams) {
            ADD_FAILURE() << "on the wire, from port " << fault.sourcePort << ": " << fault.text;
        }
    }
    if (peerSendsFaultyDatagrams) {
        EXPECT_TRUE(peerFaultSeen) << "tshark read every datagram of the peer as clean";
    }
    if (vellowaySendsJournals) {
        const auto found = reading->journals.find(static_cast<std::uint16_t>(vellowayPort + 1));
        const auto journals =
            found == reading->journals.end() ? WireCapture::Reading::Journals{} : found->second;
        EXPECT_GT(journals.withMIDI, 0u) << "no data packet from Velloway carried a journal";
        EXPECT_GT(journals.alone, 0u) << "Velloway sent no journal-only packet";
    }
}

void InteropTest::startPeer(std::optional<std::uint16_t> invitedPort) {
    peer.emplace(IndependentPeer::Options{peerName, peerPort, invitedPort});
}

void InteropTest::restartPeer() {
    peer.reset();
    startPeer();
}

SessionConfig InteropTest::stage(JoinPolicy policy, std::vector<PeerConfig> peers) const {
    return SessionConfig{.name = sessionName,
                         .port = vellowayPort,
                         .activateOnLaunch = true,
                         .whoMayConnect = policy,
                         .peers = std::move(peers)};
}

PeerConfig InteropTest::peerAtItsAddress() const {
    return vellowayd::peerOnLoopback(peerName, peerPort);
}

} // namespace velloway::test
