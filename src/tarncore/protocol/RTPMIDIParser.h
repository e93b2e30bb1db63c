#pragma once

#include "support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velloway {

// Turns the command list of each received RTP-MIDI packet back into complete MIDI messages.
// One parser per participant: running status and an unfinished System Exclusive message
// carry over from one packet to the next.
class RTPMIDIParser {
public:
    // An unfinished System Exclusive message larger than this is dropped.
    static constexpr std::size_t maxSysexBytes = 1048576;

    // The complete messages the datagram carries, in order. Parsing stops at the first
    // malformed command; the messages before it are kept.
    std::vector<Bytes> parse(ByteView datagram);
    // Forgets an open System Exclusive message and the running status that came with it,
    // once the packet that would have continued them is known to be lost.
    void dropOpenSysex();

    std::uint8_t runningStatus() const { return runningStatus_; }
    const std::optional<Bytes>& sysex() const { return sysex_; }

private:
    struct Cursor {
        ByteView list;
        std::size_t index = 0;
        bool atEnd() const { return index >= list.size(); }
    };

    static void skipDeltaTime(Cursor& cursor);
    // Reads one command at the cursor; false when the rest of the list must be ignored.
    bool readCommand(Cursor& cursor, std::vector<Bytes>& messages);
    bool readChannelOrSystemCommand(Cursor& cursor, std::uint8_t first,
                                    std::vector<Bytes>& messages);
    void readSysexData(Cursor& cursor, std::vector<Bytes>& messages);
    // Adds the run of data bytes at the cursor to the open System Exclusive, if any.
    void appendSysexData(Cursor& cursor);

    std::uint8_t runningStatus_ = 0;
    std::optional<Bytes> sysex_;
};

} // namespace velloway
