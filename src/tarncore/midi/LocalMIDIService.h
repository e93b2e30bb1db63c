#pragma once

#include "midi/EndpointTable.h"
#include "midi/MIDIService.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

namespace velloway {

// A MIDI system inside the process, for tests: it holds the endpoints of this client and of
// pretend other programs, and lets a test play the other program (send to a destination, read
// what a source emitted, connect and disconnect ports, make the system go away). Unique IDs are
// unique among the endpoints that exist; a requested ID is taken when no other endpoint has it.
// Offline endpoints are hidden from the lists, neither deliver nor emit, and lose their
// connections, as a real system's withdrawn ports do. Deliveries run on the sending thread.
class LocalMIDIService : public MIDIService {
public:
    // A device of another driver, with one entity per item of `entities`.
    struct Entity {
        std::optional<std::string> name;
        std::optional<std::string> displayName;
        std::map<std::string, nlohmann::json> dictionaries;
    };

    // `systemName` lets a test stand one in for a particular system.
    explicit LocalMIDIService(std::string systemName = "the in-process MIDI system")
        : systemName_(std::move(systemName)) {}

    std::optional<MIDIObjectRef> createSource(const std::string& name) override;
    std::optional<MIDIObjectRef> createDestination(const std::string& name,
                                                   ReceiveBlock receive) override;
    void dispose(MIDIObjectRef endpoint) override;
    void sendFromSource(MIDIObjectRef source, const MIDIEventList& list) override;
    bool setInteger(MIDIObjectRef object, MIDIProperty property, std::int32_t value) override;
    std::optional<std::int32_t> integer(MIDIObjectRef object, MIDIProperty property) override;
    bool setText(MIDIObjectRef object, MIDIProperty property, const std::string& value) override;
    std::optional<std::string> text(MIDIObjectRef object, MIDIProperty property) override;
    std::vector<MIDIObjectRef> sources() override;
    std::vector<MIDIObjectRef> destinations() override;
    std::vector<MIDIObjectRef> devices() override;
    std::vector<MIDIObjectRef> entities(MIDIObjectRef device) override;
    std::optional<nlohmann::json> dictionary(MIDIObjectRef object,
                                             const std::string& name) override;
    // Connections join a source and a destination, each named by the other's name.
    std::optional<std::vector<std::string>> connections(MIDIObjectRef endpoint) override;
    bool connect(MIDIObjectRef endpoint, const std::string& other) override;
    bool portExists(MIDIObjectRef endpoint, const std::string& other) override;
    MIDIDropCounts droppedMessages(MIDIObjectRef endpoint) override;
    bool answers() override;
    std::string systemName() const override { return systemName_; }

    // The user's side: removes a connection, as a patchbay does.
    void disconnect(MIDIObjectRef endpoint, const std::string& other);
    // The system drops `count` messages of one of this client's endpoints, as a full queue would.
    void drop(MIDIObjectRef endpoint, MIDIDropReason reason, std::uint64_t count);
    // The system's server stops: every endpoint disappears and the service no longer answers.
    void goAway();

    // The other program's side. `send` delivers one event list to an online destination and
    // tells whether there was one; `emitted` gives every list a source emitted so far.
    bool send(MIDIObjectRef destination, const MIDIEventList& list);
    std::vector<MIDIEventList> emitted(MIDIObjectRef source);
    // Endpoints of another program; the display name only when given.
    MIDIObjectRef addOtherSource(const std::string& name,
                                 std::optional<std::string> displayName = std::nullopt);
    MIDIObjectRef addOtherDestination(const std::string& name,
                                      std::optional<std::string> displayName = std::nullopt);
    MIDIObjectRef addDevice(std::optional<std::string> driverOwner, std::vector<Entity> entities);

private:
    enum class Kind { source, destination, device, entity };

    struct Object {
        Kind kind = Kind::source;
        std::optional<std::string> name;
        std::optional<std::string> displayName;
        std::optional<std::string> manufacturer;
        std::optional<std::string> driverOwner;
        std::int32_t uniqueID = 0;
        bool offline = false;
        std::shared_ptr<ReceiveBlock> receive;
        std::vector<MIDIEventList> emitted;
        std::vector<MIDIObjectRef> entities;
        std::map<std::string, nlohmann::json> dictionaries;
        std::set<MIDIObjectRef> connected; // the endpoints joined to this one
    };

    MIDIObjectRef addEndpoint(Kind kind, std::optional<std::string> name,
                              std::optional<std::string> displayName, ReceiveBlock receive);
    bool uniqueIDInUse(std::int32_t id) const;
    std::int32_t freshUniqueID();
    std::vector<MIDIObjectRef> onlineEndpoints(Kind kind) const;
    std::optional<MIDIObjectRef> onlineEndpointNamed(Kind kind, const std::string& name) const;
    void dropConnections(MIDIObjectRef ref);

    std::mutex mutex_;
    EndpointTable<Object> objects_; // this client's, the other programs' and their devices
    std::map<MIDIObjectRef, MIDIDropCounts> dropped_;
    std::int32_t nextUniqueID_ = 1000;
    bool gone_ = false;
    const std::string systemName_;
};

} // namespace velloway
