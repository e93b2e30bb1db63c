#pragma once

#include "hosting/Status.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velloway::daemon {

// Turns each published picture into the lines a user of the headless runner reads: the
// headline when it changes, a session's summary when it changes, and every activity-log line
// not printed before, each with its time and session name.
class StatusPrinter {
public:
    std::vector<std::string> headlineLines(const std::string& headline);
    std::vector<std::string> statusLines(const std::vector<SessionStatus>& statuses);

    // "12:34:56" in local time.
    static std::string clockTime(WallClock::time_point date);

private:
    std::string lastHeadline_;
    std::map<UUID, std::string> summaries_;
    std::set<UUID> printedLogEntries_;
};

} // namespace velloway::daemon
