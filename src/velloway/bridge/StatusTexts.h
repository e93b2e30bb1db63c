#pragma once

#include "hosting/Status.h"

#include <QString>

// The texts of the settings window that are worked out from published state: a peer's detail
// line with its countdown, a participant's address line, a log entry's time. Latencies and
// countdowns are worded by StatusNumbers, as vellowayctl words them.
namespace velloway::StatusTexts {

// The line under a configured peer's name: connected with address and latency; else its
// detail, with the time to the next try while the session is on and a try is due later.
QString peerDetail(const PeerStatus& peer, bool sessionOn, WallClock::time_point now);

// The line under a participant's name: its address and, when known, the latency.
QString participantDetail(const ParticipantStatus& participant);

// A log entry's time of day in the system's short time style.
QString timeOfDay(WallClock::time_point date);

} // namespace velloway::StatusTexts
