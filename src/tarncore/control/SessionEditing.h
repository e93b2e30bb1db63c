#pragma once

#include "config/Config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velloway {
class SessionManager;
}

// The settings window's checks and texts for editing a session, without any toolkit, so that
// the window and the programs' bus interface refuse the same input in the same words.
namespace velloway::SessionEditing {

inline constexpr std::uint16_t lowestPort = 1024;
inline constexpr std::uint16_t highestPort = 65534; // its data port must fit too
// Longer texts are refused before they reach the settings.
inline constexpr std::size_t longestText = 1000;

inline const std::string portRangeText = "Use a number from 1024 to 65534.";
inline const std::string emptyNameText = "Enter a name for the session.";
inline const std::string tooLongText = "That text is too long.";

// Why an edit was refused, in the window's words.
struct Refusal {
    enum class Kind { invalidPort, portInUse, invalidName, invalidValue };
    Kind kind;
    std::string text;
};

// `text` without spaces and tabs at either end (line breaks stay).
std::string withoutBlanks(std::string_view text);
// `text` without white space at either end.
std::string trimmed(std::string_view text);
// The number `text` spells: decimal digits with an optional leading "+", spaces and tabs
// allowed at both ends, within 16 bits.
std::optional<std::uint16_t> parsePort(std::string_view text);

// Why `text` cannot be the port of `session`: out of range, or used by another session.
std::optional<Refusal> portRefusal(const SessionManager& manager, std::string_view text,
                                   const UUID& session);

// The edits the session pane makes, any number at once; those left out stay.
struct Changes {
    std::optional<std::string> name{};
    std::optional<std::string> networkName{};
    std::optional<std::string> port{}; // as typed
    std::optional<JoinPolicy> whoMayConnect{};
    std::optional<bool> activateOnLaunch{};
};

// `current` with `changes` made, or why one of them is refused (then nothing is changed).
std::variant<SessionConfig, Refusal> changed(const SessionManager& manager,
                                             const SessionConfig& current, const Changes& changes);

// A new session's settings, checked as the window checks them; an empty port text takes the
// manager's suggestion.
std::variant<SessionConfig, Refusal> newSession(const SessionManager& manager,
                                                const std::string& name, const std::string& port,
                                                JoinPolicy whoMayConnect);

// A peer by host and port: a host is required; the port is a whole number from 1 to 65535; an
// empty name takes the host's. Spaces and tabs around each text are ignored.
std::optional<PeerConfig> peerByAddress(std::string_view name, std::string_view host,
                                        std::string_view port);

} // namespace velloway::SessionEditing
