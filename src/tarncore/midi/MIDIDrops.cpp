#include "midi/MIDIDrops.h"

namespace velloway {

namespace {

const char* because(MIDIDropReason reason) {
    switch (reason) {
    case MIDIDropReason::queueFull:
        return "the queue between the session and the MIDI system was full";
    case MIDIDropReason::tooLarge:
        return "of a size beyond the MIDI system's port buffer";
    case MIDIDropReason::stale:
        return "of a wait of more than a second for a stalled MIDI server";
    case MIDIDropReason::refused:
        return "the MIDI system refused delivery";
    case MIDIDropReason::noSystem:
        return "no MIDI system answered";
    case MIDIDropReason::sendQueueFull:
        return "the session's queue to the network was full";
    case MIDIDropReason::noNetworkBuffers:
        return "the system was out of network buffers";
    case MIDIDropReason::sendFailed:
        return "a send to the network failed";
    }
    return "";
}

} // namespace

std::string midiDropsText(const MIDIDropCounts& dropped) {
    std::string text;
    for (std::size_t i = 0; i < midiDropReasons; ++i) {
        if (dropped[i] == 0) {
            continue;
        }
        text += (text.empty() ? "" : "; ") + std::to_string(dropped[i]) +
                (dropped[i] == 1 ? " MIDI message was" : " MIDI messages were") +
                " dropped because " + because(static_cast<MIDIDropReason>(i));
    }
    return text;
}

} // namespace velloway
