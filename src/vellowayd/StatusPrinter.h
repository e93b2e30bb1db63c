#pragma once

#include "hosting/Status.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velloway::daemon {

// Turns each published picture into the lines a user of the headless runner reads: the
// headline when it changes, a session's summary when it changes, every activity-log line
// not printed before, and each participant's first measured latency, each with its time and
// session name.
class StatusPrinter {
public:
    std::vector<std::string> headlineLines(const std::string& headline);
    std::vector<std::string> statusLines(const std::vector<SessionStatus>& statuses);

    // "12:34:56" in local time.
    static std::string clockTime(WallClock::time_point date);

private:
    std::vector<std::string> firstLatencyLines(const SessionStatus& status);

    std::string lastHeadline_;
    std::map<UUID, std::string> summaries_;
    std::set<UUID> printedLogEntries_;
    // The participants (by SSRC) of each session whose latency has been printed; one that
    // leaves is forgotten, so a return prints its latency again.
    std::map<UUID, std::set<std::uint32_t>> printedLatencies_;
};

} // namespace velloway::daemon
