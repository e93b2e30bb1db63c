#include "midi/UMP.h"

#include <algorithm>
#include <array>

namespace velloway::UMP {

namespace {

constexpr std::uint8_t systemType = 1;
constexpr std::uint8_t channelVoiceType = 2;
constexpr std::uint8_t sysexType = 3;
constexpr std::size_t sysexChunk = 6;

enum SysexStatus : std::uint8_t { complete = 0, start = 1, more = 2, end = 3 };

std::uint32_t header(std::uint8_t type, std::uint8_t group) {
    return std::uint32_t{type} << 28 | std::uint32_t{static_cast<std::uint8_t>(group & 0x0F)} << 24;
}

std::vector<Packet> sysexPackets(ByteView message, std::uint8_t group) {
    Bytes body;
    const std::size_t last = message.back() == 0xF7 ? message.size() - 1 : message.size();
    for (std::size_t i = 1; i < last; ++i) {
        if (message[i] < 0x80) {
            body.push_back(message[i]);
        }
    }
    const std::size_t chunks =
        std::max<std::size_t>(1, (body.size() + sysexChunk - 1) / sysexChunk);
    std::vector<Packet> packets;
    packets.reserve(chunks);
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const std::size_t from = chunk * sysexChunk;
        const std::size_t count = std::min(sysexChunk, body.size() - std::min(from, body.size()));
        std::array<std::uint8_t, sysexChunk> data{};
        std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(from), count, data.begin());
        const SysexStatus status = chunks == 1           ? complete
                                   : chunk == 0          ? start
                                   : chunk == chunks - 1 ? end
                                                         : more;
        packets.push_back({header(sysexType, group) | std::uint32_t{status} << 20 |
                               std::uint32_t(count) << 16 | std::uint32_t{data[0]} << 8 | data[1],
                           std::uint32_t{data[2]} << 24 | std::uint32_t{data[3]} << 16 |
                               std::uint32_t{data[4]} << 8 | data[5]});
    }
    return packets;
}

Packet shortPacket(ByteView message, std::uint8_t group) {
    const std::uint8_t type = message[0] >= 0xF0 ? systemType : channelVoiceType;
    const std::uint32_t first = message.size() > 1 ? message[1] & 0x7F : 0;
    const std::uint32_t second = message.size() > 2 ? message[2] & 0x7F : 0;
    return {header(type, group) | std::uint32_t{message[0]} << 16 | first << 8 | second};
}

// The length of a MIDI 1.0 message by its status byte.
std::size_t messageLength(std::uint8_t status) {
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2) {
        return 3;
    }
    if (status < 0xE0 || status == 0xF1 || status == 0xF3) {
        return 2;
    }
    return 1;
}

std::optional<Bytes> shortMessage(std::uint32_t word, std::uint8_t type) {
    const auto status = static_cast<std::uint8_t>(word >> 16);
    const bool suitsType = type == systemType ? status >= 0xF0 : status < 0xF0;
    if (status < 0x80 || !suitsType) {
        return std::nullopt;
    }
    Bytes message{status, static_cast<std::uint8_t>(word >> 8 & 0x7F),
                  static_cast<std::uint8_t>(word & 0x7F)};
    message.resize(messageLength(status));
    return message;
}

Bytes sysexData(std::uint32_t first, std::uint32_t second) {
    const std::array<std::uint8_t, sysexChunk> data{static_cast<std::uint8_t>(first >> 8 & 0x7F),
                                                    static_cast<std::uint8_t>(first & 0x7F),
                                                    static_cast<std::uint8_t>(second >> 24 & 0x7F),
                                                    static_cast<std::uint8_t>(second >> 16 & 0x7F),
                                                    static_cast<std::uint8_t>(second >> 8 & 0x7F),
                                                    static_cast<std::uint8_t>(second & 0x7F)};
    const std::size_t count = std::min<std::size_t>(first >> 16 & 0x0F, sysexChunk);
    return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count));
}

void append(Bytes& to, const Bytes& data) {
    to.insert(to.end(), data.begin(), data.end());
}

// Applies one type-3 packet to the message being collected; a finished message goes to
// `messages`.
void collectSysex(std::optional<Bytes>& sysex, std::uint32_t first, std::uint32_t second,
                  std::vector<Bytes>& messages) {
    const Bytes data = sysexData(first, second);
    switch (first >> 20 & 0x0F) {
    case complete:
        messages.push_back(Bytes{0xF0});
        append(messages.back(), data);
        messages.back().push_back(0xF7);
        sysex.reset();
        break;
    case start:
        sysex = Bytes{0xF0};
        append(*sysex, data);
        break;
    case more:
        if (sysex) {
            append(*sysex, data);
        }
        break;
    case end:
        if (sysex) {
            append(*sysex, data);
            sysex->push_back(0xF7);
            messages.push_back(std::move(*sysex));
        }
        sysex.reset();
        break;
    default:
        break;
    }
}

} // namespace

std::vector<Packet> words(ByteView message, std::uint8_t group) {
    if (message.empty() || message[0] < 0x80 || message[0] == 0xF7) {
        return {};
    }
    if (message[0] == 0xF0) {
        return sysexPackets(message, group);
    }
    return {shortPacket(message, group)};
}

std::size_t wordCount(std::uint8_t type) {
    static constexpr std::array<std::size_t, 16> counts{1, 1, 1, 2, 2, 4, 1, 1,
                                                        2, 2, 2, 3, 3, 4, 4, 4};
    return counts[type & 0x0F];
}

std::vector<Bytes> Decoder::decode(std::span<const std::uint32_t> packets) {
    std::vector<Bytes> messages;
    std::size_t at = 0;
    while (at < packets.size()) {
        const auto type = static_cast<std::uint8_t>(packets[at] >> 28);
        const std::size_t length = wordCount(type);
        if (packets.size() - at < length) {
            break;
        }
        const std::uint32_t first = packets[at];
        if (type == systemType || type == channelVoiceType) {
            if (auto message = shortMessage(first, type)) {
                messages.push_back(std::move(*message));
            }
        } else if (type == sysexType) {
            collectSysex(sysex, first, packets[at + 1], messages);
        }
        at += length;
    }
    return messages;
}

std::vector<Bytes> Decoder::decode(const std::vector<Packet>& list) {
    std::vector<Bytes> messages;
    for (const Packet& packet : list) {
        for (Bytes& message : decode(std::span<const std::uint32_t>(packet))) {
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

} // namespace velloway::UMP
