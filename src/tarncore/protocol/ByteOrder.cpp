#include "protocol/ByteOrder.h"

#include <cstdio>
#include <cstdlib>

namespace velloway {

namespace {

template <typename T> void appendBigEndian(Bytes& bytes, T value) {
    for (int shift = 8 * (static_cast<int>(sizeof(T)) - 1); shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

template <typename T> T readBigEndian(ByteView bytes, std::size_t index) {
    if (index > bytes.size() || bytes.size() - index < sizeof(T)) {
        std::fprintf(stderr, "Velloway: big-endian read of %zu bytes at %zu in %zu bytes\n",
                     sizeof(T), index, bytes.size());
        std::abort();
    }
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>((value << 8) | bytes[index + i]);
    }
    return value;
}

} // namespace

void appendBE16(Bytes& bytes, std::uint16_t value) {
    appendBigEndian(bytes, value);
}
void appendBE32(Bytes& bytes, std::uint32_t value) {
    appendBigEndian(bytes, value);
}
void appendBE64(Bytes& bytes, std::uint64_t value) {
    appendBigEndian(bytes, value);
}

std::uint16_t be16(ByteView bytes, std::size_t index) {
    return readBigEndian<std::uint16_t>(bytes, index);
}
std::uint32_t be32(ByteView bytes, std::size_t index) {
    return readBigEndian<std::uint32_t>(bytes, index);
}
std::uint64_t be64(ByteView bytes, std::size_t index) {
    return readBigEndian<std::uint64_t>(bytes, index);
}

} // namespace velloway
