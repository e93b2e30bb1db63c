#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velloway {

// A datagram, a MIDI message or any other run of raw bytes.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

} // namespace velloway
