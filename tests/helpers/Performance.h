#pragma once

#include "support/Bytes.h"

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace velloway::test {

// A scripted performance on two channels with overlapping notes, the sustain pedal,
// controller sweeps, program changes, pitch bend and pressure, ending in silence. The same
// seed plays the same performance.
class Performance {
public:
    explicit Performance(std::uint32_t seed) : random_(seed) {}

    // One to three messages, as one packet would carry them.
    std::vector<Bytes> nextPacket();
    // Note-offs for everything that may still sound, and the pedal up.
    static std::vector<Bytes> silence();

private:
    int pick(int low, int high);
    std::uint8_t byte(int low, int high);
    Bytes nextMessage();

    std::mt19937 random_;
};

// Which packets a lossy link drops: each at a rate, and with a burst length above one,
// that many in a row once one is dropped. The same seed drops the same packets.
class Loss {
public:
    Loss(std::uint32_t seed, double rate, int burst) : random_(seed), rate_(rate), burst_(burst) {}
    bool drops();

private:
    std::mt19937 random_;
    double rate_;
    int burst_;
    int remaining_ = 0;
};

// Where a stream of channel messages leaves a receiver: the velocity of every sounding note
// and the last value of every controller, program, pitch wheel and pressure.
class MIDIState {
public:
    void observe(const Bytes& message);
    // How many notes and values differ between the two.
    int differencesFrom(const MIDIState& other) const;

private:
    // Status byte (kind and channel) and the note or controller number; 0 where there is none.
    using Key = std::array<std::uint8_t, 2>;
    std::map<Key, int> values_;
};

} // namespace velloway::test
