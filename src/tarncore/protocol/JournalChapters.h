#pragma once

#include "support/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velloway {

// The parts of a recovery journal that RecoveryJournal keeps whole as bytes, read into what a
// receiver repairs from: the parameter chapter (M) of a channel journal, and the system journal
// (chapters D, V, Q, F and X). Written by SentState.
namespace JournalChapters {

// Chapter M: the registered and non-registered parameters touched since the checkpoint, in
// the order they were last selected or set.
struct ParameterLog {
    bool s = false;
    bool nonRegistered = false;           // Q
    std::uint16_t number = 0;             // PNUM-MSB << 7 | PNUM-LSB
    std::optional<std::uint8_t> entryMSB; // J: the last Data Entry MSB (6)
    std::optional<std::uint8_t> entryLSB; // K: the last Data Entry LSB (38)
    // L: increments less decrements since the last data entry (A-BUTTON, its G bit the sign).
    std::optional<int> buttons;
    bool operator==(const ParameterLog&) const = default;
};
struct Parameters {
    bool s = false;
    // E: the last log is the parameter selected now.
    bool lastSelected = false;
    // P: the most significant byte of a selection whose least significant byte has not come,
    // and whether it is a non-registered one.
    std::optional<std::uint8_t> pending;
    bool pendingNonRegistered = false;
    std::vector<ParameterLog> logs;
    bool operator==(const Parameters&) const = default;
};

// The longest channel journal, header included: its LENGTH field has 10 bits.
constexpr std::size_t maxChannelJournalBytes = 0x3FF;

// The parameter numbers of RPN and NRPN "null": no parameter selected.
constexpr std::uint16_t nullParameter = 0x3FFF;
// A key for a parameter that tells registered from non-registered ones.
constexpr std::uint16_t parameterKey(bool nonRegistered, std::uint16_t number) {
    return static_cast<std::uint16_t>((nonRegistered ? 0x4000 : 0) | (number & 0x3FFF));
}
// An A-BUTTON count's largest size.
constexpr int maxButtons = 0x3FFF;

// A registered or non-registered parameter as its data controllers leave it, the same for the
// sender's journal and the receiver's repair.
struct ParameterValue {
    bool nonRegistered = false;
    std::uint16_t number = 0;
    std::optional<std::uint8_t> entryMSB{};
    std::optional<std::uint8_t> entryLSB{};
    int buttons = 0; // increments less decrements since the last data entry
    // Takes data entry (6 or 38, with its value), increment (96) or decrement (97).
    void apply(std::uint8_t controller, std::uint8_t value);
    bool operator==(const ParameterValue&) const = default;
};

// Chapter M as RecoveryJournal keeps it (from its header on); none when malformed.
std::optional<Parameters> readParameters(ByteView chapter);
// Appends the log's header, table of contents and fields.
void writeParameterLog(Bytes& out, const ParameterLog& log);

// Chapter Q: whether the sequencer runs (Start or Continue came after the last Stop) and, when
// known, the song position in MIDI clocks (Song Position Pointer × 6, plus the clocks since).
struct Sequencer {
    bool s = false;
    bool running = false;
    std::optional<std::uint32_t> position;
    bool operator==(const Sequencer&) const = default;
};
// The eight values MIDI Time Code quarter frames carry, by their type: frames (low, high
// nibble), seconds, minutes, hours (the high one with the frame rate). A Full Frame's hours,
// minutes, seconds and frames bytes split into the same nibbles.
using TimeCodeNibbles = std::array<std::uint8_t, 8>;
// Chapter F: the tape position MIDI Time Code left. `complete` is the last Full Frame or whole
// sequence of eight quarter frames (Q clear: coded as a Full Frame's bytes; set: as the eight
// nibbles); `partial` the quarter frames since, a run from type 0 up to `point` (or, with the
// tape going backward, from type 7 down to it), holding the values of that run's types.
struct TimeCode {
    bool s = false;
    std::optional<TimeCodeNibbles> complete;
    bool completeAsFullFrame = false; // Q clear
    std::optional<TimeCodeNibbles> partial;
    bool backward = false; // D
    std::uint8_t point = 0;
    bool operator==(const TimeCode&) const = default;
};
// The quarter frame types of chapter F's partial run, in the order they were sent.
std::vector<std::uint8_t> partialRun(const TimeCode& timeCode);
// The eight values a receiver that heard every MIDI Time Code message holds: the complete
// position (all zero when none) with the partial run's values over it.
TimeCodeNibbles positionOf(const TimeCode& timeCode);

// Chapter X: System Exclusive commands, oldest first, coded as a list (the L bit set) in its
// DATA field, each command without its F0 and ended by its F7. TCOUNT, when there, numbers the
// list's last command among all the session's System Exclusive commands (modulo 256, the
// Full Frames of chapter F left out); those before it are numbered back from it.
struct Exclusives {
    bool s = false;
    std::optional<std::uint8_t> total; // TCOUNT
    // Each command whole (F0 to F7); none for one that is not: cancelled, unfinished, or only
    // its end journaled (FIRST).
    std::vector<std::optional<Bytes>> commands;
    bool operator==(const Exclusives&) const = default;
};

struct System {
    std::optional<std::uint8_t> resets{}; // chapter D's System Reset count, modulo 128
    std::optional<Sequencer> sequencer{};
    std::optional<std::uint8_t> tuneRequests{}; // chapter D's Tune Request count, modulo 128
    std::optional<std::uint8_t> song{};         // chapter D's last Song Select
    // Chapter V: the Active Sense commands of the whole session, modulo 128.
    std::optional<std::uint8_t> activeSenses{};
    std::optional<TimeCode> timeCode{};     // chapter F
    std::optional<Exclusives> exclusives{}; // chapter X
    bool operator==(const System&) const = default;
};
// Which of the system journal's fields are about a command of the packet just before the one
// the journal goes with: their S bits are clear.
struct ChangedInPrevious {
    bool reset = false;
    bool tuneRequest = false;
    bool songSelect = false;
    bool activeSense = false;
    bool timeCode = false;
    bool exclusive = false;
};

// The largest song position chapter Q carries (19 bits).
constexpr std::uint32_t maxPosition = 0x7FFFF;

// The system journal as RecoveryJournal keeps it; none when malformed. A chapter D with
// fields of undefined commands (J, K, Y, Z) hides where the chapters after it start: they are
// left out.
std::optional<System> readSystem(ByteView journal);
// Appends a whole system journal of the chapters given, the S bits clear for the fields in
// `previous`. Chapter Q goes with its S bit clear (which only asks a receiver to look at it):
// tshark reads that bit as chapter Q's T flag and takes a set one for timing fields that are
// not there.
void writeSystem(Bytes& out, const System& system, const ChangedInPrevious& previous);

} // namespace JournalChapters

} // namespace velloway
