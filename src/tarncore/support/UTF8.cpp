#include "support/UTF8.h"

#include <cstdio>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace velloway {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Character break iterators are costly to create; each thread keeps one.
icu::BreakIterator* characterBreakIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return iterator.get();
}

// Fallback when ICU has no break rules: cut at a code point boundary.
std::size_t codePointBoundaryAtOrBefore(std::string_view text, std::size_t limit) {
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
        --limit;
    }
    return limit;
}

} // namespace

std::string decodeUTF8Lossy(ByteView bytes) {
    std::string text;
    text.reserve(bytes.size());
    const auto* data = bytes.data();
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t index = 0;
    while (index < length) {
        const int32_t start = index;
        UChar32 codePoint = 0;
        U8_NEXT(data, index, length, codePoint);
        if (codePoint < 0) {
            text.append(replacementCharacter);
        } else {
            text.append(reinterpret_cast<const char*>(data + start),
                        static_cast<std::size_t>(index - start));
        }
    }
    return text;
}

std::string_view prefixOfWholeCharacters(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    icu::BreakIterator* iterator = characterBreakIterator();
    if (iterator == nullptr) {
        return text.substr(0, codePointBoundaryAtOrBefore(text, maxBytes));
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::size_t end = 0;
    if (U_SUCCESS(status)) {
        iterator->setText(utext, status);
    }
    if (U_SUCCESS(status)) {
        // The last boundary strictly before maxBytes + 1 is the last one at or before maxBytes.
        const int32_t boundary = iterator->preceding(static_cast<int32_t>(maxBytes + 1));
        end = boundary == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(boundary);
    } else {
        end = codePointBoundaryAtOrBefore(text, maxBytes);
    }
    utext_close(utext);
    return text.substr(0, end);
}

std::string terminalSafe(std::string_view text) {
    const std::string valid =
        decodeUTF8Lossy(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::string safe;
    safe.reserve(valid.size());
    const auto escape = [&safe](unsigned code) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", code);
        safe += escaped;
    };
    for (std::size_t at = 0; at < valid.size(); ++at) {
        const auto byte = static_cast<unsigned char>(valid[at]);
        const bool c1 = byte == 0xC2 && at + 1 < valid.size() &&
                        static_cast<unsigned char>(valid[at + 1]) < 0xA0;
        if (c1) {
            escape(static_cast<unsigned char>(valid[++at]));
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            escape(byte);
        } else {
            safe += valid[at];
        }
    }
    return safe;
}

} // namespace velloway
