#pragma once

#include "protocol/RecoveryJournal.h"
#include "support/Bytes.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

namespace velloway {

// What one participant has been sent on each MIDI channel, and in which packet each value
// last changed, so that every packet can carry the recovery journal of the packets since the
// checkpoint. The receiver's feedback moves the checkpoint on, which keeps the journal short.
class SentState {
public:
    // A journal larger than this is left out of the packet: the loss it would repair stays.
    static constexpr std::size_t maxJournalBytes = 1000;
    // A receiver that sends no feedback never moves the checkpoint: the sender moves it on
    // by itself, so a journal describes at most about this many packets.
    static constexpr std::uint16_t maxHistoryPackets = 512;

    explicit SentState(std::uint16_t firstSequence) : checkpoint_(firstSequence) {}

    // Takes in one complete message sent in the packet with `sequence`; a checkpoint more
    // than maxHistoryPackets behind it moves on to half that behind.
    void record(const Bytes& message, std::uint16_t sequence);
    // The receiver has every packet up to `sequence`: the journal starts after it.
    void acknowledge(std::uint16_t sequence);
    // The journal of what changed since the checkpoint, encoded for a packet; empty when
    // nothing did, or when it would be larger than maxJournalBytes.
    Bytes encodedJournal() const;
    // The same journal, read back.
    std::optional<RecoveryJournal> journal() const;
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
    struct Channel {
        Tracked<std::uint8_t> program;
        std::optional<std::uint8_t> bankMSB;
        std::optional<std::uint8_t> bankLSB;
        Table controllers;
        Tracked<std::uint16_t> pitchWheel;
        Table notes; // the velocity sounding, 0 when off
        Tracked<std::uint8_t> channelPressure;
        Table notePressure;
        std::optional<std::uint16_t> lastChangedIn; // of any value above
    };

    bool sinceCheckpoint(const std::optional<std::uint16_t>& changedIn) const;
    std::optional<RecoveryJournal::Channel> journalOf(std::uint8_t number,
                                                      const Channel& channel) const;
    void forgetBeforeCheckpoint();
    void forgetBeforeCheckpoint(Table& table) const;

    std::uint16_t checkpoint_;
    std::array<Channel, 16> channels_;
};

} // namespace velloway
