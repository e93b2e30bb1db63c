#pragma once

#include "config/Config.h"

#include <string>
#include <string_view>
#include <variant>

namespace velloway {

// Why settings text could not be read: what was wrong, and where.
struct ConfigDecodeFailure {
    // The JSON path of the offending value, such as "sessions[2].peers[0].target"; empty
    // when the text as a whole is at fault.
    std::string path;
    std::string message;

    // "<path>: <message>", with "top level" standing for an empty path.
    std::string description() const;

    bool operator==(const ConfigDecodeFailure&) const = default;
};

// The JSON form of the settings file. Session fields are read leniently (a missing or null
// key takes its default) while peers and targets are strict; unknown keys are ignored at
// every level. Writing writes every key, keys sorted, pretty-printed.
namespace ConfigJSON {

using Decoded = std::variant<AppConfig, ConfigDecodeFailure>;

// The whole configuration, or the first fault found; nothing is ever decoded in part.
Decoded decode(std::string_view text);

// Strings that are not valid UTF-8 are written with U+FFFD in place of each bad sequence,
// so every configuration can be saved.
std::string encode(const AppConfig& config);

} // namespace ConfigJSON

} // namespace velloway
