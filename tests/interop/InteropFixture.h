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

    const std::uint16_t vellowayPort;
    const std::uint16_t peerPort;
    WireCapture capture;
    std::optional<IndependentPeer> peer;
};

} // namespace velloway::test
