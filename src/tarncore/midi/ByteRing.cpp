#include "midi/ByteRing.h"

#include <algorithm>
#include <bit>

namespace velloway {

ByteRing::ByteRing(std::size_t capacity)
    : mask_(std::bit_ceil(std::max<std::size_t>(capacity, 2)) - 1),
      // Zero-filled, so every page is touched here and not first in a real-time thread.
      storage_(std::make_unique<std::uint8_t[]>(mask_ + 1)) {}

bool ByteRing::stage(ByteView bytes) {
    const std::size_t used = staged_ - consumed_.load(std::memory_order_acquire);
    if (bytes.size() > mask_ + 1 - used) {
        return false;
    }
    const std::size_t start = staged_ & mask_;
    const std::size_t first = std::min(bytes.size(), mask_ + 1 - start);
    std::copy_n(bytes.begin(), first, storage_.get() + start);
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end(), storage_.get());
    staged_ += bytes.size();
    return true;
}

void ByteRing::commit() {
    published_.store(staged_, std::memory_order_release);
}

void ByteRing::discard() {
    staged_ = published_.load(std::memory_order_relaxed);
}

std::size_t ByteRing::readSpace() const {
    return published_.load(std::memory_order_acquire) - consumed_.load(std::memory_order_relaxed);
}

bool ByteRing::peek(std::span<std::uint8_t> into) const {
    if (readSpace() < into.size()) {
        return false;
    }
    copyOut(consumed_.load(std::memory_order_relaxed), into);
    return true;
}

bool ByteRing::read(std::span<std::uint8_t> into) {
    if (!peek(into)) {
        return false;
    }
    consumed_.store(consumed_.load(std::memory_order_relaxed) + into.size(),
                    std::memory_order_release);
    return true;
}

bool ByteRing::skip(std::size_t count) {
    if (readSpace() < count) {
        return false;
    }
    consumed_.store(consumed_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    return true;
}

void ByteRing::copyOut(std::size_t from, std::span<std::uint8_t> into) const {
    const std::size_t start = from & mask_;
    const std::size_t first = std::min(into.size(), mask_ + 1 - start);
    std::copy_n(storage_.get() + start, first, into.begin());
    std::copy_n(storage_.get(), into.size() - first,
                into.begin() + static_cast<std::ptrdiff_t>(first));
}

} // namespace velloway
