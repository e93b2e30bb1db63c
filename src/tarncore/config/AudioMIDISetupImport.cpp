#include "config/AudioMIDISetupImport.h"

#include <algorithm>
#include <cmath>

namespace velloway {

const PlainValue* PlainValue::operator[](std::string_view key) const {
    const Dictionary* entries = dictionary();
    if (entries == nullptr) {
        return nullptr;
    }
    const auto found = std::ranges::find(*entries, key, &Entry::key);
    return found == entries->end() ? nullptr : &found->value;
}

namespace AudioMIDISetupImport {

namespace {

constexpr std::uint16_t defaultPort = 5004;

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A whole decimal number from 0 to 65535.
std::optional<std::uint16_t> portNumber(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(digit - '0');
        if (value > 0xFFFF) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

// A number converted to 16 bits unsigned, as the system's numbers are read: whole numbers
// wrap around; what no integer can hold gives 0.
std::uint16_t sixteenBits(double number) {
    if (!std::isfinite(number) || std::abs(number) >= 9.0e18) {
        return 0;
    }
    return static_cast<std::uint16_t>(static_cast<std::int64_t>(number));
}

const std::string* textAt(const PlainValue& dictionary, std::string_view key) {
    const PlainValue* found = dictionary[key];
    return found ? found->text() : nullptr;
}

const double* numberAt(const PlainValue& dictionary, std::string_view key) {
    const PlainValue* found = dictionary[key];
    return found ? found->number() : nullptr;
}

JoinPolicy joinPolicy(const double* number) {
    if (number == nullptr) {
        return JoinPolicy::anyone;
    }
    if (*number == 0) {
        return JoinPolicy::noOne;
    }
    return *number == 1 ? JoinPolicy::listedPeers : JoinPolicy::anyone;
}

std::optional<PeerConfig> peerFromDictionary(const PlainValue& element) {
    const std::string* name = textAt(element, "name");
    if (name == nullptr) {
        name = textAt(element, "dns-sd-name");
    }
    const std::string* service = textAt(element, "dns-sd-name");
    if (service == nullptr) {
        service = textAt(element, "service");
    }
    if (service != nullptr) {
        return PeerConfig{UUID::random(), name ? *name : *service, PeerTarget::bonjour(*service)};
    }
    const std::string* address = textAt(element, "address");
    if (address == nullptr) {
        address = textAt(element, "host");
    }
    if (address == nullptr) {
        return std::nullopt;
    }
    if (const auto split = splitHostPort(*address)) {
        return PeerConfig{UUID::random(), name ? *name : split->first,
                          PeerTarget::address(split->first, split->second)};
    }
    const double* port = numberAt(element, "port");
    return PeerConfig{UUID::random(), name ? *name : *address,
                      PeerTarget::address(*address, port ? sixteenBits(*port) : defaultPort)};
}

SessionConfig sessionOf(const MIDISetupSource::Entity& entity) {
    const PlainValue& settings = entity.session;
    const std::string* dnsName = textAt(settings, "dns-sd-name");
    const double* port = numberAt(settings, "port");
    SessionConfig made;
    made.id = UUID::random();
    made.name = entity.displayName.empty() ? "Session" : entity.displayName;
    made.bonjourName = dnsName && *dnsName != entity.displayName ? *dnsName : "";
    made.port = port ? sixteenBits(*port) : defaultPort;
    made.whoMayConnect = joinPolicy(numberAt(settings, joinPolicyKey));
    made.activateOnLaunch = true;
    if (const PlainValue* remembered = settings["persistent-peers"];
        remembered && remembered->list()) {
        for (const PlainValue& element : *remembered->list()) {
            if (auto converted = peer(element)) {
                made.peers.push_back(std::move(*converted));
            }
        }
    }
    return made;
}

} // namespace

std::optional<std::pair<std::string, std::uint16_t>> splitHostPort(std::string_view text) {
    text = trimmed(text);
    const auto closing = text.find(']');
    if (text.starts_with('[') && closing != std::string_view::npos) {
        const std::string_view rest = text.substr(closing + 1);
        if (rest.size() < 2 || rest.front() != ':') {
            return std::nullopt;
        }
        const auto port = portNumber(rest.substr(1));
        if (!port) {
            return std::nullopt;
        }
        return std::pair{std::string(text.substr(1, closing - 1)), *port};
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto port = portNumber(text.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    return std::pair{std::string(text.substr(0, colon)), *port};
}

std::optional<PeerConfig> peer(const PlainValue& element) {
    if (const std::string* text = element.text()) {
        const auto split = splitHostPort(*text);
        if (!split) {
            return std::nullopt;
        }
        return PeerConfig{UUID::random(), split->first,
                          PeerTarget::address(split->first, split->second)};
    }
    if (element.dictionary()) {
        return peerFromDictionary(element);
    }
    return std::nullopt;
}

std::vector<SessionConfig> sessions(const MIDISetupSource& source) {
    std::vector<SessionConfig> found;
    for (const auto& device : source.devices()) {
        if (device.driverOwner != networkDriver) {
            continue;
        }
        for (const auto& entity : device.entities) {
            if (entity.session.dictionary()) {
                found.push_back(sessionOf(entity));
            }
        }
    }
    return found;
}

std::vector<DirectoryEntry> directory(const MIDISetupSource& source) {
    const std::string domain(directoryDomain);
    const PlainValue stored = source.preference(domain, domain);
    const PlainValue* entries = stored["entries"];
    if (entries == nullptr || entries->list() == nullptr ||
        !std::ranges::all_of(*entries->list(),
                             [](const PlainValue& entry) { return entry.dictionary(); })) {
        return {};
    }
    std::vector<DirectoryEntry> found;
    for (const PlainValue& entry : *entries->list()) {
        const std::string* type = textAt(entry, "service_type");
        if (!std::string_view(type ? *type : "_apple-midi._udp").starts_with("_apple-midi")) {
            continue;
        }
        const std::string* address = textAt(entry, "address");
        const auto split = address ? splitHostPort(*address) : std::nullopt;
        if (!split) {
            continue;
        }
        const std::string* name = textAt(entry, "name");
        found.push_back({name ? *name : split->first, split->first, split->second});
    }
    return found;
}

} // namespace AudioMIDISetupImport
} // namespace velloway
