#pragma once

#include "hosting/Status.h"
#include "midi/DurableMIDIService.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velloway::daemon {

// Turns each published picture into the lines a user of the headless runner reads: the
// headline when it changes, whether MIDI is available when that changes, a session's summary when
// it changes, every activity-log line not printed before, a session's problem when it changes
// (unless a log line just said it), and each participant's first measured latency, each with its
// time and session name. It remembers only what the latest picture still shows, so its memory stays
// bounded however long it runs.
class StatusPrinter {
public:
    std::vector<std::string> headlineLines(const std::string& headline);
    // A line when MIDI becomes unavailable or available again, or moves to another system; at
    // first only when it is unavailable.
    std::vector<std::string> midiLines(const MIDIAvailability& midi);
    std::vector<std::string> statusLines(const std::vector<SessionStatus>& statuses);

    // "12:34:56" in local time.
    static std::string clockTime(WallClock::time_point date);

    // How many log lines it remembers having printed, over every session.
    std::size_t rememberedLogLines() const;

private:
    // The entries of the session's log not printed yet; it then remembers the log's entries.
    std::vector<const LogEntry*> unprintedLogEntries(const SessionStatus& status);
    std::vector<std::string> firstLatencyLines(const SessionStatus& status);
    void forgetSessionsOtherThan(const std::vector<SessionStatus>& statuses);

    std::string lastHeadline_;
    MIDIAvailability lastMIDI_; // available until told otherwise
    std::map<UUID, std::string> summaries_;
    std::map<UUID, std::optional<std::string>> problems_;
    // The log lines of each session printed and still in its log.
    std::map<UUID, std::set<UUID>> printedLogEntries_;
    // The participants (by SSRC) of each session whose latency has been printed; one that
    // leaves is forgotten, so a return prints its latency again.
    std::map<UUID, std::set<std::uint32_t>> printedLatencies_;
};

} // namespace velloway::daemon
