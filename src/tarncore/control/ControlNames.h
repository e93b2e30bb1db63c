#pragma once

#include "support/UUID.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

// The names under which the running program offers its control on the user's session bus.
namespace velloway::ControlNames {

inline constexpr const char* busName = "io.github.velloway.Velloway";
inline constexpr const char* managerPath = "/io/github/velloway/Velloway";
inline constexpr const char* sessionsPath = "/io/github/velloway/Velloway/sessions";
inline constexpr const char* managerInterface = "io.github.velloway.Velloway1";
inline constexpr const char* sessionInterface = "io.github.velloway.Velloway1.Session";

// The errors a refused call answers with; their messages are the window's texts.
inline constexpr const char* invalidPortError = "io.github.velloway.Velloway1.Error.InvalidPort";
inline constexpr const char* portInUseError = "io.github.velloway.Velloway1.Error.PortInUse";
inline constexpr const char* invalidNameError = "io.github.velloway.Velloway1.Error.InvalidName";
inline constexpr const char* invalidValueError = "io.github.velloway.Velloway1.Error.InvalidValue";
inline constexpr const char* unknownSessionError =
    "io.github.velloway.Velloway1.Error.UnknownSession";
inline constexpr const char* unknownPeerError = "io.github.velloway.Velloway1.Error.UnknownPeer";
inline constexpr const char* stoppingError = "io.github.velloway.Velloway1.Error.Stopping";

// A session's object path: its ID with "_" for "-" (object paths allow no "-").
inline std::string sessionPath(const UUID& id) {
    std::string element = id.text();
    std::replace(element.begin(), element.end(), '-', '_');
    return std::string(sessionsPath) + "/" + element;
}

// The session ID an object path names, or none.
inline std::optional<UUID> sessionID(std::string_view path) {
    const std::string prefix = std::string(sessionsPath) + "/";
    if (!path.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string element(path.substr(prefix.size()));
    std::replace(element.begin(), element.end(), '_', '-');
    return UUID::parse(element);
}

} // namespace velloway::ControlNames
