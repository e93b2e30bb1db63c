#pragma once

#include "support/Bytes.h"

#include <string>
#include <string_view>

namespace velloway::test {

// Bytes from a readable vector: pairs of hex digits, spaces ignored, and 'quoted' ASCII,
// so a datagram reads like the protocol: "FFFF 'IN' 00000002 ...".
Bytes hex(std::string_view text);

// The bytes as upper-case hex pairs separated by spaces, for readable failure output.
std::string toHex(ByteView bytes);

// `count` bytes of `value`, for long bodies in tables.
Bytes repeated(std::uint8_t value, std::size_t count);

// The concatenation of byte runs.
Bytes concat(std::initializer_list<Bytes> parts);

} // namespace velloway::test
