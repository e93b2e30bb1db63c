#include "control/SessionEditing.h"

#include "hosting/SessionManager.h"

namespace velloway::SessionEditing {

namespace {

std::string_view stripped(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

Refusal refusal(Refusal::Kind kind, std::string text) {
    return Refusal{kind, std::move(text)};
}

std::optional<Refusal> tooLong(const std::optional<std::string>& text) {
    if (text && text->size() > longestText) {
        return refusal(Refusal::Kind::invalidValue, tooLongText);
    }
    return std::nullopt;
}

} // namespace

std::string withoutBlanks(std::string_view text) {
    return std::string(stripped(text, " \t"));
}

std::string trimmed(std::string_view text) {
    return std::string(stripped(text, " \t\n\v\f\r"));
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    const std::string digits = withoutBlanks(text);
    const std::size_t first = digits.starts_with('+') ? 1 : 0;
    if (first == digits.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t at = first; at < digits.size(); ++at) {
        if (digits[at] < '0' || digits[at] > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(digits[at] - '0');
        if (value > 0xFFFF) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<Refusal> portRefusal(const SessionManager& manager, std::string_view text,
                                   const UUID& session) {
    const auto port = parsePort(text);
    if (!port || *port < lowestPort || *port > highestPort) {
        return refusal(Refusal::Kind::invalidPort, portRangeText);
    }
    if (const auto clash = manager.portClashes(*port, session)) {
        return refusal(Refusal::Kind::portInUse, *clash + " Choose another port.");
    }
    return std::nullopt;
}

std::variant<SessionConfig, Refusal> changed(const SessionManager& manager,
                                             const SessionConfig& current, const Changes& changes) {
    for (const auto* text : {&changes.name, &changes.networkName, &changes.port}) {
        if (auto refused = tooLong(*text)) {
            return *refused;
        }
    }
    SessionConfig settings = current;
    if (changes.name) {
        settings.name = trimmed(*changes.name);
        if (settings.name.empty()) {
            return refusal(Refusal::Kind::invalidName, emptyNameText);
        }
    }
    if (changes.networkName) {
        settings.bonjourName = trimmed(*changes.networkName);
    }
    if (changes.port) {
        if (auto refused = portRefusal(manager, *changes.port, current.id)) {
            return *refused;
        }
        settings.port = *parsePort(*changes.port);
    }
    if (changes.whoMayConnect) {
        settings.whoMayConnect = *changes.whoMayConnect;
    }
    if (changes.activateOnLaunch) {
        settings.activateOnLaunch = *changes.activateOnLaunch;
    }
    return settings;
}

std::variant<SessionConfig, Refusal> newSession(const SessionManager& manager,
                                                const std::string& name, const std::string& port,
                                                JoinPolicy whoMayConnect) {
    SessionConfig added{.id = UUID::random()};
    Changes changes{.name = name, .whoMayConnect = whoMayConnect};
    if (withoutBlanks(port).empty()) {
        added.port = manager.suggestPort();
    } else {
        changes.port = port;
    }
    return changed(manager, added, changes);
}

std::optional<PeerConfig> peerByAddress(std::string_view name, std::string_view host,
                                        std::string_view port) {
    const std::string hostText = withoutBlanks(host);
    const auto portNumber = parsePort(port);
    if (hostText.empty() || hostText.size() > longestText || name.size() > longestText ||
        !portNumber || *portNumber == 0) {
        return std::nullopt;
    }
    const std::string nameText = withoutBlanks(name);
    return PeerConfig{UUID::random(), nameText.empty() ? hostText : nameText,
                      PeerTarget::address(hostText, *portNumber)};
}

} // namespace velloway::SessionEditing
