#include "protocol/AppleMIDICommand.h"

#include "protocol/ByteOrder.h"
#include "support/UTF8.h"

#include <algorithm>

namespace velloway {

namespace {

constexpr std::uint8_t signatureByte = 0xFF;
constexpr std::size_t exchangeHeaderBytes = 16; // IN, OK, NO, BY without the name
constexpr std::size_t syncBytes = 36;
constexpr std::size_t feedbackBytes = 12;
constexpr std::size_t syncTimestampCount = 3;

constexpr std::uint16_t letters(char first, char second) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(first) << 8 |
                                      static_cast<std::uint8_t>(second));
}

constexpr std::uint16_t invitationLetters = letters('I', 'N');
constexpr std::uint16_t acceptLetters = letters('O', 'K');
constexpr std::uint16_t rejectLetters = letters('N', 'O');
constexpr std::uint16_t byeLetters = letters('B', 'Y');
constexpr std::uint16_t syncLetters = letters('C', 'K');
constexpr std::uint16_t feedbackLetters = letters('R', 'S');

Bytes startCommand(std::uint16_t commandLetters, std::size_t capacity) {
    Bytes bytes;
    bytes.reserve(capacity);
    bytes.push_back(signatureByte);
    bytes.push_back(signatureByte);
    appendBE16(bytes, commandLetters);
    return bytes;
}

Bytes encodeExchange(std::uint16_t commandLetters, std::uint32_t token, std::uint32_t ssrc,
                     const std::string* name) {
    Bytes bytes =
        startCommand(commandLetters, exchangeHeaderBytes + AppleMIDICommand::maxNameBytes + 1);
    appendBE32(bytes, AppleMIDICommand::protocolVersion);
    appendBE32(bytes, token);
    appendBE32(bytes, ssrc);
    if (name != nullptr) {
        const Bytes field = AppleMIDICommand::nameBytes(*name);
        bytes.insert(bytes.end(), field.begin(), field.end());
    }
    return bytes;
}

std::string decodeName(ByteView datagram) {
    const ByteView field = datagram.subspan(exchangeHeaderBytes);
    const auto terminator = std::find(field.begin(), field.end(), std::uint8_t{0});
    const std::string name =
        decodeUTF8Lossy(field.first(static_cast<std::size_t>(terminator - field.begin())));
    return std::string(prefixOfWholeCharacters(name, AppleMIDICommand::maxNameBytes));
}

std::optional<AppleMIDICommand> decodeExchange(std::uint16_t commandLetters, ByteView datagram) {
    if (datagram.size() < exchangeHeaderBytes) {
        return std::nullopt;
    }
    const std::uint32_t token = be32(datagram, 8);
    const std::uint32_t ssrc = be32(datagram, 12);
    switch (commandLetters) {
    case invitationLetters:
        return AppleMIDICommand{AppleMIDICommand::Invitation{token, ssrc, decodeName(datagram)}};
    case acceptLetters:
        return AppleMIDICommand{AppleMIDICommand::Accept{token, ssrc, decodeName(datagram)}};
    case rejectLetters:
        return AppleMIDICommand{AppleMIDICommand::Reject{token, ssrc}};
    default:
        return AppleMIDICommand{AppleMIDICommand::Bye{token, ssrc}};
    }
}

std::optional<AppleMIDICommand> decodeSync(ByteView datagram) {
    if (datagram.size() < syncBytes) {
        return std::nullopt;
    }
    AppleMIDICommand::Sync sync{be32(datagram, 4), datagram[8], {}};
    for (std::size_t i = 0; i < syncTimestampCount; ++i) {
        sync.timestamps.push_back(be64(datagram, 12 + 8 * i));
    }
    return AppleMIDICommand{std::move(sync)};
}

std::optional<AppleMIDICommand> decodeFeedback(ByteView datagram) {
    if (datagram.size() < feedbackBytes) {
        return std::nullopt;
    }
    return AppleMIDICommand{
        AppleMIDICommand::ReceiverFeedback{be32(datagram, 4), be16(datagram, 8)}};
}

struct Encoder {
    Bytes operator()(const AppleMIDICommand::Invitation& c) const {
        return encodeExchange(invitationLetters, c.token, c.ssrc, &c.name);
    }
    Bytes operator()(const AppleMIDICommand::Accept& c) const {
        return encodeExchange(acceptLetters, c.token, c.ssrc, &c.name);
    }
    Bytes operator()(const AppleMIDICommand::Reject& c) const {
        return encodeExchange(rejectLetters, c.token, c.ssrc, nullptr);
    }
    Bytes operator()(const AppleMIDICommand::Bye& c) const {
        return encodeExchange(byeLetters, c.token, c.ssrc, nullptr);
    }
    Bytes operator()(const AppleMIDICommand::Sync& c) const {
        Bytes bytes = startCommand(syncLetters, syncBytes);
        appendBE32(bytes, c.ssrc);
        bytes.push_back(c.count);
        bytes.insert(bytes.end(), 3, 0);
        for (std::size_t i = 0; i < syncTimestampCount; ++i) {
            appendBE64(bytes, i < c.timestamps.size() ? c.timestamps[i] : 0);
        }
        return bytes;
    }
    Bytes operator()(const AppleMIDICommand::ReceiverFeedback& c) const {
        Bytes bytes = startCommand(feedbackLetters, feedbackBytes);
        appendBE32(bytes, c.ssrc);
        appendBE16(bytes, c.sequence);
        appendBE16(bytes, 0);
        return bytes;
    }
};

} // namespace

bool AppleMIDICommand::isSessionPacket(ByteView datagram) {
    return datagram.size() >= 4 && datagram[0] == signatureByte && datagram[1] == signatureByte;
}

std::optional<AppleMIDICommand> AppleMIDICommand::decode(ByteView datagram) {
    if (!isSessionPacket(datagram)) {
        return std::nullopt;
    }
    const std::uint16_t commandLetters = be16(datagram, 2);
    switch (commandLetters) {
    case invitationLetters:
    case acceptLetters:
    case rejectLetters:
    case byeLetters:
        return decodeExchange(commandLetters, datagram);
    case syncLetters:
        return decodeSync(datagram);
    case feedbackLetters:
        return decodeFeedback(datagram);
    default:
        return std::nullopt;
    }
}

Bytes AppleMIDICommand::encode() const {
    return std::visit(Encoder{}, command);
}

Bytes AppleMIDICommand::nameBytes(std::string_view name) {
    const std::string valid =
        decodeUTF8Lossy(ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    const std::string_view kept = prefixOfWholeCharacters(valid, maxNameBytes);
    Bytes field(kept.begin(), kept.end());
    field.push_back(0);
    return field;
}

} // namespace velloway
