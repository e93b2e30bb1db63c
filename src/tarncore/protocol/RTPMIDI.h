#pragma once

#include "support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// RTP-MIDI data packets: reading the RTP header and finding the recovery journal, cutting
// outgoing messages into command lists and wrapping one list into a datagram.
namespace velloway::RTPMIDI {

inline constexpr std::uint8_t payloadType = 97;
inline constexpr std::size_t maxListBytes = 1000;
// The UDP payload of a datagram that crosses an Ethernet path unfragmented (1500 bytes less the
// IPv4 and UDP headers); every data packet stays within it, command list and journal together.
inline constexpr std::size_t maxDatagramBytes = 1472;
// What a data packet spends besides its command list and journal: the RTP header and the
// longest command section header.
inline constexpr std::size_t packetOverheadBytes = 14;

struct Header {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::size_t payloadStart = 0; // the command section header
    std::size_t payloadEnd = 0;   // one past the payload, padding cut off
    bool operator==(const Header&) const = default;
};

// The RTP header of a received datagram, or none unless it is a well-formed RTP-MIDI packet.
std::optional<Header> header(ByteView datagram);

// The recovery journal after the command list, when the packet's J flag says one follows and
// the list leaves room for it; its contents are not checked here.
std::optional<ByteView> journal(ByteView datagram, const Header& header);

// One command list, and where the messages it was cut from stand: every message before
// `messagesEnd` has ended in this list or an earlier one.
struct CommandList {
    Bytes bytes;
    std::size_t messagesEnd = 0;
};

// Cuts complete MIDI messages into command lists of at most `listLimit` bytes each
// (a longer System Exclusive message is split into segments). `listLimit` must exceed 2.
std::vector<CommandList> commandLists(const std::vector<Bytes>& messages,
                                      std::size_t listLimit = maxListBytes);
// The bytes of commandLists() alone.
std::vector<Bytes> packetize(const std::vector<Bytes>& messages,
                             std::size_t listLimit = maxListBytes);

// Makes `datagram` a data packet carrying one command list (which may be empty), keeping its
// storage; a recovery journal appended to it afterwards is announced by announceJournal.
void writePacket(Bytes& datagram, ByteView list, std::uint16_t sequence, std::uint32_t timestamp,
                 std::uint32_t ssrc);
// Sets the J flag of a packet from writePacket, whose journal follows its command list.
void announceJournal(Bytes& datagram);
// One data packet carrying one command list (which may be empty) and, when given, a recovery
// journal after it.
Bytes packet(ByteView list, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc,
             ByteView journal = {});

} // namespace velloway::RTPMIDI
