#include "protocol/ChannelJournalImage.h"

#include <bit>

namespace velloway {

void ChannelJournalImage::erase(std::uint8_t channel, Chapter chapter, std::size_t offset,
                                std::size_t count) {
    const std::size_t at = chapterAt(channel, chapter) + offset;
    resizeChapter(channel, chapter, static_cast<std::uint32_t>(-count));
    if (size(channel, chapter) == 0) {
        contents_[channel] &= static_cast<std::uint8_t>(~contentsFlag(chapter));
        clearedChapters_[channel] &= static_cast<std::uint8_t>(~chapterBit(chapter));
    }
    shrink(channel, at, count);
    if (lengths_[channel] == headerSize) {
        shrink(channel, starts_[channel], headerSize);
        --channels_;
        forgetCleared(channel);
    } else {
        writeHeader(channel);
    }
}

void ChannelJournalImage::shrink(std::uint8_t channel, std::size_t at, std::size_t count) {
    if (count == 0) {
        return;
    }
    std::uint8_t* data = bytes_.data();
    std::memmove(data + at, data + at + count, size_ - at - count);
    size_ -= count;
    shift(channel, static_cast<std::uint32_t>(-count));
    std::erase_if(clearedElements_,
                  [&](std::uint32_t cleared) { return cleared >= at && cleared < at + count; });
    for (std::uint32_t& cleared : clearedElements_) {
        cleared -= cleared >= at ? static_cast<std::uint32_t>(count) : 0;
    }
}

void ChannelJournalImage::clearS(std::uint8_t* copy) const {
    for (const std::uint32_t at : clearedElements_) {
        copy[at] &= 0x7F;
    }
    for (std::uint32_t channels = clearedChannels_; channels != 0; channels &= channels - 1) {
        const auto channel = static_cast<std::uint8_t>(std::countr_zero(channels));
        copy[starts_[channel]] &= 0x7F;
        for (std::uint32_t chapters = clearedChapters_[channel]; chapters != 0;
             chapters &= chapters - 1) {
            copy[chapterAt(channel, static_cast<Chapter>(std::countr_zero(chapters)))] &= 0x7F;
        }
    }
}

void ChannelJournalImage::replace(std::uint8_t channel, Bytes& journal, const Sizes& sizes,
                                  const std::vector<std::uint32_t>& cleared) {
    const std::size_t start = starts_[channel];
    const std::size_t length = lengths_[channel];
    if (length == 0 && !journal.empty()) {
        ++channels_;
    } else if (length != 0 && journal.empty()) {
        --channels_;
    }
    shrink(channel, start, length);
    forgetCleared(channel);
    grow(channel, start, journal.size());
    for (const std::uint32_t at : cleared) {
        journal[at] |= 0x80;
        clearedElements_.push_back(static_cast<std::uint32_t>(start + at));
    }
    if (!journal.empty()) {
        std::memcpy(bytes_.data() + start, journal.data(), journal.size());
    }
    contents_[channel] = 0;
    for (std::size_t chapter = 0; chapter < chapterCount; ++chapter) {
        ends_[channel][chapter + 1] = ends_[channel][chapter] + sizes[chapter];
        if (sizes[chapter] != 0) {
            contents_[channel] |= contentsFlag(static_cast<Chapter>(chapter));
        }
    }
}

} // namespace velloway
