#pragma once

#include "protocol/RecoveryJournal.h"
#include "support/Bytes.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

namespace velloway {

// What a receiver has heard on each MIDI channel of one participant: the notes sounding,
// controller values, program and bank, pitch wheel and pressures. After lost packets it
// compares itself with the sender's recovery journal and answers the messages that put it
// right.
class ReceivedState {
public:
    // Takes in one complete message as it is delivered.
    void observe(const Bytes& message);
    // The messages that bring this state to the journal's, in the order of its chapters for
    // each channel (program, controllers, pitch wheel, notes, channel and note pressure), note-
    // offs before note-ons; the state takes them in as well.
    std::vector<Bytes> recover(const RecoveryJournal& journal);

    bool operator==(const ReceivedState&) const = default;

private:
    struct Channel {
        std::bitset<128> sounding;
        std::array<std::optional<std::uint8_t>, 128> controllers;
        std::optional<std::uint8_t> program;
        std::optional<std::uint16_t> pitchWheel;
        std::optional<std::uint8_t> channelPressure;
        std::array<std::optional<std::uint8_t>, 128> notePressure;
        bool operator==(const Channel&) const = default;
    };

    void recoverChannel(const RecoveryJournal::Channel& journal, std::vector<Bytes>& out);
    void deliver(Bytes message, std::vector<Bytes>& out);

    std::array<Channel, 16> channels_;
};

} // namespace velloway
