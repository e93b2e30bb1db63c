#pragma once

#include "support/UUID.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The status records a session's protocol core reports for its configured peers and the
// remote parties connected to it.
namespace velloway {

using WallClock = std::chrono::system_clock;

// One configured peer of a session.
struct PeerStatus {
    UUID id;
    std::string name;
    std::string target; // the target in display form
    bool connected = false;
    std::optional<std::string> address;
    std::optional<double> latencyMs;
    std::string detail;
    std::optional<WallClock::time_point> retryDate; // next attempt, while waiting

    bool operator==(const PeerStatus&) const = default;
};

// One remote party connected to a session, configured peer or not.
struct ParticipantStatus {
    std::uint32_t id = 0; // the participant's SSRC
    std::string name;
    std::string address;
    std::optional<double> latencyMs;
    bool incoming = false; // it invited this session
    std::optional<UUID> peerID;

    bool operator==(const ParticipantStatus&) const = default;
};

} // namespace velloway
