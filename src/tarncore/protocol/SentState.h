#pragma once

#include "protocol/ChannelRules.h"
#include "protocol/JournalChapters.h"
#include "protocol/RecoveryJournal.h"
#include "support/Bytes.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace velloway {

// What one participant has been sent on each MIDI channel, and in which packet each value
// last changed, so that every packet can carry the recovery journal of the packets since the
// checkpoint. The receiver's feedback moves the checkpoint on, which keeps the journal short.
// The journal is written straight into one buffer from the values that changed, without an
// intermediate RecoveryJournal.
//
// Choices where RFC 6295 leaves room, each the one that ends with the receiver where the
// sender is: Chapter C carries a pedal or switch (64 to 69) twice, its value and its toggle
// count (A and T set); data entry, increment and decrement and the channel mode commands
// (All Sound Off, Reset All Controllers, All Notes Off, Omni, Mono, Poly) carry a command
// count (A set, T clear), counted since the stream began, modulo 64; the mode commands come
// first, in the order they were sent. A Reset All Controllers removes from the journal what
// it reset (modulation, expression, pedals, parameter selection, pitch wheel, pressures);
// All Notes Off and its kin turn the notes they ended into note-offs. Chapter P carries the
// bank in force when the program was sent (B), X when a Reset All Controllers came between
// the bank select and the program, and an LSB of 0 when none was sent. Chapter M carries every
// parameter selected or set since the checkpoint in the order that happened, each with its
// last data entry and the increments less decrements since (A-BUTTON), the one selected now
// last (E); a Reset All Controllers selects the null parameters, NRPN then RPN. The system
// journal carries the System Reset count (chapter D, modulo 128) and the sequencer (chapter
// Q: running, and the song position in clocks); a System Reset clears everything before it.
class SentState {
public:
    // A receiver that sends no feedback never moves the checkpoint: the sender moves it on
    // by itself, so a journal describes at most about this many packets.
    static constexpr std::uint16_t maxHistoryPackets = 512;

    explicit SentState(std::uint16_t firstSequence) : checkpoint_(firstSequence) {}

    // A note-on whose packet was lost sounds late at the receiver only while it is at most
    // this old (seconds): later it would land in the middle of what followed. Interactive
    // performance notices tens of milliseconds; a tenth of a second still lets the repair by
    // the next packet of a phrase sound it, while a guard packet's (0.25 s on) does not.
    static constexpr double lateNoteOnLimit = 0.1;

    // Takes in one complete message sent at time `at` (seconds, on any steady clock) in the
    // packet with `sequence`; a checkpoint more than maxHistoryPackets behind it moves on to
    // half that behind.
    void record(const Bytes& message, std::uint16_t sequence, double at = 0);
    // The receiver has every packet up to `sequence`: the journal starts after it.
    void acknowledge(std::uint16_t sequence);
    // The journal of what changed since the checkpoint, encoded for the packet with sequence
    // `packet` sent at `now`; empty when nothing did.
    Bytes encodedJournal(std::uint16_t packet, double now = 0) const;
    // The same journal within `limit` bytes: when it is larger, the checkpoint moves on, in
    // halving steps towards `packet`, until the journal of the packets after it fits (a
    // receiver that lost earlier ones ends the notes it started instead). Empty when nothing
    // changed since the checkpoint, or not even the previous packet's changes fit: then the
    // next journal starts from `packet`.
    Bytes journalWithin(std::uint16_t packet, double now, std::size_t limit);
    // The same journal, read back.
    std::optional<RecoveryJournal> journal(std::uint16_t packet, double now = 0) const;
    std::uint16_t checkpoint() const { return checkpoint_; }

private:
    // A value and the packet it last changed in; unchanged since the checkpoint when none.
    template <typename Value> struct Tracked {
        Value value{};
        std::optional<std::uint16_t> changedIn;
    };
    // One value per note or controller number, and which of them have changed in a packet
    // that is remembered, so a journal visits only those.
    struct Table {
        std::array<Tracked<std::uint8_t>, 128> values;
        std::bitset<128> changed;
        void change(std::uint8_t index, std::uint8_t value, std::uint16_t sequence);
    };
    // The bank selected, and whether a Reset All Controllers came after its selection.
    struct Bank {
        std::optional<std::uint8_t> msb;
        std::optional<std::uint8_t> lsb;
        bool resetSince = false;
    };
    // A registered or non-registered parameter as the sender left it.
    struct Parameter : JournalChapters::ParameterValue {
        std::optional<std::uint16_t> changedIn{};
        std::uint32_t touched = 0; // when last selected or set, counted per channel
    };
    struct Channel {
        Tracked<std::uint8_t> program;
        Bank bankAtProgram; // the bank in force when the program was sent
        Bank bank;
        Table controllers;
        // For switches, how often they toggled; for counted controllers, how many came;
        // both modulo ChannelRules::countModulus.
        Table counts;
        // The order in which the mode commands last came, for replaying them in that order.
        std::array<std::uint32_t, 8> modeOrder{};
        std::uint32_t modeCommands = 0;
        Tracked<std::uint16_t> pitchWheel{ChannelRules::pitchWheelCentre, {}};
        Table notes; // the velocity sounding, 0 when off
        std::array<double, 128> noteOnAt{};
        Tracked<std::uint8_t> channelPressure;
        Table notePressure;
        // Each one ever selected or set, by its key (non-registered ones from 0x4000 up).
        std::map<std::uint16_t, Parameter> parameters;
        std::array<std::uint8_t, 4> selectors{}; // controllers 98 to 101
        bool nonRegisteredSelected = false;
        std::uint32_t parameterTouches = 0;
        std::optional<std::uint16_t> lastChangedIn; // of any value above
    };
    struct Sequencer {
        bool running = false;
        std::uint32_t position = 0; // in MIDI clocks
        std::optional<std::uint16_t> changedIn;
    };

    bool sinceCheckpoint(const std::optional<std::uint16_t>& changedIn) const;
    void recordControlChange(Channel& channel, std::uint8_t number, std::uint8_t value,
                             std::uint16_t sequence);
    void resetControllers(Channel& channel, std::uint16_t sequence);
    void recordParameterControl(Channel& channel, std::uint8_t number, std::uint8_t value,
                                std::uint16_t sequence);
    Parameter& touchParameter(Channel& channel, bool nonRegistered, std::uint16_t number,
                              std::uint16_t sequence);
    void recordSystem(const Bytes& message, std::uint16_t sequence);
    void writeParameters(Bytes& out, const Channel& channel, std::uint16_t previous,
                         std::uint8_t& contents, std::uint8_t& channelS) const;
    bool writeSystem(Bytes& out, std::uint16_t previous) const;
    bool writeChannel(Bytes& out, std::uint8_t number, const Channel& channel, std::uint16_t packet,
                      double now, bool& single) const;
    void writeNotes(Bytes& out, const Channel& channel, std::uint16_t previous, double now,
                    std::uint8_t& contents, std::uint8_t& channelS) const;
    void forgetBeforeCheckpoint();
    void forgetBeforeCheckpoint(Table& table) const;

    std::uint16_t checkpoint_;
    std::array<Channel, 16> channels_;
    Tracked<std::uint8_t> resets_; // System Resets, modulo 128
    Sequencer sequencer_;
};

} // namespace velloway
