#pragma once

#include "support/Bytes.h"

#include <cstddef>
#include <cstdint>

// Big-endian (network order) helpers shared by the session commands and the RTP packets.
namespace velloway {

void appendBE16(Bytes& bytes, std::uint16_t value);
void appendBE32(Bytes& bytes, std::uint32_t value);
void appendBE64(Bytes& bytes, std::uint64_t value);

// Reads the big-endian value at `index`. The caller has checked the length: reading past
// the end is a programming error and aborts.
std::uint16_t be16(ByteView bytes, std::size_t index);
std::uint32_t be32(ByteView bytes, std::size_t index);
std::uint64_t be64(ByteView bytes, std::size_t index);

} // namespace velloway
