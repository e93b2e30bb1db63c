#include "midi/SequencerEvents.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

namespace velloway {

namespace {

constexpr long coderBytes = 16; // an NRPN, the longest event, decodes to 12

constexpr std::uint8_t sysexStart = 0xF0;
constexpr std::uint8_t sysexEnd = 0xF7;

bool isStatus(std::uint8_t byte) {
    return byte >= 0x80;
}

bool isRealTime(std::uint8_t byte) {
    return byte >= 0xF8;
}

// Each status byte starts a message: the coder writes every message with its status.
std::vector<Bytes> splitAtStatusBytes(ByteView bytes) {
    std::vector<Bytes> messages;
    for (const std::uint8_t byte : bytes) {
        if (isStatus(byte) || messages.empty()) {
            messages.emplace_back();
        }
        messages.back().push_back(byte);
    }
    return messages;
}

// A coder that writes every message with its status byte (no running status), so the messages
// of one event can be told apart.
snd_midi_event_t* newCoder() {
    snd_midi_event_t* coder = nullptr;
    if (snd_midi_event_new(coderBytes, &coder) < 0) {
        throw std::bad_alloc();
    }
    snd_midi_event_no_status(coder, 1);
    return coder;
}

} // namespace

SequencerEventDecoder::SequencerEventDecoder() : coder_(newCoder()) {}

SequencerEventDecoder::~SequencerEventDecoder() {
    snd_midi_event_free(coder_);
}

std::vector<Bytes> SequencerEventDecoder::decode(const snd_seq_event_t& event) {
    if (event.type == SND_SEQ_EVENT_SYSEX) {
        return collectSysex(Route{event.source.client, event.source.port, event.dest.port},
                            static_cast<const std::uint8_t*>(event.data.ext.ptr),
                            event.data.ext.len);
    }
    std::array<unsigned char, coderBytes> bytes{};
    const long length = snd_midi_event_decode(coder_, bytes.data(), coderBytes, &event);
    if (length <= 0) {
        return {};
    }
    return splitAtStatusBytes(ByteView(bytes.data(), static_cast<std::size_t>(length)));
}

// Real-time bytes stand alone wherever they are; F0 starts a message and F7 ends it; any other
// status byte ends it unfinished, and the unfinished message is dropped.
std::size_t SequencerEventDecoder::dropOpenSysex() {
    std::size_t open = 0;
    for (auto& [route, message] : sysexInProgress_) {
        if (!message.bytes.empty()) {
            ++open;
            ++dropped_[std::get<2>(route)].overrun;
            message = {{}, true};
        }
    }
    return open;
}

std::map<int, SequencerEventDecoder::Dropped> SequencerEventDecoder::takeDropped() {
    return std::exchange(dropped_, {});
}

std::vector<Bytes> SequencerEventDecoder::collectSysex(const Route& route,
                                                       const std::uint8_t* bytes,
                                                       std::size_t length) {
    std::vector<Bytes> messages;
    InProgress& message = sysexInProgress_[route];
    const auto discard = [&](std::size_t Dropped::*reason) {
        message = {{}, true};
        ++(dropped_[std::get<2>(route)].*reason);
    };
    for (const std::uint8_t byte : ByteView(bytes, length)) {
        if (isRealTime(byte)) {
            messages.push_back({byte});
        } else if (byte == sysexStart) {
            message = {{sysexStart}, false};
        } else if (byte == sysexEnd) {
            if (!message.bytes.empty()) {
                message.bytes.push_back(byte);
                messages.push_back(std::move(message.bytes));
            }
            message = {};
        } else if (isStatus(byte)) {
            message = {}; // the sender broke it off
        } else if (message.discarding) {
            continue;
        } else if (message.bytes.empty()) {
            discard(&Dropped::overrun);
        } else if (message.bytes.size() >= maxSysexBytes) {
            discard(&Dropped::tooLarge);
        } else {
            message.bytes.push_back(byte);
        }
    }
    if (message.bytes.empty() && !message.discarding) {
        sysexInProgress_.erase(route); // nothing held for a sender that may never come back
    }
    return messages;
}

SequencerEventEncoder::SequencerEventEncoder() : coder_(newCoder()) {}

SequencerEventEncoder::~SequencerEventEncoder() {
    snd_midi_event_free(coder_);
}

std::vector<snd_seq_event_t> SequencerEventEncoder::encode(const Bytes& bytes) {
    std::vector<snd_seq_event_t> events;
    snd_midi_event_reset_encode(coder_);
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes[at] == sysexStart) {
            at = appendSysex(bytes, at, events);
            continue;
        }
        // The coder takes bytes until one event is complete and says how many it took.
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        const long used = snd_midi_event_encode(coder_, bytes.data() + at,
                                                static_cast<long>(bytes.size() - at), &event);
        if (used <= 0) {
            break;
        }
        at += static_cast<std::size_t>(used);
        if (event.type != SND_SEQ_EVENT_NONE) {
            events.push_back(event);
        }
    }
    return events;
}

// The System Exclusive message starting at `start`, up to its F7 or the end of `bytes`, as
// events of at most sysexEventBytes; returns where the next message starts.
std::size_t SequencerEventEncoder::appendSysex(const Bytes& bytes, std::size_t start,
                                               std::vector<snd_seq_event_t>& events) {
    const auto end =
        std::find(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(), sysexEnd);
    const std::size_t stop =
        end == bytes.end() ? bytes.size() : static_cast<std::size_t>(end - bytes.begin()) + 1;
    for (std::size_t at = start; at < stop; at += sysexEventBytes) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_sysex(&event, std::min(sysexEventBytes, stop - at),
                             const_cast<std::uint8_t*>(bytes.data() + at));
        events.push_back(event);
    }
    return stop;
}

} // namespace velloway
