#pragma once

#include <string>
#include <string_view>

namespace velloway {

// A name as the user reads it in messages: between curly double quotes.
inline std::string curlyQuoted(std::string_view text) {
    return "\u201C" + std::string(text) + "\u201D";
}

} // namespace velloway
