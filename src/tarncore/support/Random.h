#pragma once

#include <cstdint>
#include <functional>

namespace velloway {

// A source of 32-bit values; tests replace it to make tokens and sequence numbers known.
using RandomSource = std::function<std::uint32_t()>;

// Draws uniformly from 1 to 4294967295 (never 0), as SSRCs and tokens require.
std::uint32_t randomNonZero32();

} // namespace velloway
