#pragma once

#include "support/Bytes.h"

#include <alsa/asoundlib.h>
#include <map>
#include <tuple>
#include <vector>

namespace velloway {

// MIDI 1.0 messages to and from ALSA sequencer events, whole messages either way. One event may
// stand for several messages (a 14-bit controller is two controller messages, an RPN or NRPN
// four) and one System Exclusive message may take several events, so neither side may assume
// one event is one message. Needs no sequencer: alsa-lib's MIDI event coder is plain code.

// Sequencer events to messages. Throws std::bad_alloc when alsa-lib cannot make its coder.
class SequencerEventDecoder {
public:
    SequencerEventDecoder();
    ~SequencerEventDecoder();
    SequencerEventDecoder(const SequencerEventDecoder&) = delete;
    SequencerEventDecoder& operator=(const SequencerEventDecoder&) = delete;

    // An unfinished System Exclusive message larger than this is dropped: the bound the
    // network side keeps too.
    static constexpr std::size_t maxSysexBytes = 1048576;

    // The whole messages `event` completes. System Exclusive pieces are held per sending port
    // and destination port until their F7, so two programs' messages never splice; real-time
    // bytes come out at once, even from inside a piece.
    std::vector<Bytes> decode(const snd_seq_event_t& event);
    // Forgets every unfinished System Exclusive message, after events were lost (an overrun):
    // one of them may miss a piece. Tells how many were dropped.
    std::size_t dropOpenSysex();

    // The System Exclusive messages dropped since the last call, by the destination port they
    // were for.
    struct Dropped {
        std::size_t tooLarge = 0; // grew past maxSysexBytes
        std::size_t overrun = 0;  // unfinished when events were lost
        bool operator==(const Dropped&) const = default;
    };
    std::map<int, Dropped> takeDropped();

private:
    // Sending client, sending port, destination port.
    using Route = std::tuple<int, int, int>;

    std::vector<Bytes> collectSysex(const Route& route, const std::uint8_t* bytes,
                                    std::size_t length);

    // A System Exclusive message coming from one route: its bytes so far, or, while
    // `discarding`, the rest of one that was dropped.
    struct InProgress {
        Bytes bytes;
        bool discarding = false;
    };

    snd_midi_event_t* coder_ = nullptr;
    std::map<Route, InProgress> sysexInProgress_;
    std::map<int, Dropped> dropped_;
};

// Messages to sequencer events. Throws std::bad_alloc when alsa-lib cannot make its coder.
class SequencerEventEncoder {
public:
    // System Exclusive goes out in events of at most this many bytes.
    static constexpr std::size_t sysexEventBytes = 256;

    SequencerEventEncoder();
    ~SequencerEventEncoder();
    SequencerEventEncoder(const SequencerEventEncoder&) = delete;
    SequencerEventEncoder& operator=(const SequencerEventEncoder&) = delete;

    // One event per message in `bytes`, and one per piece of System Exclusive; the System
    // Exclusive events point into `bytes`, which must outlive them. Source, destination and
    // timing are left for the caller.
    std::vector<snd_seq_event_t> encode(const Bytes& bytes);

private:
    static std::size_t appendSysex(const Bytes& bytes, std::size_t start,
                                   std::vector<snd_seq_event_t>& events);

    snd_midi_event_t* coder_ = nullptr;
};

} // namespace velloway
