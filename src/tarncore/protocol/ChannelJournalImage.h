#pragma once

#include "support/Bytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velloway {

// The channel journals of a recovery journal kept encoded one after another in channel order,
// each with the sizes of its chapters, so that a sender changes a few bytes of one chapter at a
// time and a journal is a copy of the whole. A channel's header (its number, its length and its
// table of contents) follows what its chapters hold: it comes with the first byte of a chapter
// and goes with the last.
//
// The bytes hold every S bit set, as a journal for a packet further on than the next has them.
// For the packet after the one that made the last changes, a copy clears those of each element
// that packet changed, of the header of its chapter and of that of its channel: the image keeps
// the elements' offsets, moving with the bytes, and which chapters and channels they are in, so
// that the next packet begins by forgetting them.
class ChannelJournalImage {
public:
    // A channel journal's chapters, in the order they follow its header.
    enum Chapter : std::uint8_t {
        program,       // P
        controllers,   // C
        parameters,    // M
        wheel,         // W
        notes,         // N
        pressure,      // T
        notePressures, // A
    };
    static constexpr std::size_t chapterCount = 7;
    using Sizes = std::array<std::uint32_t, chapterCount>;
    static constexpr std::size_t headerSize = 3;

    ByteView bytes() const { return {bytes_.data(), size_}; }
    // Whether the packet that made the last changes changed anything.
    bool anyCleared() const { return clearedChannels_ != 0 || !clearedElements_.empty(); }
    // Clears in `copy`, a copy of bytes(), the S bits that packet clears.
    void clearS(std::uint8_t* copy) const;
    // How many channels have a journal.
    std::size_t channels() const { return channels_; }
    // The length of the longest channel journal, header included.
    std::size_t longestChannel() const {
        return *std::max_element(lengths_.begin(), lengths_.end());
    }
    std::size_t size(std::uint8_t channel, Chapter chapter) const {
        return ends_[channel][chapter + 1] - ends_[channel][chapter];
    }
    // Where the channel's journal, or one of its chapters, starts in bytes().
    std::size_t channelAt(std::uint8_t channel) const { return starts_[channel]; }
    std::size_t chapterAt(std::uint8_t channel, Chapter chapter) const {
        return starts_[channel] + headerSize + ends_[channel][chapter];
    }
    // The chapter's bytes, until the next change of size.
    std::uint8_t* chapter(std::uint8_t channel, Chapter chapter) {
        return bytes_.data() + chapterAt(channel, chapter);
    }
    // Writes the element whose S bit is at `offset` into the chapter as changed by the packet
    // now: `value` in its other bits, its S bit, its chapter's and its channel's clear.
    void writeChanged(std::uint8_t channel, Chapter chapter, std::size_t offset,
                      std::uint8_t value) {
        const std::size_t at = chapterAt(channel, chapter);
        bytes_[at + offset] = static_cast<std::uint8_t>(0x80 | value);
        if (offset != 0) { // the chapter's header is cleared with the chapter
            noteClearedElement(at + offset);
        }
        clearedChapters_[channel] |= chapterBit(chapter);
        clearedChannels_ = static_cast<std::uint16_t>(clearedChannels_ | 1u << channel);
    }
    // A packet begins: every S bit is set again.
    void setAllS() {
        clearedElements_.clear();
        clearedChapters_ = {};
        clearedChannels_ = 0;
    }
    // Makes room for `count` bytes at `offset` into the chapter, which the caller writes, or
    // takes them out.
    void insert(std::uint8_t channel, Chapter chapter, std::size_t offset, std::size_t count) {
        if (lengths_[channel] == 0) {
            grow(channel, starts_[channel], headerSize);
            ++channels_;
        }
        const std::size_t at = chapterAt(channel, chapter) + offset;
        if (size(channel, chapter) == 0) {
            contents_[channel] |= contentsFlag(chapter);
        }
        resizeChapter(channel, chapter, static_cast<std::uint32_t>(count));
        grow(channel, at, count);
        writeHeader(channel);
    }
    void erase(std::uint8_t channel, Chapter chapter, std::size_t offset, std::size_t count);
    // Puts `journal` (header included; empty for none) in the channel's place, its chapters
    // of `sizes`, the S bits clear at `cleared` (from its start) as the last packet's.
    void replace(std::uint8_t channel, Bytes& journal, const Sizes& sizes,
                 const std::vector<std::uint32_t>& cleared);
    // Empties it, keeping its room.
    void clear() {
        size_ = 0;
        starts_ = {};
        lengths_ = {};
        ends_ = {};
        contents_ = {};
        channels_ = 0;
        setAllS();
    }

private:
    // The chapters after this one move by `delta` bytes (wrapping: less when "negative").
    void resizeChapter(std::uint8_t channel, Chapter chapter, std::uint32_t delta) {
        for (std::size_t later = chapter + 1u; later <= chapterCount; ++later) {
            ends_[channel][later] += delta;
        }
    }
    // The channel's journal grew by `count` bytes at `at`, for the caller to write.
    void grow(std::uint8_t channel, std::size_t at, std::size_t count) {
        if (count == 0) {
            return;
        }
        const std::size_t size = size_;
        if (size + count > bytes_.size()) {
            bytes_.resize(std::max(2 * bytes_.size(), size + count));
        }
        size_ += count;
        std::uint8_t* data = bytes_.data();
        std::memmove(data + at + count, data + at, size - at);
        shift(channel, static_cast<std::uint32_t>(count));
        const auto from = static_cast<std::uint32_t>(at);
        for (std::uint32_t& cleared : clearedElements_) {
            cleared += cleared >= from ? static_cast<std::uint32_t>(count) : 0;
        }
    }
    void shrink(std::uint8_t channel, std::size_t at, std::size_t count);
    // An element changed twice in a row is noted once.
    void noteClearedElement(std::size_t at) {
        const auto offset = static_cast<std::uint32_t>(at);
        if (clearedElements_.empty() || clearedElements_.back() != offset) {
            clearedElements_.push_back(offset);
        }
    }
    // The channel, or one of its chapters, has left the image: nothing of it is cleared.
    void forgetCleared(std::uint8_t channel) {
        clearedChapters_[channel] = 0;
        clearedChannels_ = static_cast<std::uint16_t>(clearedChannels_ & ~(1u << channel));
    }
    // Moves the channels after this one by `delta` bytes (wrapping: less when "negative").
    void shift(std::uint8_t channel, std::uint32_t delta) {
        lengths_[channel] += delta;
        for (std::size_t later = channel + 1u; later < starts_.size(); ++later) {
            starts_[later] += delta;
        }
    }
    // Writes the channel's header, its S bit set.
    void writeHeader(std::uint8_t channel) {
        const std::uint32_t length = lengths_[channel];
        std::uint8_t* header = bytes_.data() + starts_[channel];
        header[0] = static_cast<std::uint8_t>(0x80 | channel << 3 | (length >> 8 & 0x03));
        header[1] = static_cast<std::uint8_t>(length & 0xFF);
        header[2] = contents_[channel];
    }
    static std::uint8_t chapterBit(Chapter chapter) {
        return static_cast<std::uint8_t>(1u << chapter);
    }
    // A chapter's flag in a channel journal's table of contents.
    static std::uint8_t contentsFlag(Chapter chapter) {
        constexpr std::array<std::uint8_t, chapterCount> flags{0x80, 0x40, 0x20, 0x10,
                                                               0x08, 0x02, 0x01};
        return flags[chapter];
    }

    Bytes bytes_; // its size is room: the image is the first size_ bytes
    std::size_t size_ = 0;
    std::array<std::uint32_t, 16> starts_{};
    std::array<std::uint32_t, 16> lengths_{}; // header included; 0 for none
    // Where each chapter starts after the header, and the last one ends.
    std::array<std::array<std::uint32_t, chapterCount + 1>, 16> ends_{};
    std::array<std::uint8_t, 16> contents_{}; // the tables of contents
    std::size_t channels_ = 0;
    // What the packet that made the last changes clears: elements by their offset in bytes(),
    // the chapters (by chapterBit) and channels (by number) they are in.
    std::vector<std::uint32_t> clearedElements_;
    std::array<std::uint8_t, 16> clearedChapters_{};
    std::uint16_t clearedChannels_ = 0;
};

} // namespace velloway
