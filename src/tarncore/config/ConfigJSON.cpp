#include "config/ConfigJSON.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace velloway {

namespace {

using nlohmann::json;

constexpr std::string_view targetKeyCountMessage = "Invalid number of keys found, expected one.";

// Thrown inside this file only, and caught by `ConfigJSON::decode`.
struct DecodeError {
    ConfigDecodeFailure failure;
};

[[noreturn]] void fail(std::string path, std::string message) {
    throw DecodeError{{std::move(path), std::move(message)}};
}

std::string memberPath(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string elementPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// How a wrong value is named in a message: numbers by their text, the rest by JSON type.
std::string foundText(const json& value) {
    return value.is_number() ? value.dump() : std::string(value.type_name());
}

[[noreturn]] void failType(const std::string& path, std::string_view expected, const json& found) {
    fail(path, "expected " + std::string(expected) + ", found " + foundText(found));
}

const json& objectAt(const json& value, const std::string& path) {
    if (!value.is_object()) {
        failType(path, "an object", value);
    }
    return value;
}

const json& arrayAt(const json& value, const std::string& path) {
    if (!value.is_array()) {
        failType(path, "an array", value);
    }
    return value;
}

std::string stringAt(const json& value, const std::string& path) {
    if (!value.is_string()) {
        failType(path, "a string", value);
    }
    return value.get<std::string>();
}

bool booleanAt(const json& value, const std::string& path) {
    if (!value.is_boolean()) {
        failType(path, "true or false", value);
    }
    return value.get<bool>();
}

UUID uuidAt(const json& value, const std::string& path) {
    const auto uuid = UUID::parse(stringAt(value, path));
    if (!uuid) {
        fail(path, "expected a UUID text, found \"" + value.get<std::string>() + "\"");
    }
    return *uuid;
}

// The number's value when it is a whole number within Int's range, however it is written.
template <typename Int> std::optional<Int> wholeNumber(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return std::in_range<Int>(number) ? std::optional<Int>(static_cast<Int>(number))
                                          : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return std::in_range<Int>(number) ? std::optional<Int>(static_cast<Int>(number))
                                          : std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        const bool fits = std::trunc(number) == number &&
                          number >= static_cast<double>(std::numeric_limits<Int>::min()) &&
                          number <= static_cast<double>(std::numeric_limits<Int>::max());
        return fits ? std::optional<Int>(static_cast<Int>(number)) : std::nullopt;
    }
    return std::nullopt;
}

template <typename Int> Int integerAt(const json& value, const std::string& path) {
    const auto number = wholeNumber<Int>(value);
    if (!number) {
        failType(path,
                 "an integer from " + std::to_string(std::numeric_limits<Int>::min()) + " to " +
                     std::to_string(std::numeric_limits<Int>::max()),
                 value);
    }
    return *number;
}

// A key that must be present; a null value then fails on its type.
const json& requiredMember(const json& object, const std::string& path, std::string_view key) {
    const auto member = object.find(key);
    if (member == object.end()) {
        fail(memberPath(path, key), "required key is missing");
    }
    return *member;
}

// Reads `key` into `field` with `read` when the key is present and not null.
template <typename Field, typename Read>
void readLeniently(const json& object, const std::string& path, std::string_view key, Field& field,
                   Read read) {
    const auto member = object.find(key);
    if (member != object.end() && !member->is_null()) {
        field = read(*member, memberPath(path, key));
    }
}

PeerTarget targetAt(const json& value, const std::string& path) {
    const json& target = objectAt(value, path);
    const bool hasBonjour = target.contains("bonjour");
    const bool hasAddress = target.contains("address");
    if (hasBonjour == hasAddress) {
        fail(path, std::string(targetKeyCountMessage));
    }
    if (hasBonjour) {
        const std::string casePath = memberPath(path, "bonjour");
        const json& bonjour = objectAt(target.at("bonjour"), casePath);
        return PeerTarget::bonjour(
            stringAt(requiredMember(bonjour, casePath, "name"), memberPath(casePath, "name")));
    }
    const std::string casePath = memberPath(path, "address");
    const json& address = objectAt(target.at("address"), casePath);
    return PeerTarget::address(
        stringAt(requiredMember(address, casePath, "host"), memberPath(casePath, "host")),
        integerAt<std::uint16_t>(requiredMember(address, casePath, "port"),
                                 memberPath(casePath, "port")));
}

PeerConfig peerAt(const json& value, const std::string& path) {
    const json& peer = objectAt(value, path);
    return PeerConfig{
        uuidAt(requiredMember(peer, path, "id"), memberPath(path, "id")),
        stringAt(requiredMember(peer, path, "name"), memberPath(path, "name")),
        targetAt(requiredMember(peer, path, "target"), memberPath(path, "target")),
    };
}

std::vector<PeerConfig> peersAt(const json& value, const std::string& path) {
    std::vector<PeerConfig> peers;
    for (const json& element : arrayAt(value, path)) {
        peers.push_back(peerAt(element, elementPath(path, peers.size())));
    }
    return peers;
}

// Any value that is not one of the three raw texts is forgiven as `anyone`.
JoinPolicy joinPolicyFrom(const json& value) {
    if (!value.is_string()) {
        return JoinPolicy::anyone;
    }
    return JoinPolicy::fromRaw(value.get<std::string>()).value_or(JoinPolicy::anyone);
}

SessionConfig sessionAt(const json& value, const std::string& path) {
    const json& object = objectAt(value, path);
    SessionConfig session;
    readLeniently(object, path, "id", session.id, uuidAt);
    readLeniently(object, path, "name", session.name, stringAt);
    readLeniently(object, path, "bonjourName", session.bonjourName, stringAt);
    readLeniently(object, path, "port", session.port, integerAt<std::uint16_t>);
    readLeniently(object, path, "activateOnLaunch", session.activateOnLaunch, booleanAt);
    readLeniently(object, path, "whoMayConnect", session.whoMayConnect,
                  [](const json& member, const std::string&) { return joinPolicyFrom(member); });
    readLeniently(object, path, "peers", session.peers, peersAt);
    readLeniently(object, path, "sourceUniqueID", session.sourceUniqueID, integerAt<std::int32_t>);
    readLeniently(object, path, "destinationUniqueID", session.destinationUniqueID,
                  integerAt<std::int32_t>);
    return session;
}

AppConfig appConfigAt(const json& value) {
    const std::string path;
    const json& object = objectAt(value, path);
    const json& sessions = arrayAt(requiredMember(object, path, "sessions"), "sessions");
    AppConfig config;
    for (const json& element : sessions) {
        config.sessions.push_back(
            sessionAt(element, elementPath("sessions", config.sessions.size())));
    }
    return config;
}

json parsed(std::string_view text) {
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::parse_error& error) {
        fail("", std::string("not valid JSON: ") + error.what());
    }
}

json targetJSON(const PeerTarget& target) {
    if (const auto* bonjour = std::get_if<PeerTarget::Bonjour>(&target.value)) {
        return {{"bonjour", {{"name", bonjour->name}}}};
    }
    const auto& address = std::get<PeerTarget::Address>(target.value);
    return {{"address", {{"host", address.host}, {"port", address.port}}}};
}

json peerJSON(const PeerConfig& peer) {
    return {{"id", peer.id.text()}, {"name", peer.name}, {"target", targetJSON(peer.target)}};
}

json sessionJSON(const SessionConfig& session) {
    json peers = json::array();
    for (const PeerConfig& peer : session.peers) {
        peers.push_back(peerJSON(peer));
    }
    return {
        {"activateOnLaunch", session.activateOnLaunch},
        {"bonjourName", session.bonjourName},
        {"destinationUniqueID", session.destinationUniqueID},
        {"id", session.id.text()},
        {"name", session.name},
        {"peers", std::move(peers)},
        {"port", session.port},
        {"sourceUniqueID", session.sourceUniqueID},
        {"whoMayConnect", session.whoMayConnect.rawValue()},
    };
}

} // namespace

std::string ConfigDecodeFailure::description() const {
    return (path.empty() ? std::string("top level") : path) + ": " + message;
}

namespace ConfigJSON {

Decoded decode(std::string_view text) {
    try {
        return appConfigAt(parsed(text));
    } catch (const DecodeError& error) {
        return error.failure;
    }
}

std::string encode(const AppConfig& config) {
    json sessions = json::array();
    for (const SessionConfig& session : config.sessions) {
        sessions.push_back(sessionJSON(session));
    }
    json document = json::object();
    document["sessions"] = std::move(sessions);
    // nlohmann::json keeps object keys sorted, which gives the file its key order.
    constexpr int indent = 2;
    return document.dump(indent, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace ConfigJSON

} // namespace velloway
