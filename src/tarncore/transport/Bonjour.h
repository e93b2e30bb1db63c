#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// DNS-SD constants and the error value shared by registration, browsing and resolution.
// "Bonjour" in these names means DNS-SD through the Avahi daemon.
namespace velloway::Bonjour {

inline constexpr std::string_view serviceType = "_apple-midi._udp";

// A failed DNS-SD request: the daemon's error code (negative), why in a form the engine acts
// on, and the daemon's own words for it.
struct Failure {
    enum class Reason {
        refused,           // the daemon turned the request down
        daemonUnavailable, // no DNS-SD daemon can be reached: nothing is advertised or found
    };
    std::int32_t code = 0;
    Reason reason = Reason::refused;
    std::string message;
    bool operator==(const Failure&) const = default;
};

} // namespace velloway::Bonjour
