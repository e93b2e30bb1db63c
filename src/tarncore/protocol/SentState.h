#pragma once

#include "protocol/ChannelJournalImage.h"
#include "protocol/ChannelRules.h"
#include "protocol/JournalChapters.h"
#include "protocol/JournalHistory.h"
#include "protocol/RecoveryJournal.h"
#include "protocol/SentSystemState.h"
#include "support/Bytes.h"

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace velloway {

// What one participant has been sent on each MIDI channel, and in which packet each value
// last changed, so that every packet can carry the recovery journal of the packets since the
// checkpoint. The receiver's feedback moves the checkpoint on, which keeps the journal short.
// The channels' journals are kept encoded in one ChannelJournalImage, which each message
// recorded changes in place the way the chapter is laid out: a note log inserted, patched or
// removed at its rank among the notes sounding, the off-bits rewritten (one byte unless their
// first or last byte moves), a controller's value and count logs at their rank after the mode
// commands, chapter A's logs likewise, chapters P, W and T written whole; the lengths, the table
// of contents, chapter N's LOW and HIGH and the log counts follow. The image holds every S bit
// set, as a journal for a packet further on has them, and notes those that a journal for the
// packet after the last one recorded clears: each change notes its element (by its offset,
// which moves with the bytes), its chapter and its channel, and the next packet's first message
// forgets them. Writing a journal is then the system journal, a copy of the image (the noted S
// bits cleared in it for the packet right after the last one recorded) and the journal header.
// Rare and sweeping changes (mode commands, Reset All Controllers, parameters, more than 128
// controller logs), a checkpoint that moves, a note-on marked as still to play (Y) that grows
// too old, or a clock that goes back leave a channel to be written afresh into the image, with
// the S bits of the packet recorded last, before the next journal. Only a journal for a packet
// not after the last one recorded, or right after a packet recorded out of order, is written
// from the values alone, as journalWrittenAfresh always does. Nothing is allocated per packet
// once the buffers have grown (a parameter touched for the first time aside).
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
// journal is SentSystemState's; a System Reset clears the channels too.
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
    // Appends the same journal to `out` within `limit` bytes and gives its size: when it is
    // larger, or one channel's journal is longer than its length field can say, the checkpoint
    // moves on, in halving steps towards `packet`, until the journal of the packets after it
    // fits (a receiver that lost earlier ones ends the notes it started instead). Nothing (0) when
    // nothing changed since the checkpoint, or not even the previous packet's changes fit: then the
    // next journal starts from `packet`.
    std::size_t journalWithin(Bytes& out, std::uint16_t packet, double now, std::size_t limit);
    // The same journal written from the values alone, as a sender that keeps nothing encoded
    // writes it: what the kept one must equal.
    Bytes journalWrittenAfresh(std::uint16_t packet, double now = 0) const;
    // The same journal, read back.
    std::optional<RecoveryJournal> journal(std::uint16_t packet, double now = 0) const;
    std::uint16_t checkpoint() const { return checkpoint_; }

private:
    // A set of note or controller numbers, visited in ascending order.
    class NumberSet {
    public:
        void set(std::uint8_t number) { words_[number >> 6] |= bit(number); }
        void reset(std::uint8_t number) { words_[number >> 6] &= ~bit(number); }
        void clear() { words_ = {}; }
        bool test(std::uint8_t number) const { return (words_[number >> 6] & bit(number)) != 0; }
        NumberSet operator|(const NumberSet& other) const {
            return {{words_[0] | other.words_[0], words_[1] | other.words_[1]}};
        }
        NumberSet operator&(const NumberSet& other) const {
            return {{words_[0] & other.words_[0], words_[1] & other.words_[1]}};
        }
        NumberSet without(const NumberSet& other) const {
            return {{words_[0] & ~other.words_[0], words_[1] & ~other.words_[1]}};
        }
        bool empty() const { return (words_[0] | words_[1]) == 0; }
        std::size_t size() const { return count(words_[0]) + count(words_[1]); }
        std::uint8_t lowest() const {
            return static_cast<std::uint8_t>(words_[0] != 0 ? std::countr_zero(words_[0])
                                                            : 64 + std::countr_zero(words_[1]));
        }
        std::uint8_t highest() const {
            return static_cast<std::uint8_t>(words_[1] != 0 ? 127 - std::countl_zero(words_[1])
                                                            : 63 - std::countl_zero(words_[0]));
        }
        // How many numbers below `number` it holds.
        std::size_t countBelow(std::uint8_t number) const {
            const std::uint64_t below = (std::uint64_t{1} << (number & 63)) - 1;
            return number < 64 ? count(words_[0] & below)
                               : count(words_[0]) + count(words_[1] & below);
        }
        // The eight numbers from 8 * index, the lowest in the top bit.
        std::uint8_t octet(std::size_t index) const;
        // The visit may change the set; it sees the numbers that were in it when it began.
        template <typename Visit> void forEach(Visit visit) const {
            for (std::size_t word = 0; word < words_.size(); ++word) {
                for (std::uint64_t bits = words_[word]; bits != 0; bits &= bits - 1) {
                    visit(static_cast<std::uint8_t>(word * 64 + std::countr_zero(bits)));
                }
            }
        }

        std::array<std::uint64_t, 2> words_{};

    private:
        static std::uint64_t bit(std::uint8_t number) { return std::uint64_t{1} << (number & 63); }
        // The bits set, counted in place (without an instruction for it the library's count is
        // a call).
        static std::size_t count(std::uint64_t bits) {
            bits -= bits >> 1 & 0x5555555555555555;
            bits = (bits & 0x3333333333333333) + (bits >> 2 & 0x3333333333333333);
            bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
            return static_cast<std::size_t>(bits * 0x0101010101010101 >> 56);
        }
    };
    // One value per note or controller number, and which of them changed since the checkpoint
    // (kept exact whenever the checkpoint moves), so a journal visits only those, and in which
    // packet each of those last changed.
    struct Table {
        std::array<std::uint8_t, 128> values{};
        std::array<std::uint16_t, 128> changedIn{}; // for the numbers in `changed`
        NumberSet changed;
        void change(std::uint8_t index, std::uint8_t value, std::uint16_t sequence) {
            values[index] = value;
            changedIn[index] = sequence;
            changed.set(index);
        }
    };
    // When the image took a channel's journal afresh (its Y bits clear for the note-ons too
    // old then), and until when its Y bits that are set hold.
    struct Encoded {
        double writtenAt = -std::numeric_limits<double>::infinity();
        double playableUntil = std::numeric_limits<double>::infinity();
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
        Table notes;        // the velocity sounding, 0 when off
        NumberSet sounding; // the notes whose velocity is not 0
        std::array<double, 128> noteOnAt{};
        Tracked<std::uint8_t> channelPressure;
        Table notePressure;
        // Each one ever selected or set, by its key (non-registered ones from 0x4000 up).
        std::map<std::uint16_t, Parameter> parameters;
        std::array<std::uint8_t, 4> selectors{}; // controllers 98 to 101
        bool nonRegisteredSelected = false;
        std::uint32_t parameterTouches = 0;
        std::optional<std::uint16_t> lastChangedIn; // of any value above
        mutable Encoded encoded;
    };

    bool sinceCheckpoint(const std::optional<std::uint16_t>& changedIn) const;
    static void changeNote(Channel& channel, std::uint8_t note, std::uint8_t velocity,
                           std::uint16_t sequence);
    void recordChannelMessage(const Bytes& message, std::uint16_t sequence, double at);
    void recordControlChange(Channel& channel, std::uint8_t number, std::uint8_t value,
                             std::uint16_t sequence);
    void resetControllers(Channel& channel, std::uint16_t sequence);
    void recordParameterControl(Channel& channel, std::uint8_t number, std::uint8_t value,
                                std::uint16_t sequence);
    Parameter& touchParameter(Channel& channel, bool nonRegistered, std::uint16_t number,
                              std::uint16_t sequence);
    void forgetChannels();

    // Keeping the image: each takes what one message changed into the channel's journal.
    void beginPacket(std::uint16_t sequence);
    void rewriteLater(std::uint8_t number);
    void encodeNote(std::uint8_t number, std::uint8_t note, bool wasLogged, bool wasOff);
    void encodeController(std::uint8_t number, std::uint8_t controller, bool hadValue,
                          bool hadCount, bool counted);
    void encodeNotePressure(std::uint8_t number, std::uint8_t note, bool had);
    void encodeSingle(std::uint8_t number, ChannelJournalImage::Chapter chapter, ByteView bytes);
    // Chapters P, W and T as the channel holds them now, their S bits set: each is written whole.
    static std::array<std::uint8_t, 3> programChapter(const Channel& channel);
    static std::array<std::uint8_t, 2> wheelChapter(const Channel& channel);
    static std::array<std::uint8_t, 1> pressureChapter(const Channel& channel);

    class PartWriter;
    // Gives the length of the longest channel journal it wrote.
    std::size_t writeJournal(Bytes& out, std::uint16_t packet, double now, bool afresh) const;
    bool writesAfresh(std::uint16_t packet) const;
    std::size_t writeChannelsAfresh(Bytes& out, std::uint16_t packet, double now, bool& single,
                                    int& count) const;
    void refreshImage(double now) const;
    void rewriteChannel(std::uint8_t number, double now) const;

    void moveCheckpoint(std::uint16_t to);
    void forgetBeforeCheckpoint();
    void forgetBeforeCheckpoint(Table& table) const;

    std::uint16_t checkpoint_;
    std::array<Channel, 16> channels_;
    SentSystemState system_;

    // The channels' journals as a journal for a packet after the last one recorded holds them,
    // with every S bit set.
    mutable ChannelJournalImage image_;
    mutable std::uint16_t stale_ = 0; // channels whose journal the image must take afresh
    mutable double playableUntil_ = std::numeric_limits<double>::infinity(); // all channels'
    mutable double writtenAt_ = -std::numeric_limits<double>::infinity();    // the latest channel's
    // The packet recorded last, and whether one came out of order after it.
    std::optional<std::uint16_t> last_;
    bool afreshAfterLast_ = false;
    // Buffers kept to write channels' journals afresh in.
    mutable Bytes scratch_;
    mutable std::vector<const Parameter*> parameterOrder_;
    mutable std::vector<std::uint32_t> scratchCleared_;
};

} // namespace velloway
