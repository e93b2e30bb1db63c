#pragma once

#include "config/Config.h"
#include "interop/IndependentPeer.h"
#include "interop/WireCapture.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace velloway::test {

// One Velloway session named Stage and one independent peer named Pi, each on a pair of
// ports free when the test starts, with tshark watching all four ports from before anything
// connects. When the test ends every program has stopped (the derived fixtures stop Velloway
// first, so its goodbyes are captured too), and every captured datagram must read as clean
// AppleMIDI or RTP-MIDI.
class InteropTest : public testing::Test {
protected:
    static constexpr const char* sessionName = "Stage";
    static constexpr const char* peerName = "Pi";

    InteropTest();
    ~InteropTest() override;

    void startPeer(std::optional<std::uint16_t> invitedPort = std::nullopt);
    // The peer again on the same ports, as after a restart.
    void restartPeer();

    SessionConfig stage(JoinPolicy policy = JoinPolicy::anyone,
                        std::vector<PeerConfig> peers = {}) const;
    PeerConfig peerAtItsAddress() const;

    // Set by a test that makes the peer send datagrams that are not clean: the wire check
    // then requires tshark to find fault with at least one of the peer's datagrams, and still
    // with none of Velloway's.
    bool peerSendsFaultyDatagrams = false;
    // Set by a test whose MIDI from Velloway must be protected by recovery journals: the wire
    // check then requires data packets from Velloway that carry a journal along with MIDI,
    // and journal-only ones.
    bool vellowaySendsJournals = false;

    const std::uint16_t vellowayPort;
    const std::uint16_t peerPort;
    WireCapture capture;
    std::optional<IndependentPeer> peer;
};

} // namespace velloway::test
