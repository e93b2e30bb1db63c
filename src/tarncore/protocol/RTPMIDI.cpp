#include "protocol/RTPMIDI.h"

#include "protocol/ByteOrder.h"

#include <algorithm>
#include <cassert>

namespace velloway::RTPMIDI {

namespace {

constexpr std::size_t fixedHeaderBytes = 12;
constexpr std::uint8_t versionTwo = 0x80;
constexpr std::uint8_t paddingBit = 0x20;
constexpr std::uint8_t extensionBit = 0x10;
constexpr std::uint8_t csrcCountMask = 0x0F;
constexpr std::uint8_t markerBit = 0x80;
constexpr std::size_t shortListLimit = 15;
constexpr std::uint8_t longListFlag = 0x80; // B flag: 12-bit length in two bytes
constexpr std::uint8_t journalFlag = 0x40;  // J flag: a recovery journal follows the list

constexpr std::uint8_t sysexStart = 0xF0;
constexpr std::uint8_t sysexEnd = 0xF7;
constexpr std::uint8_t segmentContinues = 0xF0;

void moveToResult(CommandList& current, std::vector<CommandList>& result) {
    if (!current.bytes.empty()) {
        result.push_back(std::move(current));
        current = CommandList{{}, result.back().messagesEnd};
    }
}

// Appends a System Exclusive message too long for one list as segments; the message ends in
// the last one, which reaches `messagesEnd`.
void appendSysexSegments(const Bytes& message, std::size_t listLimit, std::size_t messagesEnd,
                         std::vector<CommandList>& result) {
    auto bodyBegin = message.begin() + 1;
    auto bodyEnd = message.back() == sysexEnd ? message.end() - 1 : message.end();
    const std::size_t chunkBytes = listLimit - 2;
    bool first = true;
    while (bodyBegin != bodyEnd) {
        const auto chunk = std::min<std::size_t>(chunkBytes, bodyEnd - bodyBegin);
        Bytes list;
        list.reserve(chunk + 2);
        list.push_back(first ? sysexStart : sysexEnd);
        list.insert(list.end(), bodyBegin, bodyBegin + chunk);
        bodyBegin += chunk;
        const bool last = bodyBegin == bodyEnd;
        list.push_back(last ? sysexEnd : segmentContinues);
        result.push_back({std::move(list), last ? messagesEnd : messagesEnd - 1});
        first = false;
    }
}

} // namespace

std::optional<Header> header(ByteView datagram) {
    const std::size_t size = datagram.size();
    if (size < fixedHeaderBytes + 1) {
        return std::nullopt;
    }
    const std::uint8_t first = datagram[0];
    if ((first & 0xC0) != versionTwo || (datagram[1] & ~markerBit) != payloadType) {
        return std::nullopt;
    }
    const std::size_t csrcBytes = 4 * static_cast<std::size_t>(first & csrcCountMask);
    std::size_t start = fixedHeaderBytes + csrcBytes;
    if (first & extensionBit) {
        if (size < csrcBytes + 16) {
            return std::nullopt;
        }
        start = csrcBytes + 16 + 4 * static_cast<std::size_t>(be16(datagram, csrcBytes + 14));
    }
    std::size_t end = size;
    if (first & paddingBit) {
        const std::size_t padding = datagram[size - 1];
        if (padding > size) {
            return std::nullopt;
        }
        end = size - padding;
    }
    if (start >= end) {
        return std::nullopt;
    }
    return Header{be16(datagram, 2), be32(datagram, 4), be32(datagram, 8), start, end};
}

std::optional<ByteView> journal(ByteView datagram, const Header& header) {
    const std::uint8_t flags = datagram[header.payloadStart];
    if ((flags & journalFlag) == 0) {
        return std::nullopt;
    }
    const bool longList = (flags & longListFlag) != 0;
    const std::size_t listHeader = longList ? 2 : 1;
    if (header.payloadStart + listHeader > header.payloadEnd) {
        return std::nullopt;
    }
    const std::size_t length =
        longList ? (flags & 0x0F) << 8 | datagram[header.payloadStart + 1] : flags & 0x0F;
    const std::size_t start = header.payloadStart + listHeader + length;
    if (start >= header.payloadEnd) {
        return std::nullopt;
    }
    return datagram.subspan(start, header.payloadEnd - start);
}

std::vector<CommandList> commandLists(const std::vector<Bytes>& messages, std::size_t listLimit) {
    assert(listLimit > 2);
    std::vector<CommandList> result;
    CommandList current;
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const Bytes& message = messages[index];
        if (message.empty()) {
            current.messagesEnd = index + 1;
            continue;
        }
        if (message.front() == sysexStart && message.size() > listLimit) {
            moveToResult(current, result);
            appendSysexSegments(message, listLimit, index + 1, result);
            current.messagesEnd = index + 1;
            continue;
        }
        if (!current.bytes.empty()) {
            if (current.bytes.size() + 1 + message.size() > listLimit) {
                moveToResult(current, result);
            } else {
                current.bytes.push_back(0x00); // delta time
            }
        }
        current.bytes.insert(current.bytes.end(), message.begin(), message.end());
        current.messagesEnd = index + 1;
    }
    moveToResult(current, result);
    return result;
}

std::vector<Bytes> packetize(const std::vector<Bytes>& messages, std::size_t listLimit) {
    std::vector<Bytes> lists;
    for (CommandList& list : commandLists(messages, listLimit)) {
        lists.push_back(std::move(list.bytes));
    }
    return lists;
}

void writePacket(Bytes& datagram, ByteView list, std::uint16_t sequence, std::uint32_t timestamp,
                 std::uint32_t ssrc) {
    datagram.clear();
    datagram.push_back(versionTwo);
    datagram.push_back(payloadType);
    appendBE16(datagram, sequence);
    appendBE32(datagram, timestamp);
    appendBE32(datagram, ssrc);
    if (list.size() <= shortListLimit) {
        datagram.push_back(static_cast<std::uint8_t>(list.size()));
    } else {
        datagram.push_back(static_cast<std::uint8_t>(longListFlag | ((list.size() >> 8) & 0x0F)));
        datagram.push_back(static_cast<std::uint8_t>(list.size() & 0xFF));
    }
    datagram.insert(datagram.end(), list.begin(), list.end());
}

void announceJournal(Bytes& datagram) {
    datagram[fixedHeaderBytes] |= journalFlag;
}

Bytes packet(ByteView list, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc,
             ByteView journal) {
    Bytes datagram;
    datagram.reserve(fixedHeaderBytes + 2 + list.size() + journal.size());
    writePacket(datagram, list, sequence, timestamp, ssrc);
    if (!journal.empty()) {
        datagram.insert(datagram.end(), journal.begin(), journal.end());
        announceJournal(datagram);
    }
    return datagram;
}

} // namespace velloway::RTPMIDI
