#include "StatusPrinter.h"

#include <ctime>

namespace velloway::daemon {

std::string StatusPrinter::clockTime(WallClock::time_point date) {
    const std::time_t seconds = WallClock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::vector<std::string> StatusPrinter::headlineLines(const std::string& headline) {
    if (headline.empty() || headline == lastHeadline_) {
        return {};
    }
    lastHeadline_ = headline;
    return {clockTime(WallClock::now()) + " " + headline};
}

std::vector<std::string> StatusPrinter::statusLines(const std::vector<SessionStatus>& statuses) {
    std::vector<std::string> lines;
    for (const SessionStatus& status : statuses) {
        for (const LogEntry& entry : status.log) {
            if (printedLogEntries_.insert(entry.id).second) {
                lines.push_back(clockTime(entry.date) + " " + status.name + ": " + entry.text);
            }
        }
        const std::string summary = status.summary();
        if (summaries_[status.id] != summary) {
            summaries_[status.id] = summary;
            lines.push_back(clockTime(WallClock::now()) + " " + status.name + " \u2014 " + summary);
        }
    }
    return lines;
}

} // namespace velloway::daemon
