#include "protocol/RTPMIDIParser.h"

#include "protocol/RTPMIDI.h"

#include <algorithm>

namespace velloway {

namespace {

constexpr std::uint8_t longListFlag = 0x80;
constexpr std::uint8_t deltaTimeOnFirstFlag = 0x20; // Z
constexpr std::size_t maxDeltaTimeBytes = 4;

constexpr std::uint8_t sysexStart = 0xF0;
constexpr std::uint8_t sysexCancel = 0xF4;
constexpr std::uint8_t sysexEnd = 0xF7;
constexpr std::uint8_t firstRealTime = 0xF8;

bool isDataByte(std::uint8_t byte) {
    return byte < 0x80;
}
bool isChannelStatus(std::uint8_t byte) {
    return byte >= 0x80 && byte < 0xF0;
}

std::size_t dataByteCount(std::uint8_t status) {
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0)) {
        return 2;
    }
    if (status < 0xE0) {
        return 1;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    default:
        return 0;
    }
}

// The command list inside the payload, or an empty view when there is none.
ByteView commandList(ByteView datagram, const RTPMIDI::Header& header, bool& deltaTimeOnFirst) {
    const std::uint8_t sectionHeader = datagram[header.payloadStart];
    deltaTimeOnFirst = (sectionHeader & deltaTimeOnFirstFlag) != 0;
    std::size_t start = header.payloadStart + 1;
    std::size_t length = sectionHeader & 0x0F;
    if (sectionHeader & longListFlag) {
        if (start >= header.payloadEnd) {
            return {};
        }
        length = length * 256 + datagram[start];
        ++start;
    }
    const std::size_t end = std::min(start + length, header.payloadEnd);
    return start < end ? datagram.subspan(start, end - start) : ByteView{};
}

} // namespace

std::vector<Bytes> RTPMIDIParser::parse(ByteView datagram) {
    std::vector<Bytes> messages;
    const auto header = RTPMIDI::header(datagram);
    if (!header) {
        return messages;
    }
    bool deltaTimeOnFirst = false;
    Cursor cursor{commandList(datagram, *header, deltaTimeOnFirst)};
    messages.reserve(cursor.list.size() / 4 + 1); // a typical message with its delta time
    bool first = true;
    while (!cursor.atEnd()) {
        if (!first || deltaTimeOnFirst) {
            skipDeltaTime(cursor);
            if (cursor.atEnd()) {
                break;
            }
        }
        first = false;
        if (!readCommand(cursor, messages)) {
            break;
        }
    }
    return messages;
}

void RTPMIDIParser::dropOpenSysex() {
    if (sysex_) {
        sysex_.reset();
        runningStatus_ = 0;
    }
}

void RTPMIDIParser::skipDeltaTime(Cursor& cursor) {
    for (std::size_t skipped = 0; skipped < maxDeltaTimeBytes && !cursor.atEnd(); ++skipped) {
        const std::uint8_t byte = cursor.list[cursor.index++];
        if (!(byte & 0x80)) {
            return;
        }
    }
}

bool RTPMIDIParser::readCommand(Cursor& cursor, std::vector<Bytes>& messages) {
    const std::uint8_t first = cursor.list[cursor.index];
    if (first >= firstRealTime) {
        ++cursor.index;
        messages.push_back(Bytes{first});
        return true;
    }
    if (first == sysexStart || first == sysexEnd) {
        ++cursor.index;
        if (first == sysexStart) {
            sysex_ = Bytes{sysexStart};
        }
        runningStatus_ = 0;
        readSysexData(cursor, messages);
        return true;
    }
    return readChannelOrSystemCommand(cursor, first, messages);
}

bool RTPMIDIParser::readChannelOrSystemCommand(Cursor& cursor, std::uint8_t first,
                                               std::vector<Bytes>& messages) {
    std::uint8_t status = first;
    if (isDataByte(first)) {
        if (!isChannelStatus(runningStatus_)) {
            return false;
        }
        status = runningStatus_; // the data byte stays under the cursor as the first data byte
    } else {
        ++cursor.index;
        runningStatus_ = first < sysexStart ? first : 0;
    }
    const std::size_t count = dataByteCount(status);
    if (cursor.list.size() - cursor.index < count) {
        return false;
    }
    const ByteView data = cursor.list.subspan(cursor.index, count);
    for (std::uint8_t byte : data) {
        if (!isDataByte(byte)) {
            return false;
        }
    }
    Bytes& message = messages.emplace_back(1 + count);
    message[0] = status;
    std::copy(data.begin(), data.end(), message.begin() + 1);
    cursor.index += count;
    return true;
}

void RTPMIDIParser::readSysexData(Cursor& cursor, std::vector<Bytes>& messages) {
    while (!cursor.atEnd()) {
        const std::uint8_t byte = cursor.list[cursor.index];
        if (isDataByte(byte)) {
            appendSysexData(cursor);
            continue;
        }
        if (byte >= firstRealTime) {
            messages.push_back(Bytes{byte});
            ++cursor.index;
            continue;
        }
        switch (byte) {
        case sysexStart: // segment ends; the message continues in a later one
            ++cursor.index;
            return;
        case sysexCancel:
            sysex_.reset();
            ++cursor.index;
            return;
        case sysexEnd:
            if (sysex_) {
                sysex_->push_back(sysexEnd);
                messages.push_back(std::move(*sysex_));
            }
            sysex_.reset();
            ++cursor.index;
            return;
        default: // any other status ends the command; the next one starts at this byte
            sysex_.reset();
            return;
        }
    }
}

void RTPMIDIParser::appendSysexData(Cursor& cursor) {
    const auto begin = cursor.list.begin() + static_cast<std::ptrdiff_t>(cursor.index);
    const auto end =
        std::find_if(begin, cursor.list.end(), [](std::uint8_t b) { return !isDataByte(b); });
    cursor.index += static_cast<std::size_t>(end - begin);
    if (!sysex_) {
        return;
    }
    sysex_->insert(sysex_->end(), begin, end);
    if (sysex_->size() > maxSysexBytes) {
        sysex_.reset();
    }
}

} // namespace velloway
