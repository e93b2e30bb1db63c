#pragma once

#include <cstddef>
#include <functional>

namespace velloway {

// Mixes one more field's hash into a running hash of a record.
template <typename T> void combine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
}

} // namespace velloway
