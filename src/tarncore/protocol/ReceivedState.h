#pragma once

#include "protocol/ChannelRules.h"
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
    // The messages that bring this state to the journal's, for each channel: first the mode
    // commands missed (in the journal's order), then program, controllers (parameter
    // selection before data entry, a switch's lost toggles before its value), pitch wheel,
    // notes (note-offs before note-ons), channel and note pressure; the state takes them in.
    std::vector<Bytes> recover(const RecoveryJournal& journal);
    // Note-offs for every note this state knows sounding on `channel`: when a loss cannot be
    // repaired, no note the receiver started hangs on.
    std::vector<Bytes> silence(std::uint8_t channel);

    bool operator==(const ReceivedState&) const = default;

private:
    struct Bank {
        std::optional<std::uint8_t> msb;
        std::optional<std::uint8_t> lsb;
        bool operator==(const Bank&) const = default;
    };
    struct Channel {
        std::bitset<128> sounding;
        std::array<std::optional<std::uint8_t>, 128> controllers;
        // Toggles of each switch and commands of each counted controller, modulo 64.
        std::array<std::uint8_t, 128> counts{};
        Bank bank;
        Bank bankAtProgram;
        std::optional<std::uint8_t> program;
        std::optional<std::uint16_t> pitchWheel;
        std::optional<std::uint8_t> channelPressure;
        std::array<std::optional<std::uint8_t>, 128> notePressure;
        bool operator==(const Channel&) const = default;
    };

    void observeControlChange(Channel& channel, std::uint8_t number, std::uint8_t value);
    void recoverChannel(const RecoveryJournal::Channel& journal, std::vector<Bytes>& out);
    void recoverModes(std::uint8_t number, const RecoveryJournal::Controllers& journal,
                      std::vector<Bytes>& out);
    void recoverProgram(std::uint8_t number, const RecoveryJournal::Program& journal,
                        std::vector<Bytes>& out);
    void recoverControllers(std::uint8_t number, const RecoveryJournal::Controllers& journal,
                            std::vector<Bytes>& out);
    void recoverNotes(std::uint8_t number, const RecoveryJournal::Notes& journal,
                      const std::bitset<128>& soundingBefore, std::vector<Bytes>& out);
    void deliver(Bytes message, std::vector<Bytes>& out);

    std::array<Channel, 16> channels_;
};

} // namespace velloway
