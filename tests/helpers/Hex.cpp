#include "Hex.h"

#include <cstdio>
#include <stdexcept>

namespace velloway::test {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
}

} // namespace

Bytes hex(std::string_view text) {
    Bytes bytes;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            const auto close = text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                throw std::invalid_argument("unterminated quote");
            }
            bytes.insert(bytes.end(), text.begin() + static_cast<long>(i) + 1,
                         text.begin() + static_cast<long>(close));
            i = close + 1;
        } else {
            if (i + 1 >= text.size()) {
                throw std::invalid_argument("odd number of hex digits");
            }
            bytes.push_back(static_cast<std::uint8_t>(hexDigit(c) * 16 + hexDigit(text[i + 1])));
            i += 2;
        }
    }
    return bytes;
}

std::string toHex(ByteView bytes) {
    std::string text;
    char pair[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

Bytes repeated(std::uint8_t value, std::size_t count) {
    return Bytes(count, value);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes result;
    for (const Bytes& part : parts) {
        result.insert(result.end(), part.begin(), part.end());
    }
    return result;
}

} // namespace velloway::test
