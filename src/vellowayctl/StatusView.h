#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// What vellowayctl shows of the program's state: the stable JSON it prints for scripts, made
// from the bus properties, and the lines a person reads, made from that JSON.
namespace velloway::ctl::StatusView {

// One session's object properties as stable JSON keys (documented in vellowayctl(1)).
nlohmann::json session(const nlohmann::json& properties);
// The whole picture: {"headline", "color", "midi", "sessions": [...]}.
nlohmann::json whole(const nlohmann::json& manager, const std::vector<nlohmann::json>& sessions);
// Whether the sessions' ports are on a MIDI system: {"available", "system" or null, "problem" or
// null}, from the manager's properties.
nlohmann::json midi(const nlohmann::json& manager);
// The line of `status` that says so, as vellowayd says it.
std::string midiLine(const nlohmann::json& midi);

// The lines of `status`: each session with its dot and summary, its settings, peers,
// participants; `now` for the count-downs to the next try.
std::vector<std::string> sessionLines(const nlohmann::json& session,
                                      std::chrono::system_clock::time_point now);
// One line per peer, and per participant, of a session.
std::vector<std::string> peerLines(const nlohmann::json& session,
                                   std::chrono::system_clock::time_point now);
std::vector<std::string> participantLines(const nlohmann::json& session);
// A log entry: "12:34:56 text".
std::string logLine(const nlohmann::json& entry);

} // namespace velloway::ctl::StatusView
