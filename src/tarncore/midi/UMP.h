#pragma once

#include "support/Bytes.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

// Universal MIDI Packets of the MIDI 1.0 protocol: system messages (type 1), MIDI 1.0 channel
// voice messages (type 2) and 7-bit System Exclusive data (type 3), converted to and from
// MIDI 1.0 byte messages.
namespace velloway::UMP {

// One packet: its words, the message type and group in the top byte of the first.
using Packet = std::vector<std::uint32_t>;

// The packets for one complete MIDI 1.0 message in `group` (its low 4 bits); none when the
// bytes are not a message this converts (no status byte, a lone end of exclusive).
std::vector<Packet> words(ByteView message, std::uint8_t group);

// A list of MIDI 1.0 messages, each viewable as bytes.
template <typename Messages>
concept MessageList = std::ranges::input_range<Messages> &&
    std::convertible_to<std::ranges::range_reference_t<Messages>, ByteView>;

// The packets for each of `messages` in turn, all in one list; messages this does not convert
// add none.
template <MessageList Messages>
std::vector<Packet> words(const Messages& messages, std::uint8_t group) {
    std::vector<Packet> packets;
    for (ByteView message : messages) {
        for (Packet& packet : words(message, group)) {
            packets.push_back(std::move(packet));
        }
    }
    return packets;
}

// The length in words of a packet of message type `type` (0 to 15).
std::size_t wordCount(std::uint8_t type);

// Turns a stream of packets back into complete MIDI 1.0 messages. A System Exclusive message
// split over several calls is collected in `sysex` (starting with 0xF0) until its end packet.
struct Decoder {
    std::optional<Bytes> sysex;

    // The complete messages found in `packets` (whole packets back to back), in order. A packet
    // cut off by the end of the list is dropped.
    std::vector<Bytes> decode(std::span<const std::uint32_t> packets);

    // The complete messages found in each of `list` in turn, as decode() of each one gives them.
    std::vector<Bytes> decode(const std::vector<Packet>& list);
};

} // namespace velloway::UMP
