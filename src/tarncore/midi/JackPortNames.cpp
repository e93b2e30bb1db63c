#include "midi/JackPortNames.h"

namespace velloway::JackPortNames {

std::string portName(const std::string& name, Direction direction, int copy) {
    const char* suffix = direction == Direction::source ? " out" : " in";
    return copy <= 1 ? name + suffix : name + " " + std::to_string(copy) + suffix;
}

std::int32_t uniqueID(const std::string& portName) {
    // FNV-1a, kept positive so the IDs read well in the settings file.
    std::uint32_t hash = 2166136261u;
    for (const char c : portName) {
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    const auto id = static_cast<std::int32_t>(hash & 0x7FFFFFFF);
    return id != 0 ? id : 1;
}

std::optional<std::string> firstFree(const std::string& name, Direction direction,
                                     const IsFree& isFree) {
    for (int copy = 1; copy <= maxCopies; ++copy) {
        std::string candidate = portName(name, direction, copy);
        if (isFree(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> withID(const std::string& name, Direction direction, std::int32_t id,
                                  const IsFree& isFree) {
    for (int copy = 1; copy <= maxCopies; ++copy) {
        std::string candidate = portName(name, direction, copy);
        if (uniqueID(candidate) == id && isFree(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace velloway::JackPortNames
