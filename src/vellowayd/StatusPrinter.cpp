#include "StatusPrinter.h"

#include "support/LinuxWording.h"
#include "support/Quoted.h"

#include <cstdio>
#include <ctime>
#include <utility>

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

std::vector<std::string> StatusPrinter::midiLines(const MIDIAvailability& midi) {
    const MIDIAvailability last = std::exchange(lastMIDI_, midi);
    const bool moved =
        midi.available && last.available && !last.system.empty() && midi.system != last.system;
    if (midi.available == last.available && !moved) {
        return {};
    }
    const std::string text = moved            ? LinuxWording::midiMoved(midi.system)
                             : midi.available ? LinuxWording::midiAvailable(midi.system)
                                              : LinuxWording::midiUnavailable(midi.failure);
    return {clockTime(WallClock::now()) + " " + text};
}

std::vector<std::string> StatusPrinter::statusLines(const std::vector<SessionStatus>& statuses) {
    forgetSessionsOtherThan(statuses);
    std::vector<std::string> lines;
    for (const SessionStatus& status : statuses) {
        bool problemLogged = false;
        for (const LogEntry* entry : unprintedLogEntries(status)) {
            lines.push_back(clockTime(entry->date) + " " + status.name + ": " + entry->text);
            problemLogged = problemLogged || entry->text == status.problem;
        }
        std::optional<std::string>& problem = problems_[status.id];
        if (status.problem != problem) {
            problem = status.problem;
            if (problem && !problemLogged) {
                lines.push_back(clockTime(WallClock::now()) + " " + status.name + ": " + *problem);
            }
        }
        const auto latencies = firstLatencyLines(status);
        lines.insert(lines.end(), latencies.begin(), latencies.end());
        const std::string summary = status.summary();
        if (summaries_[status.id] != summary) {
            summaries_[status.id] = summary;
            lines.push_back(clockTime(WallClock::now()) + " " + status.name + " \u2014 " + summary);
        }
    }
    return lines;
}

std::vector<const LogEntry*> StatusPrinter::unprintedLogEntries(const SessionStatus& status) {
    std::set<UUID>& printed = printedLogEntries_[status.id];
    std::set<UUID> present;
    std::vector<const LogEntry*> entries;
    for (const LogEntry& entry : status.log) {
        present.insert(entry.id);
        if (!printed.contains(entry.id)) {
            entries.push_back(&entry);
        }
    }
    printed = std::move(present); // lines gone from the log can't come back
    return entries;
}

void StatusPrinter::forgetSessionsOtherThan(const std::vector<SessionStatus>& statuses) {
    std::set<UUID> shown;
    for (const SessionStatus& status : statuses) {
        shown.insert(status.id);
    }
    const auto gone = [&shown](const auto& entry) { return !shown.contains(entry.first); };
    std::erase_if(summaries_, gone);
    std::erase_if(problems_, gone);
    std::erase_if(printedLogEntries_, gone);
    std::erase_if(printedLatencies_, gone);
}

std::size_t StatusPrinter::rememberedLogLines() const {
    std::size_t count = 0;
    for (const auto& entry : printedLogEntries_) {
        count += entry.second.size();
    }
    return count;
}

std::vector<std::string> StatusPrinter::firstLatencyLines(const SessionStatus& status) {
    std::set<std::uint32_t>& printed = printedLatencies_[status.id];
    std::set<std::uint32_t> present;
    std::vector<std::string> lines;
    for (const ParticipantStatus& participant : status.participants) {
        present.insert(participant.id);
        if (participant.latencyMs && printed.insert(participant.id).second) {
            char latency[32];
            std::snprintf(latency, sizeof latency, "%.1f ms", *participant.latencyMs);
            lines.push_back(clockTime(WallClock::now()) + " " + status.name + ": " +
                            curlyQuoted(participant.name) + " latency " + latency);
        }
    }
    std::erase_if(printed, [&](std::uint32_t id) { return !present.contains(id); });
    return lines;
}

} // namespace velloway::daemon
