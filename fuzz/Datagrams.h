#pragma once

#include "support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velloway::fuzz {

// A fuzz input that stands for several datagrams in a row: each is a 16-bit big-endian
// length followed by that many bytes; a short last record takes what is left.
std::vector<ByteView> splitDatagrams(const std::uint8_t* data, std::size_t size);

// The inverse of splitDatagrams, used to write seed inputs.
Bytes joinDatagrams(const std::vector<Bytes>& datagrams);

} // namespace velloway::fuzz
