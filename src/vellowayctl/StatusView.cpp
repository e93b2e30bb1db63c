#include "StatusView.h"

#include "support/LinuxWording.h"
#include "support/StatusNumbers.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace velloway::ctl::StatusView {

namespace {

using nlohmann::json;

json milliseconds(const json& value) {
    return value.get<double>() < 0 ? json(nullptr) : value;
}

std::string quoted(const std::string& text) {
    return "\u201C" + text + "\u201D";
}

std::string latencyText(const json& latency) {
    return StatusNumbers::latency(latency.is_null() ? std::nullopt
                                                    : std::optional(latency.get<double>()));
}

std::string dot(const std::string& color) {
    return color == "off" ? "\u25CB" : "\u25CF";
}

std::string policyText(const std::string& raw) {
    if (raw == "listedPeers") {
        return "only listed peers may connect";
    }
    if (raw == "noOne") {
        return "no one may connect";
    }
    return "anyone may connect";
}

} // namespace

json session(const json& p) {
    json peers = json::array();
    for (const json& peer : p.at("Peers")) {
        const std::int64_t nextTry = peer.at(7);
        peers.push_back({{"id", peer.at(0)},
                         {"name", peer.at(1)},
                         {"target", peer.at(2)},
                         {"connected", peer.at(3)},
                         {"address", peer.at(4) == "" ? json(nullptr) : peer.at(4)},
                         {"latencyMs", milliseconds(peer.at(5))},
                         {"detail", peer.at(6)},
                         {"nextTry", nextTry == 0 ? json(nullptr) : json(nextTry)}});
    }
    json participants = json::array();
    for (const json& participant : p.at("Participants")) {
        participants.push_back({{"ssrc", participant.at(0)},
                                {"name", participant.at(1)},
                                {"address", participant.at(2)},
                                {"latencyMs", milliseconds(participant.at(3))},
                                {"incoming", participant.at(4)}});
    }
    json log = json::array();
    for (const json& entry : p.at("Log")) {
        log.push_back({{"time", entry.at(0)}, {"text", entry.at(1)}});
    }
    return {
        {"id", p.at("Id")},
        {"name", p.at("Name")},
        {"position", p.at("Position").get<unsigned>() + 1},
        {"networkName", p.at("NetworkName")},
        {"advertisedName", p.at("AdvertisedName") == "" ? json(nullptr) : p.at("AdvertisedName")},
        {"port", p.at("Port")},
        {"whoMayConnect", p.at("WhoMayConnect")},
        {"activateOnLaunch", p.at("ActivateOnLaunch")},
        {"enabled", p.at("Enabled")},
        {"running", p.at("Running")},
        {"color", p.at("Color")},
        {"summary", p.at("Summary")},
        {"peers", peers},
        {"participants", participants},
        {"log", log}};
}

json whole(const json& manager, const std::vector<json>& sessions) {
    return {{"headline", manager.at("Headline")},
            {"color", manager.at("Color")},
            {"midi", midi(manager)},
            {"sessions", sessions}};
}

json midi(const json& manager) {
    const std::string system = manager.at("MIDISystem");
    const std::string problem = manager.at("MIDIProblem");
    return {{"available", !system.empty()},
            {"system", system.empty() ? json(nullptr) : json(system)},
            {"problem", problem.empty() ? json(nullptr) : json(problem)}};
}

std::string midiLine(const json& midi) {
    return midi.at("available").get<bool>()
               ? LinuxWording::midiAvailable(midi.at("system"))
               : LinuxWording::midiUnavailable(midi.at("problem").is_null() ? ""
                                                                            : midi.at("problem"));
}

std::vector<std::string> peerLines(const json& s, std::chrono::system_clock::time_point now) {
    std::vector<std::string> lines;
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    for (const json& peer : s.at("peers")) {
        std::string detail;
        if (peer.at("connected").get<bool>()) {
            detail = "Connected";
            if (!peer.at("address").is_null()) {
                detail += " \u00B7 " + peer.at("address").get<std::string>();
            }
            detail += latencyText(peer.at("latencyMs"));
        } else {
            detail = peer.at("detail");
            if (s.at("enabled").get<bool>() && !peer.at("nextTry").is_null() &&
                peer.at("nextTry").get<std::int64_t>() > nowMs) {
                detail +=
                    " \u00B7 next try in " +
                    StatusNumbers::countdown(
                        static_cast<double>(peer.at("nextTry").get<std::int64_t>() - nowMs) / 1000);
            }
        }
        lines.push_back("peer " + quoted(peer.at("name")) + " (" +
                        peer.at("target").get<std::string>() + ")" +
                        (detail.empty() ? "" : ": " + detail));
    }
    return lines;
}

std::vector<std::string> participantLines(const json& s) {
    std::vector<std::string> lines;
    for (const json& participant : s.at("participants")) {
        lines.push_back("participant " + quoted(participant.at("name")) + " " +
                        participant.at("address").get<std::string>() +
                        latencyText(participant.at("latencyMs")) + " (SSRC " +
                        std::to_string(participant.at("ssrc").get<std::uint32_t>()) + ")");
    }
    return lines;
}

std::vector<std::string> sessionLines(const json& s, std::chrono::system_clock::time_point now) {
    const std::string name = s.at("name");
    std::vector<std::string> lines{dot(s.at("color")) + " " + name + " \u2014 " +
                                   s.at("summary").get<std::string>() + " [" +
                                   s.at("color").get<std::string>() + "]"};
    std::string settings =
        "  port " + std::to_string(s.at("port").get<unsigned>()) + " \u00B7 " +
        policyText(s.at("whoMayConnect")) + " \u00B7 " +
        (s.at("activateOnLaunch").get<bool>() ? "turns on at launch" : "stays off at launch");
    if (!s.at("networkName").get<std::string>().empty()) {
        settings += " \u00B7 network name " + quoted(s.at("networkName"));
    }
    lines.push_back(settings);
    for (const auto& line : peerLines(s, now)) {
        lines.push_back("  " + line);
    }
    for (const auto& line : participantLines(s)) {
        lines.push_back("  " + line);
    }
    return lines;
}

std::string logLine(const json& entry) {
    const std::time_t seconds = entry.at("time").get<std::int64_t>() / 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char time[16];
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    return std::string(time) + " " + entry.at("text").get<std::string>();
}

} // namespace velloway::ctl::StatusView
