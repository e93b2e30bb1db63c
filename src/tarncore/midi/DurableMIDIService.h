#pragma once

#include "midi/MIDIService.h"

#include <map>
#include <mutex>

namespace velloway {

// Whether the program's MIDI client reaches a MIDI system: which one, or why none answers.
struct MIDIAvailability {
    bool available = true;
    std::string system;  // the system's name while available
    std::string failure; // what the systems tried answered while unavailable
    bool operator==(const MIDIAvailability&) const = default;
};

// The program's MIDI client for the whole run, whatever the MIDI system's server does: its
// endpoints keep their references, names, unique IDs, offline states and the connections other
// programs made to them while the server restarts or before it has started. `maintain`, called
// every few seconds, drops a client whose server went away, opens a new one when there is none
// and makes every endpoint again on it. A connection of an endpoint is remembered by the other
// port's name when the endpoint goes offline and at every `maintain`, and made again when the
// endpoint is back online; while that other port is absent, every `maintain` tries again.
//
// Without a client, endpoints still exist for the caller: MIDI they emit is dropped, nothing is
// delivered to them, and their unique ID is the one last known or asked for. Every operation may
// be called from any thread; the client's receive blocks run on its own threads.
class DurableMIDIService final : public MIDIService {
public:
    DurableMIDIService(std::string clientName, MIDIServiceOpener open);
    DurableMIDIService(const DurableMIDIService&) = delete;
    DurableMIDIService& operator=(const DurableMIDIService&) = delete;

    // Reaches a MIDI system when there is none, makes waiting connections and notes the
    // connections of online endpoints; tells how things stand afterwards.
    MIDIAvailability maintain();
    MIDIAvailability availability() const;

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
    std::optional<std::vector<std::string>> connections(MIDIObjectRef endpoint) override;
    bool connect(MIDIObjectRef endpoint, const std::string& other) override;
    // Whether a client is open and its system answers.
    bool answers() override;
    // The current client's system; empty without one.
    std::string systemName() const override;

private:
    struct Endpoint {
        bool isSource = true;
        std::string name;
        std::optional<std::string> manufacturer;
        std::int32_t uniqueID = 0; // as the client last had it, or as asked; 0: not known
        bool offline = false;
        std::shared_ptr<ReceiveBlock> receive; // destinations
        std::optional<MIDIObjectRef> inner;    // the endpoint on the current client
        std::vector<std::string> remembered;   // its connections, by the other ports' names
        std::vector<std::string> waiting;      // remembered ones not made again yet
    };

    std::optional<MIDIObjectRef> create(const std::string& name, bool isSource,
                                        ReceiveBlock receive);
    void closeLostClient();
    // Under the mutex.
    Endpoint* find(MIDIObjectRef ref);
    MIDIAvailability currentAvailability() const;
    std::shared_ptr<MIDIService> dropLostClient();
    void reachClient();
    bool makeOnClient(Endpoint& endpoint);
    bool setOffline(Endpoint& endpoint, bool offline);
    void remember(Endpoint& endpoint);
    void connectWaiting(Endpoint& endpoint);
    bool isOnClient(const Endpoint& endpoint) const;

    const std::string clientName_;
    const MIDIServiceOpener open_;
    mutable std::mutex mutex_; // everything below
    std::shared_ptr<MIDIService> client_;
    std::string failure_;
    std::map<MIDIObjectRef, Endpoint> endpoints_;
    MIDIObjectRef nextRef_;
};

} // namespace velloway
