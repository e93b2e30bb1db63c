#pragma once

#include "support/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velloway {

// One AppleMIDI session command: the 0xFF 0xFF datagrams with which two session endpoints
// invite each other, accept or decline, say goodbye, synchronise clocks and acknowledge data.
struct AppleMIDICommand {
    struct Invitation {
        std::uint32_t token = 0;
        std::uint32_t ssrc = 0;
        std::string name;
        bool operator==(const Invitation&) const = default;
    };
    struct Accept {
        std::uint32_t token = 0;
        std::uint32_t ssrc = 0;
        std::string name;
        bool operator==(const Accept&) const = default;
    };
    struct Reject {
        std::uint32_t token = 0;
        std::uint32_t ssrc = 0;
        bool operator==(const Reject&) const = default;
    };
    struct Bye {
        std::uint32_t token = 0;
        std::uint32_t ssrc = 0;
        bool operator==(const Bye&) const = default;
    };
    struct Sync {
        std::uint32_t ssrc = 0;
        std::uint8_t count = 0;
        std::vector<std::uint64_t> timestamps;
        bool operator==(const Sync&) const = default;
    };
    struct ReceiverFeedback {
        std::uint32_t ssrc = 0;
        std::uint16_t sequence = 0;
        bool operator==(const ReceiverFeedback&) const = default;
    };

    using Case = std::variant<Invitation, Accept, Reject, Bye, Sync, ReceiverFeedback>;

    static constexpr std::uint32_t protocolVersion = 2;
    // The longest name field before its terminator.
    static constexpr std::size_t maxNameBytes = 63;

    Case command;

    bool operator==(const AppleMIDICommand&) const = default;

    // True when the datagram has at least 4 bytes and starts with 0xFF 0xFF.
    static bool isSessionPacket(ByteView datagram);
    // The command the datagram holds, or none for anything malformed or unknown.
    static std::optional<AppleMIDICommand> decode(ByteView datagram);
    Bytes encode() const;
    // The name field of an invitation or accept: UTF-8 cut to whole characters within 63
    // bytes, then a 0x00 terminator.
    static Bytes nameBytes(std::string_view name);
};

} // namespace velloway
