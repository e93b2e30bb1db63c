#pragma once

#include <cstdint>
#include <string_view>

// DNS-SD constants and the error value shared by registration, browsing and resolution.
namespace velloway::Bonjour {

inline constexpr std::string_view serviceType = "_apple-midi._udp";
// The error code of a request the system refused by policy (local network access denied).
inline constexpr std::int32_t policyDenied = -65570;

// A DNS-SD error code (negative).
struct Failure {
    std::int32_t code = 0;
    bool operator==(const Failure&) const = default;
};

} // namespace velloway::Bonjour
