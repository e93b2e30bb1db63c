#include "Commands.h"

#include "Bus.h"
#include "StatusView.h"
#include "Usage.h"
#include "control/ControlNames.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <set>

namespace velloway::ctl {

namespace {

using nlohmann::json;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string quoted(const std::string& text) {
    return "\u201C" + text + "\u201D";
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The words of a subcommand line with its options taken out.
struct Line {
    std::vector<std::string> words;
    std::map<std::string, std::optional<std::string>> options;
    bool json = false;

    bool has(const std::string& option) const { return options.contains(option); }
    std::optional<std::string> value(const std::string& option) const {
        const auto found = options.find(option);
        return found == options.end() ? std::nullopt : found->second;
    }
};

// The options that take a value.
const std::set<std::string> valued = {"--port", "--who", "--name", "--dns-sd", "--seconds"};
const std::set<std::string> flags = {"--on", "--follow", "--json", "--help", "-h"};

Line parse(const std::vector<std::string>& arguments) {
    Line line;
    bool onlyWords = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (onlyWords || !argument.starts_with("-") || argument == "-") {
            line.words.push_back(argument);
        } else if (argument == "--") {
            onlyWords = true;
        } else if (valued.contains(argument)) {
            if (at + 1 == arguments.size()) {
                throw UsageError("option '" + argument + "' needs a value");
            }
            line.options[argument] = arguments[++at];
        } else if (const auto equals = argument.find('=');
                   equals != std::string::npos && valued.contains(argument.substr(0, equals))) {
            line.options[argument.substr(0, equals)] = argument.substr(equals + 1);
        } else if (flags.contains(argument)) {
            line.options[argument == "-h" ? "--help" : argument] = std::nullopt;
        } else {
            throw UsageError("unknown option '" + argument + "'");
        }
    }
    line.json = line.has("--json");
    return line;
}

// The whole picture, read from the program.
struct Picture {
    json manager;
    std::vector<json> sessions; // stable JSON, in the list's order
};

Picture read(Bus& bus) {
    Picture picture{bus.properties(ControlNames::managerPath), {}};
    for (const json& entry : picture.manager.at("Sessions")) {
        try {
            picture.sessions.push_back(StatusView::session(bus.properties(entry.at(2))));
        } catch (const Failure& failure) {
            if (failure.status == notRunningStatus) {
                throw;
            }
            // Deleted while being read: left out.
        }
    }
    return picture;
}

// The session `name` names: its ID, its name, or an unambiguous beginning of either.
json findSession(const Picture& picture, const std::string& name) {
    const auto matching = [&](const auto& test) {
        std::vector<json> found;
        for (const json& session : picture.sessions) {
            if (test(session)) {
                found.push_back(session);
            }
        }
        return found;
    };
    const std::string wanted = lower(name);
    for (const auto& found :
         {matching([&](const json& s) { return lower(s.at("id")) == wanted; }),
          matching([&](const json& s) { return s.at("name") == name; }),
          matching([&](const json& s) { return lower(s.at("name")) == wanted; }),
          matching([&](const json& s) {
              return !wanted.empty() && (lower(s.at("name")).starts_with(wanted) ||
                                         lower(s.at("id")).starts_with(wanted));
          })}) {
        if (found.size() == 1) {
            return found.front();
        }
        if (found.size() > 1) {
            std::string names;
            for (const json& s : found) {
                names += (names.empty() ? "" : ", ") + quoted(s.at("name"));
            }
            throw Failure(refusedStatus, quoted(name) + " could be " + names + ".");
        }
    }
    throw Failure(refusedStatus, "There's no session " + quoted(name) + ".");
}

std::string pathOf(const json& session) {
    return ControlNames::sessionPath(*UUID::parse(session.at("id").get<std::string>()));
}

// The peer of `session` that `name` names: its ID, name or target, or a beginning of one.
json findPeer(const json& session, const std::string& name) {
    const std::string wanted = lower(name);
    for (const bool exact : {true, false}) {
        std::vector<json> found;
        for (const json& peer : session.at("peers")) {
            for (const char* key : {"id", "name", "target"}) {
                const std::string value = lower(peer.at(key));
                if (exact ? value == wanted : !wanted.empty() && value.starts_with(wanted)) {
                    found.push_back(peer);
                    break;
                }
            }
        }
        if (found.size() == 1) {
            return found.front();
        }
        if (found.size() > 1) {
            throw Failure(refusedStatus, quoted(name) + " names more than one peer of " +
                                             quoted(session.at("name")) + ".");
        }
    }
    throw Failure(refusedStatus, quoted(session.at("name").get<std::string>()) + " has no peer " +
                                     quoted(name) + ".");
}

void expectWords(const Line& line, std::size_t count) {
    if (line.words.size() < count) {
        throw UsageError("missing arguments");
    }
    if (line.words.size() > count) {
        throw UsageError("unexpected argument '" + line.words[count] + "'");
    }
}

std::string policyRaw(const std::string& who) {
    if (who == "anyone") {
        return "anyone";
    }
    if (who == "listed") {
        return "listedPeers";
    }
    if (who == "none") {
        return "noOne";
    }
    throw UsageError("who may connect is one of anyone, listed and none");
}

void printJSON(const json& value) {
    std::cout << value.dump(2) << "\n";
}

// status
int status(const Line& line) {
    expectWords(line, 0);
    Bus bus;
    const Picture picture = read(bus);
    if (line.json) {
        printJSON(StatusView::whole(picture.manager, picture.sessions));
        return 0;
    }
    std::cout << picture.manager.at("Headline").get<std::string>() << "\n";
    std::cout << StatusView::midiLine(StatusView::midi(picture.manager)) << "\n";
    const auto now = std::chrono::system_clock::now();
    for (const json& session : picture.sessions) {
        for (const std::string& text : StatusView::sessionLines(session, now)) {
            std::cout << text << "\n";
        }
    }
    return 0;
}

int sessionAdd(const Line& line) {
    expectWords(line, 1);
    const std::string who = line.has("--who") ? policyRaw(*line.value("--who")) : "anyone";
    Bus bus;
    const Message reply = bus.call(ControlNames::managerPath, "AddSession", "sssb",
                                   line.words[0].c_str(), line.value("--port").value_or("").c_str(),
                                   who.c_str(), static_cast<int>(line.has("--on")));
    const char* path = nullptr;
    const char* id = nullptr;
    sd_bus_message_read(reply.get(), "os", &path, &id);
    const json added = StatusView::session(bus.properties(path));
    if (line.json) {
        printJSON(added);
    } else {
        std::cout << "Added " << quoted(added.at("name")) << " on port "
                  << added.at("port").get<unsigned>() << " (" << id << ")\n";
    }
    return 0;
}

int sessionSet(Bus& bus, const json& session, const std::vector<std::string>& pairs) {
    if (pairs.empty()) {
        throw UsageError("say what to set, as KEY=VALUE");
    }
    const std::map<std::string, std::string> keys = {{"name", "Name"},
                                                     {"network-name", "NetworkName"},
                                                     {"port", "Port"},
                                                     {"who", "WhoMayConnect"},
                                                     {"on-at-launch", "ActivateOnLaunch"}};
    std::map<std::string, std::string> changes;
    for (const std::string& pair : pairs) {
        const auto equals = pair.find('=');
        const auto key = keys.find(pair.substr(0, equals));
        if (equals == std::string::npos || key == keys.end()) {
            throw UsageError("unknown setting '" + pair +
                             "' (name, network-name, port, who, on-at-launch)");
        }
        std::string value = pair.substr(equals + 1);
        if (key->first == "who") {
            value = policyRaw(value);
        } else if (key->first == "on-at-launch") {
            const std::string answer = lower(value);
            if (answer == "yes" || answer == "true" || answer == "on") {
                value = "true";
            } else if (answer == "no" || answer == "false" || answer == "off") {
                value = "false";
            } else {
                throw UsageError("on-at-launch is yes or no");
            }
        }
        changes[key->second] = value;
    }
    bus.update(pathOf(session), changes);
    return 0;
}

// A position in the list as the user counts, from 1, as the bus counts it, from 0.
std::uint32_t listPosition(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(text) == 0) {
        throw UsageError("POSITION is a number from 1");
    }
    return static_cast<std::uint32_t>(std::stoul(text) - 1);
}

int session(const std::string& verb, const Line& line) {
    if (verb == "add") {
        return sessionAdd(line);
    }
    if (line.words.empty()) {
        throw UsageError("missing arguments");
    }
    if (verb != "set") {
        expectWords(line, verb == "move" ? 2 : 1);
    }
    const auto position = verb == "move" ? listPosition(line.words[1]) : 0;
    Bus bus;
    const json found = findSession(read(bus), line.words[0]);
    const std::string path = pathOf(found);
    if (verb == "delete") {
        bus.call(path, "Delete", "");
    } else if (verb == "on" || verb == "off") {
        bus.call(path, "SetEnabled", "b", static_cast<int>(verb == "on"));
    } else if (verb == "move") {
        bus.call(ControlNames::managerPath, "MoveSession", "su",
                 found.at("id").get<std::string>().c_str(), position);
    } else {
        return sessionSet(bus, found,
                          std::vector<std::string>(line.words.begin() + 1, line.words.end()));
    }
    return 0;
}

// "host", "host:port", "[v6]:port" or a bare IPv6 address.
std::pair<std::string, std::string> hostAndPort(const std::string& text) {
    if (text.starts_with("[")) {
        const auto end = text.find(']');
        if (end == std::string::npos) {
            throw UsageError("an IPv6 address is written [ADDRESS]:PORT");
        }
        const std::string rest = text.substr(end + 1);
        if (!rest.empty() && !rest.starts_with(":")) {
            throw UsageError("an IPv6 address is written [ADDRESS]:PORT");
        }
        return {text.substr(1, end - 1), rest.empty() ? "5004" : rest.substr(1)};
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
        return {text, "5004"};
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

int peer(const std::string& verb, const Line& line) {
    const bool byName = verb == "add" && line.has("--dns-sd");
    expectWords(line, byName ? 1 : 2);
    Bus bus;
    const json found = findSession(read(bus), line.words[0]);
    const std::string path = pathOf(found);
    if (verb == "add") {
        Message reply;
        if (byName) {
            reply = bus.call(path, "AddNetworkPeer", "s", line.value("--dns-sd")->c_str());
        } else {
            const auto [host, port] = hostAndPort(line.words[1]);
            reply = bus.call(path, "AddPeer", "sss", line.value("--name").value_or("").c_str(),
                             host.c_str(), port.c_str());
        }
        const char* id = nullptr;
        sd_bus_message_read(reply.get(), "s", &id);
        if (line.json) {
            printJSON({{"id", id}});
        } else {
            std::cout << "Added the peer " << id << " to " << quoted(found.at("name")) << "\n";
        }
        return 0;
    }
    const json chosen = findPeer(found, line.words[1]);
    bus.call(path, verb == "remove" ? "RemovePeer" : "RetryPeer", "s",
             chosen.at("id").get<std::string>().c_str());
    return 0;
}

int disconnect(const Line& line) {
    expectWords(line, 2);
    Bus bus;
    const json found = findSession(read(bus), line.words[0]);
    const std::string wanted = lower(line.words[1]);
    std::vector<json> matches;
    for (const json& participant : found.at("participants")) {
        if (lower(participant.at("name")) == wanted ||
            std::to_string(participant.at("ssrc").get<std::uint32_t>()) == wanted) {
            matches.push_back(participant);
        }
    }
    if (matches.size() != 1) {
        throw Failure(refusedStatus, matches.empty()
                                         ? quoted(found.at("name")) + " has no participant " +
                                               quoted(line.words[1]) + "."
                                         : quoted(line.words[1]) +
                                               " names more than one participant; use its "
                                               "SSRC.");
    }
    bus.call(pathOf(found), "Disconnect", "u", matches.front().at("ssrc").get<std::uint32_t>());
    return 0;
}

void printEntries(const json& log, std::size_t from, bool asJSON) {
    for (std::size_t at = from; at < log.size(); ++at) {
        std::cout << (asJSON ? log[at].dump() : StatusView::logLine(log[at])) << std::endl;
    }
}

int log(const Line& line) {
    expectWords(line, 1);
    Bus bus;
    const json found = findSession(read(bus), line.words[0]);
    json shown = found.at("log");
    printEntries(shown, 0, line.json);
    if (!line.has("--follow")) {
        return 0;
    }
    const std::string path = pathOf(found);
    bus.watch([] {},
              [&](const std::string& changed, const json& values) {
                  if (changed != path) {
                      return true;
                  }
                  if (values.is_null()) {
                      return false; // the session is gone
                  }
                  if (!values.contains("Log")) {
                      return true;
                  }
                  const json log = StatusView::session(bus.properties(path)).at("log");
                  // The entries after the last one shown; all when that one has left the log.
                  std::size_t from = 0;
                  if (!shown.empty()) {
                      const auto last = std::ranges::find(log, shown.back());
                      from =
                          last == log.end() ? 0 : static_cast<std::size_t>(last - log.begin()) + 1;
                  }
                  printEntries(log, from, line.json);
                  shown = log;
                  return true;
              });
    return 0;
}

int watch(const Line& line) {
    expectWords(line, 0);
    Bus bus;
    std::map<std::string, std::vector<std::string>> shown;
    const auto show = [&](const std::string& path) {
        json session;
        try {
            session = StatusView::session(bus.properties(path));
        } catch (const Failure& failure) {
            if (failure.status == notRunningStatus) {
                throw;
            }
            shown.erase(path);
            return;
        }
        const std::string name = session.at("name");
        std::vector<std::string> lines{session.at("summary").get<std::string>()};
        const auto now = std::chrono::system_clock::now();
        for (const auto& text : StatusView::peerLines(session, now)) {
            lines.push_back(text.substr(0, text.find(" \u00B7 next try in ")));
        }
        for (const auto& text : StatusView::participantLines(session)) {
            lines.push_back(text);
        }
        const auto& before = shown[path];
        for (const std::string& text : lines) {
            if (std::ranges::find(before, text) == before.end()) {
                if (line.json) {
                    std::cout << json{{"session", session.at("id")}, {"name", name}, {"line", text}}
                                     .dump()
                              << std::endl;
                } else {
                    std::cout << name << ": " << text << std::endl;
                }
            }
        }
        shown[path] = lines;
    };
    // First the sessions as they are, then each change.
    const auto showAll = [&] {
        const json manager = bus.properties(ControlNames::managerPath);
        for (const json& entry : manager.at("Sessions")) {
            show(entry.at(2));
        }
    };
    bus.watch(showAll, [&](const std::string& path, const json&) {
        if (path != ControlNames::managerPath) {
            show(path);
        }
        return true;
    });
    return 0;
}

int browse(const Line& line) {
    expectWords(line, 0);
    double seconds = 3;
    if (const auto given = line.value("--seconds")) {
        try {
            seconds = std::stod(*given);
        } catch (const std::exception&) {
            throw UsageError("--seconds takes a number");
        }
    }
    Bus bus;
    const Message reply = bus.call(ControlNames::managerPath, "Browse", "d", seconds);
    const json names = Bus::read(reply.get());
    if (line.json) {
        printJSON(names);
        return 0;
    }
    for (const json& name : names) {
        std::cout << name.get<std::string>() << "\n";
    }
    return 0;
}

// complete sessions | complete peers SESSION: one name a line, for the shell's completion.
int complete(const Line& line) {
    if (line.words.empty() || (line.words[0] != "sessions" && line.words[0] != "peers")) {
        throw UsageError("complete sessions | complete peers SESSION");
    }
    expectWords(line, line.words[0] == "peers" ? 2 : 1);
    Bus bus;
    const Picture picture = read(bus);
    if (line.words[0] == "sessions") {
        for (const json& session : picture.sessions) {
            std::cout << session.at("name").get<std::string>() << "\n";
        }
        return 0;
    }
    for (const json& peer : findSession(picture, line.words[1]).at("peers")) {
        std::cout << peer.at("name").get<std::string>() << "\n";
    }
    return 0;
}

// The command's name for its help: "session add", "peer", "status", ...
std::string commandName(const Line& line) {
    if (line.words.empty()) {
        return "";
    }
    const std::string& first = line.words[0];
    if ((first == "session" || first == "peer") && line.words.size() > 1 &&
        Usage::text(first + " " + line.words[1])) {
        return first + " " + line.words[1];
    }
    return first;
}

int dispatch(const Line& all) {
    Line line = all;
    const std::string command = line.words.empty() ? "status" : line.words.front();
    if (!line.words.empty()) {
        line.words.erase(line.words.begin());
    }
    if (command == "status") {
        return status(line);
    }
    if (command == "session" || command == "peer") {
        if (line.words.empty() || !Usage::text(command + " " + line.words.front())) {
            throw UsageError(line.words.empty()
                                 ? "missing " + command + " command"
                                 : "unknown " + command + " command '" + line.words.front() + "'");
        }
        const std::string verb = line.words.front();
        line.words.erase(line.words.begin());
        return command == "session" ? session(verb, line) : peer(verb, line);
    }
    if (command == "disconnect") {
        return disconnect(line);
    }
    if (command == "log") {
        return log(line);
    }
    if (command == "watch") {
        return watch(line);
    }
    if (command == "browse") {
        return browse(line);
    }
    if (command == "complete") {
        return complete(line);
    }
    throw UsageError("unknown command '" + command + "'");
}

} // namespace

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "--version") {
        std::cout << "vellowayctl " << VELLOWAY_VERSION << "\n";
        return 0;
    }
    try {
        const Line line = parse(arguments);
        if (line.has("--help")) {
            const auto help = Usage::text(commandName(line));
            if (!help) {
                throw UsageError("unknown command '" + line.words.front() + "'");
            }
            std::cout << *help;
            return 0;
        }
        return dispatch(line);
    } catch (const UsageError& error) {
        std::cerr << "vellowayctl: " << error.what() << "\n"
                  << "Try 'vellowayctl --help' for more information.\n";
        return usageStatus;
    } catch (const Failure& failure) {
        std::cerr << failure.what() << "\n";
        return failure.status;
    } catch (const nlohmann::json::exception& error) {
        std::cerr << "vellowayctl: the program's answer can't be read (" << error.what() << ")\n";
        return refusedStatus;
    }
}

} // namespace velloway::ctl
