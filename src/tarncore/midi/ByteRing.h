#pragma once

#include "support/Bytes.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

namespace velloway {

// A ring of bytes between one producer thread and one consumer thread, for handing MIDI to and
// from a real-time thread: after construction nothing allocates, locks or waits. The producer
// stages bytes and publishes them together, so the consumer never sees half a record.
class ByteRing {
public:
    // Holds at least `capacity` bytes (rounded up to a power of two).
    explicit ByteRing(std::size_t capacity);

    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    // Producer: adds `bytes` after those already staged; false, with nothing added, when they do
    // not fit beside what is published and staged.
    bool stage(ByteView bytes);
    // Producer: makes everything staged readable at once.
    void commit();
    // Producer: forgets everything staged since the last commit.
    void discard();

    // Consumer: how many published bytes wait to be read.
    std::size_t readSpace() const;
    // Consumer: copies the next `into.size()` bytes without consuming them; false when fewer wait.
    bool peek(std::span<std::uint8_t> into) const;
    // Consumer: copies and consumes the next `into.size()` bytes; false when fewer wait.
    bool read(std::span<std::uint8_t> into);
    // Consumer: consumes `count` bytes unread; false when fewer wait.
    bool skip(std::size_t count);

private:
    void copyOut(std::size_t from, std::span<std::uint8_t> into) const;

    static_assert(std::atomic<std::size_t>::is_always_lock_free);

    std::size_t mask_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::atomic<std::size_t> published_{0}; // written by the producer
    std::atomic<std::size_t> consumed_{0};  // written by the consumer
    std::size_t staged_ = 0;                // the producer's own
};

} // namespace velloway
