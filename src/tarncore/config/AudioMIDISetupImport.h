#pragma once

#include "config/Config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Import of a system network MIDI setup of the kind macOS keeps in Audio MIDI Setup: its
// sessions as session settings, and its directory of known hosts as ready-made peers. The
// rules work on plain values as the system hands them over, so any source of such values can
// be read; Linux has no such setup, and its source finds nothing.
namespace velloway {

// A value as a system property store hands it over: nothing, a text, a number, a list, or a
// dictionary with text keys (in the order the store gave them).
struct PlainValue {
    struct Entry; // a key and its value
    using List = std::vector<PlainValue>;
    using Dictionary = std::vector<Entry>;

    std::variant<std::monostate, std::string, double, List, Dictionary> value;

    const std::string* text() const { return std::get_if<std::string>(&value); }
    const double* number() const { return std::get_if<double>(&value); }
    const List* list() const { return std::get_if<List>(&value); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value); }
    // The value under `key` of a dictionary; nothing for a missing key or another kind.
    const PlainValue* operator[](std::string_view key) const;
};

struct PlainValue::Entry {
    std::string key;
    PlainValue value;
};

// Where a system's network MIDI setup is read from.
class MIDISetupSource {
public:
    // One entity of a MIDI device: its display name and its session property.
    struct Entity {
        std::string displayName;
        PlainValue session; // the "apple.midirtp.session" property; nothing when absent
    };
    struct Device {
        std::optional<std::string> driverOwner;
        std::vector<Entity> entities;
    };

    virtual ~MIDISetupSource() = default;
    virtual std::vector<Device> devices() const = 0;
    // The value stored under `key` in the user's preferences domain `domain`.
    virtual PlainValue preference(const std::string& domain, const std::string& key) const = 0;
};

// The source of a system without a network MIDI setup, such as a Linux desktop.
class NoMIDISetup : public MIDISetupSource {
public:
    std::vector<Device> devices() const override { return {}; }
    PlainValue preference(const std::string&, const std::string&) const override { return {}; }
};

namespace AudioMIDISetupImport {

inline constexpr std::string_view networkDriver = "com.apple.AppleMIDINetworkDriver";
inline constexpr std::string_view directoryDomain = "com.apple.midi.netsetup";
// The session dictionary's entry holding its join policy as a number.
inline constexpr std::string_view joinPolicyKey = "join-policy";

// One host of the system directory.
struct DirectoryEntry {
    std::string name;
    std::string host; // without port and brackets
    std::uint16_t port = 0;

    // host ":" port; equal for two entries of the same host and port.
    std::string id() const { return host + ":" + std::to_string(port); }
    bool operator==(const DirectoryEntry&) const = default;
};

// The sessions of the system's network MIDI driver, in device and entity order.
std::vector<SessionConfig> sessions(const MIDISetupSource& source);
// The system directory's hosts, in its order.
std::vector<DirectoryEntry> directory(const MIDISetupSource& source);
// One element of a session's remembered peers as a peer; none when it can't be one.
std::optional<PeerConfig> peer(const PlainValue& element);
// "host:port" or "[host]:port", with spaces and tabs around; none otherwise.
std::optional<std::pair<std::string, std::uint16_t>> splitHostPort(std::string_view text);

} // namespace AudioMIDISetupImport
} // namespace velloway
