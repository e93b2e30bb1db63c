#pragma once

#include "helpers/Performance.h"
#include "support/Bytes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace velloway::test {

// A lossy link between two AppleMIDI sessions on 127.0.0.1: the inviting session invites
// the relay's ports, and the relay passes every datagram on to the far session's ports and
// its answers back. RTP-MIDI data packets meet the faults on their way, in both directions:
// drops (at a rate or in bursts), duplicates, a packet held back behind the next one, and,
// when asked, the recovery journal cut off. Session commands always pass, so the sessions
// stay connected. Each direction draws from its own seeded generator: a failure repeats.
// For a loss case played by hand, the relay drops exactly the inviting session's packets
// named by their place among those that carry MIDI (guard packets do not count), or holds
// them back behind the next one.
class LossyRelay {
public:
    struct Faults {
        double loss = 0;
        int burst = 1;
        double duplicate = 0;
        double reorder = 0;
        bool stripJournals = false;
        std::uint32_t seed = 1;
        std::set<int> dropFromInviter{}; // places among its packets with MIDI, from 0
        std::set<int> holdFromInviter{}; // the same, each held back behind the next packet
    };

    LossyRelay(std::uint16_t farPort, Faults faults);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // The control port to invite; the data port follows it.
    std::uint16_t port() const { return nearPort_; }
    // Data packets passed on or dropped so far, in both directions.
    int dataPackets() const { return dataPackets_; }

private:
    enum Side { nearSide, farSide };
    struct Direction {
        Loss loss;
        std::mt19937 random;
        int midiPackets = 0;
        std::optional<Bytes> held{}; // a data packet that goes after the next one
        int heldSocket = -1;
        std::uint16_t heldTo = 0;
    };

    void run();
    void pass(Side from, int index);
    void meetFaults(Side from, int socket, std::uint16_t to, Bytes datagram);
    void releaseHeld(Direction& direction);

    const Faults faults_;
    std::uint16_t nearPort_ = 0;
    std::uint16_t farPort_;
    std::array<int, 2> near_{-1, -1}; // control and data, facing the inviting session
    std::array<int, 2> far_{-1, -1};  // control and data, facing the far session
    std::array<std::uint16_t, 2> inviterPorts_{0, 0};
    std::array<Direction, 2> directions_; // indexed by the side the packet came from
    int stopFd_ = -1;
    std::atomic<int> dataPackets_{0};
    std::thread thread_;
};

} // namespace velloway::test
