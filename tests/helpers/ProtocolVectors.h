#pragma once

#include "protocol/AppleMIDICommand.h"
#include "support/Bytes.h"

#include <optional>
#include <string>
#include <vector>

// Readable wire vectors shared by the unit tests and the fuzzers' seed corpus.
namespace velloway::test {

struct DecodeCase {
    std::string name;
    Bytes datagram;
    std::optional<AppleMIDICommand> expected;
};

// Received session datagrams and what they decode to.
const std::vector<DecodeCase>& appleMIDIDecodeCases();

struct ParseCase {
    std::string name;
    std::vector<Bytes> packets;  // fed in order to one parser
    std::vector<Bytes> expected; // every message emitted over all packets
};

// Received data packets and the messages a fresh parser emits for them.
const std::vector<ParseCase>& rtpMIDIParseCases();

// An RTP-MIDI data packet around a command section (its header byte(s) included).
Bytes dataPacket(const Bytes& commandSection, std::uint16_t sequence = 1);

} // namespace velloway::test
