#include "protocol/PeerConfig.h"

#include "support/HashCombine.h"

namespace velloway {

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

} // namespace velloway
