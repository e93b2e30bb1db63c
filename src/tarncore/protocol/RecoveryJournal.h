#pragma once

#include "support/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velloway {

// The recovery journal that may follow the command list of an RTP-MIDI packet (its J flag):
// the state of every MIDI channel since a checkpoint packet, from which a receiver that
// lost packets puts its notes, controllers, programs, pitch wheels and pressures right. The
// chapters the receiver repairs are decoded; the parameter chapter (M), the note extras (E)
// and the system journal are kept as their bytes, so they can be skipped and written back.
// Every S flag is kept as it came, so a journal reads and writes back byte for byte.
struct RecoveryJournal {
    struct Program { // chapter P
        bool s = false;
        std::uint8_t program = 0;
        bool bankValid = false; // B: the bank fields hold the bank in use
        std::uint8_t bankMSB = 0;
        bool bankLSBReset = false; // X
        std::uint8_t bankLSB = 0;
        bool operator==(const Program&) const = default;
    };
    struct ControllerLog {
        bool s = false;
        std::uint8_t number = 0;
        bool alternative = false; // A: a toggle or count instead of a value
        std::uint8_t value = 0;   // the value, or with `alternative` the T bit and count
        bool operator==(const ControllerLog&) const = default;
    };
    struct Controllers { // chapter C
        bool s = false;
        std::vector<ControllerLog> logs; // 1 to 128
        bool operator==(const Controllers&) const = default;
    };
    struct PitchWheel { // chapter W
        bool s = false;
        std::uint8_t first = 0; // the least significant seven bits
        bool r = false;
        std::uint8_t second = 0; // the most significant seven bits
        std::uint16_t value() const { return static_cast<std::uint16_t>(second << 7 | first); }
        bool operator==(const PitchWheel&) const = default;
    };
    struct NoteLog {
        bool s = false;
        std::uint8_t note = 0;
        bool play = false; // Y: the receiver may still sound it
        std::uint8_t velocity = 0;
        bool operator==(const NoteLog&) const = default;
    };
    struct Notes { // chapter N
        bool b = false;
        // Note-ons since the checkpoint, 0 to 128; 128 logs go with low 15 and high 0.
        std::vector<NoteLog> logs;
        // The notes whose note-off came since the checkpoint: bytes for notes 8 × low up to
        // 8 × high + 7, the first note in the most significant bit. Empty when low > high.
        std::uint8_t low = 15;
        std::uint8_t high = 0;
        Bytes offBits;
        bool isOff(std::uint8_t note) const;
        bool operator==(const Notes&) const = default;
    };
    struct ChannelPressure { // chapter T
        bool s = false;
        std::uint8_t pressure = 0;
        bool operator==(const ChannelPressure&) const = default;
    };
    struct PolyPressureLog {
        bool s = false;
        std::uint8_t note = 0;
        bool x = false;
        std::uint8_t pressure = 0;
        bool operator==(const PolyPressureLog&) const = default;
    };
    struct PolyPressure { // chapter A
        bool s = false;
        std::vector<PolyPressureLog> logs; // 1 to 128
        bool operator==(const PolyPressure&) const = default;
    };
    struct Channel {
        bool s = false;
        std::uint8_t channel = 0; // 0 to 15
        bool h = false;           // chapter C uses the enhanced encoding
        std::optional<Program> program;
        std::optional<Controllers> controllers;
        std::optional<Bytes> parameters; // chapter M, whole
        std::optional<PitchWheel> pitchWheel;
        std::optional<Notes> notes;
        std::optional<Bytes> noteExtras; // chapter E, whole
        std::optional<ChannelPressure> channelPressure;
        std::optional<PolyPressure> polyPressure;
        bool operator==(const Channel&) const = default;
    };

    bool singlePacketLoss = false;    // S
    bool enhancedControllers = false; // H
    std::uint16_t checkpoint = 0;     // the sequence number of the checkpoint packet
    std::optional<Bytes> system;      // the system journal, whole
    std::vector<Channel> channels;    // 1 to 16 when present

    bool operator==(const RecoveryJournal&) const = default;

    // The journal that `bytes` holds exactly; none when it is malformed (a length that
    // disagrees with its chapters, a count beyond the bytes, bytes left over).
    static std::optional<RecoveryJournal> parse(ByteView bytes);
    Bytes encode() const;
};

} // namespace velloway
