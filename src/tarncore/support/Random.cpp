#include "support/Random.h"

#include <random>

namespace velloway {

std::uint32_t randomNonZero32() {
    thread_local std::mt19937 generator{std::random_device{}()};
    thread_local std::uniform_int_distribution<std::uint32_t> distribution(1, 0xFFFFFFFFu);
    return distribution(generator);
}

} // namespace velloway
