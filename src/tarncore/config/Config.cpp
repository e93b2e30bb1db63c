#include "config/Config.h"

namespace velloway {

namespace {

// Mixes one more field's hash into a running hash of a record.
template <typename T> void combine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
}

bool isHorizontalSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmedHorizontalSpace(std::string_view text) {
    while (!text.empty() && isHorizontalSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isHorizontalSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

const std::array<JoinPolicy, 3> JoinPolicy::allCases = {JoinPolicy::anyone, JoinPolicy::listedPeers,
                                                        JoinPolicy::noOne};

std::optional<JoinPolicy> JoinPolicy::fromRaw(std::string_view raw) {
    for (const JoinPolicy policy : allCases) {
        if (policy.rawValue() == raw) {
            return policy;
        }
    }
    return std::nullopt;
}

std::string_view JoinPolicy::rawValue() const {
    switch (value) {
    case anyone:
        return "anyone";
    case listedPeers:
        return "listedPeers";
    case noOne:
        return "noOne";
    }
    return "anyone";
}

std::string_view JoinPolicy::title() const {
    switch (value) {
    case anyone:
        return "Anyone";
    case listedPeers:
        return "Only the peers listed below";
    case noOne:
        return "No one";
    }
    return "Anyone";
}

std::string PeerTarget::description() const {
    if (const auto* bonjourTarget = std::get_if<Bonjour>(&value)) {
        return bonjourTarget->name;
    }
    const auto& addressTarget = std::get<Address>(value);
    const std::string port = std::to_string(addressTarget.port);
    if (addressTarget.host.find(':') != std::string::npos) {
        return "[" + addressTarget.host + "]:" + port;
    }
    return addressTarget.host + ":" + port;
}

std::size_t PeerTarget::hash() const {
    std::size_t seed = value.index();
    if (const auto* bonjourTarget = std::get_if<Bonjour>(&value)) {
        combine(seed, bonjourTarget->name);
    } else {
        const auto& addressTarget = std::get<Address>(value);
        combine(seed, addressTarget.host);
        combine(seed, addressTarget.port);
    }
    return seed;
}

std::size_t PeerConfig::hash() const {
    std::size_t seed = 0;
    combine(seed, id);
    combine(seed, name);
    combine(seed, target);
    return seed;
}

std::string SessionConfig::networkName() const {
    const std::string_view trimmed = trimmedHorizontalSpace(bonjourName);
    return trimmed.empty() ? name : std::string(trimmed);
}

std::size_t SessionConfig::hash() const {
    std::size_t seed = 0;
    combine(seed, id);
    combine(seed, name);
    combine(seed, bonjourName);
    combine(seed, port);
    combine(seed, activateOnLaunch);
    combine(seed, whoMayConnect);
    combine(seed, peers.size());
    for (const PeerConfig& peer : peers) {
        combine(seed, peer);
    }
    combine(seed, sourceUniqueID);
    combine(seed, destinationUniqueID);
    return seed;
}

} // namespace velloway
