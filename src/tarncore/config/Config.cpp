#include "config/Config.h"

#include "support/HashCombine.h"

namespace velloway {

namespace {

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
