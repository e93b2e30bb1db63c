#pragma once

#include "support/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace velloway {

// Reads a journal's bytes in order; any read past the end fails the whole reader.
class JournalReader {
public:
    explicit JournalReader(ByteView bytes) : bytes_(bytes) {}

    std::uint8_t byte() {
        if (index_ >= bytes_.size()) {
            failed_ = true;
            return 0;
        }
        return bytes_[index_++];
    }
    ByteView take(std::size_t count) {
        if (count > remaining()) {
            failed_ = true;
            index_ = bytes_.size();
            return {};
        }
        index_ += count;
        return bytes_.subspan(index_ - count, count);
    }
    void skip(std::size_t count) { take(count); }
    // The next bytes without moving on.
    std::uint16_t peekTenBitLength() const {
        return remaining() < 2
                   ? 0
                   : static_cast<std::uint16_t>((bytes_[index_] & 0x03) << 8 | bytes_[index_ + 1]);
    }
    std::size_t remaining() const { return bytes_.size() - index_; }
    bool failed() const { return failed_; }
    void fail() { failed_ = true; }
    bool atEnd() const { return remaining() == 0; }
    bool finishedExactly() const { return !failed_ && remaining() == 0; }

private:
    ByteView bytes_;
    std::size_t index_ = 0;
    bool failed_ = false;
};

} // namespace velloway
