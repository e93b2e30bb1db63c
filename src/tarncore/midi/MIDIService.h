#pragma once

#include "midi/MIDIDrops.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velloway {

// A reference to an object of the MIDI system: an endpoint, a device or an entity. The service
// that handed it out is the one that understands it.
using MIDIObjectRef = std::uint32_t;

// One delivery of MIDI to or from an endpoint: packets of Universal MIDI Packet words of the
// MIDI 1.0 protocol, each packet holding one or more whole UMP messages.
using MIDIEventList = std::vector<std::vector<std::uint32_t>>;

enum class MIDIProperty {
    name,         // text
    displayName,  // text: the name to show, where the system has one besides `name`
    manufacturer, // text
    driverOwner,  // text: which driver owns a device
    uniqueID,     // integer: the endpoint's identity across restarts
    offline,      // integer: 1 hides the endpoint from other programs, 0 shows it
};

// One program's connection (its client) to the system's MIDI service: virtual endpoints that
// other programs on the computer see, their properties, and what the system has besides.
// Every operation may be called from any thread.
class MIDIService {
public:
    // Called with each delivery to a virtual destination, on a thread of the service.
    using ReceiveBlock = std::function<void(const MIDIEventList&)>;

    virtual ~MIDIService() = default;

    // A virtual source other programs can read from; none when the system refuses it.
    virtual std::optional<MIDIObjectRef> createSource(const std::string& name) = 0;
    // A virtual destination other programs can send to; none when the system refuses it.
    virtual std::optional<MIDIObjectRef> createDestination(const std::string& name,
                                                           ReceiveBlock receive) = 0;
    // Removes one of this client's endpoints from the system. Its receive block is not called
    // for deliveries that begin afterwards.
    virtual void dispose(MIDIObjectRef endpoint) = 0;
    // Emits one event list from one of this client's sources to the programs reading it, now.
    virtual void sendFromSource(MIDIObjectRef source, const MIDIEventList& list) = 0;

    // Property writes report whether the system took the value; a refused unique ID leaves the
    // endpoint with the one it has. Reads give none when the object or property is absent.
    virtual bool setInteger(MIDIObjectRef object, MIDIProperty property, std::int32_t value) = 0;
    virtual std::optional<std::int32_t> integer(MIDIObjectRef object, MIDIProperty property) = 0;
    virtual bool setText(MIDIObjectRef object, MIDIProperty property, const std::string& value) = 0;
    virtual std::optional<std::string> text(MIDIObjectRef object, MIDIProperty property) = 0;

    // The system's sources and destinations that other programs offer and this client can see,
    // in the system's order.
    virtual std::vector<MIDIObjectRef> sources() = 0;
    virtual std::vector<MIDIObjectRef> destinations() = 0;

    // The system's MIDI devices, the entities of one device, and a dictionary property of an
    // object by its name (the saved sessions of a network MIDI driver live there).
    virtual std::vector<MIDIObjectRef> devices() = 0;
    virtual std::vector<MIDIObjectRef> entities(MIDIObjectRef device) = 0;
    virtual std::optional<nlohmann::json> dictionary(MIDIObjectRef object,
                                                     const std::string& name) = 0;

    // The other programs' ports connected to one of this client's endpoints, named as `connect`
    // takes them; none when they cannot be read (the endpoint is offline, or the system is gone).
    virtual std::optional<std::vector<std::string>> connections(MIDIObjectRef endpoint) = 0;
    // Connects an online endpoint of this client to the other port called `other`; an existing
    // connection counts as made. False when that port is absent or the system refuses.
    virtual bool connect(MIDIObjectRef endpoint, const std::string& other) = 0;
    // Whether the other port called `other`, of the kind an endpoint of this client connects
    // to, is there now.
    virtual bool portExists(MIDIObjectRef endpoint, const std::string& other) = 0;
    // How many messages emitted from or delivered to one of this client's endpoints were
    // dropped so far, by reason; never waits for the server.
    virtual MIDIDropCounts droppedMessages(MIDIObjectRef) { return {}; }
    // Whether the system still answers: false for good once its server has gone away.
    virtual bool answers() = 0;
    // The system's name for the user: "JACK", "the ALSA sequencer".
    virtual std::string systemName() const = 0;
};

// Why the program's MIDI client could not be created: which MIDI systems were tried and what
// each answered.
struct MIDIClientFailure {
    std::string text;
    bool operator==(const MIDIClientFailure&) const = default;
};

using MIDIClientResult = std::variant<std::shared_ptr<MIDIService>, MIDIClientFailure>;

// Opens a client under the given name.
using MIDIServiceOpener = std::function<MIDIClientResult(const std::string& clientName)>;

} // namespace velloway
