#include "support/UUID.h"

#include <cctype>
#include <cstring>
#include <uuid/uuid.h>

namespace velloway {

namespace {

// Every position of the text form where a "-" separates two groups of digits.
bool isSeparatorPosition(std::size_t position) {
    return position == 8 || position == 13 || position == 18 || position == 23;
}

bool hasTextShape(std::string_view text) {
    if (text.size() != UUID::textLength) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool isDigit = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (isSeparatorPosition(i) ? text[i] != '-' : !isDigit) {
            return false;
        }
    }
    return true;
}

} // namespace

UUID UUID::random() {
    uuid_t raw;
    uuid_generate_random(raw);
    UUID uuid;
    std::memcpy(uuid.bytes_.data(), raw, byteCount);
    return uuid;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    // The shape is checked here so that libuuid only ever sees a terminated 36-character text.
    if (!hasTextShape(text)) {
        return std::nullopt;
    }
    const std::string terminated(text);
    uuid_t raw;
    if (uuid_parse(terminated.c_str(), raw) != 0) {
        return std::nullopt;
    }
    UUID uuid;
    std::memcpy(uuid.bytes_.data(), raw, byteCount);
    return uuid;
}

std::string UUID::text() const {
    uuid_t raw;
    std::memcpy(raw, bytes_.data(), byteCount);
    char text[textLength + 1];
    uuid_unparse_upper(raw, text);
    return std::string(text, textLength);
}

std::size_t UUID::hash() const {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, bytes_.data(), sizeof high);
    std::memcpy(&low, bytes_.data() + sizeof high, sizeof low);
    return std::hash<std::uint64_t>{}(high ^ (low * 0x9E3779B97F4A7C15ULL));
}

} // namespace velloway
