#pragma once

#include "Require.h"
#include "protocol/RTPMIDIParser.h"
#include "support/Bytes.h"

#include <algorithm>

namespace velloway::fuzz {

// A MIDI message as the parser and the session hand it on: a status byte, then data bytes
// only; a System Exclusive message whole (F0 ... F7) and no longer than the parser keeps, any
// other message at most three bytes.
inline void requireWellFormedMessage(const Bytes& message) {
    const auto isData = [](std::uint8_t byte) { return byte < 0x80; };
    require(!message.empty() && message.front() >= 0x80);
    if (message.front() == 0xF0) {
        require(message.size() >= 2 && message.back() == 0xF7);
        require(message.size() <= RTPMIDIParser::maxSysexBytes + 1);
        require(std::all_of(message.begin() + 1, message.end() - 1, isData));
    } else {
        require(message.size() <= 3 && std::all_of(message.begin() + 1, message.end(), isData));
    }
}

} // namespace velloway::fuzz
