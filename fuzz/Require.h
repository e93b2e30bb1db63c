#pragma once

#include <cstdlib>

namespace velloway::fuzz {

// Stops the run when a property of the target does not hold, so the fuzzer keeps the input.
inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace velloway::fuzz
