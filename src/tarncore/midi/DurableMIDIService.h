#pragma once

#include "midi/EndpointTable.h"
#include "midi/MIDIService.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace velloway {

class SerialQueue;

// Whether the program's MIDI client reaches a MIDI system: which one, or why none answers.
struct MIDIAvailability {
    bool available = true;
    std::string system;  // the system's name while available
    std::string failure; // what the systems tried answered while unavailable
    bool operator==(const MIDIAvailability&) const = default;
};

// The program's MIDI client for the whole run, whatever the MIDI system's server does: its
// endpoints keep their references, names, unique IDs, offline states and the connections other
// programs made to them while the server restarts, hangs or before it has started.
//
// The endpoint table lives here; every call that talks to the server (opening and closing
// clients, making, changing and removing ports, connections) is server work, which brings the
// client in line with the table. Where the service runs its server work on a thread of its own,
// callers never wait for the server: edits change the table and return, questions about the
// system wait at most `answerBound`, and emitting MIDI only hands the messages to the backend.
// While one piece of server work has been waiting longer than `stuckAfter`, the availability
// says the ports wait for the MIDI server.
//
// `maintain`, called every few seconds, drops a client whose server went away, opens a new one
// when there is none (the first of the openers, in order of preference, that answers) and,
// while the client is on a system other than the preferred one, asks the preferred ones again
// and moves every endpoint there when one answers. A connection of an endpoint is remembered, per
// system, by the other port's name when the endpoint goes offline and at every `maintain`, and
// made again when the endpoint is back online on that system; while that other port is absent,
// every `maintain` tries again. An endpoint's unique ID is remembered per system too.
//
// Without a client, endpoints still exist for the caller: MIDI they emit is dropped, nothing is
// delivered to them, and their unique ID is the one last known or asked for. Every operation may
// be called from any thread; the client's receive blocks run on its own threads.
class DurableMIDIService final : public MIDIService {
public:
    enum class ServerWork {
        onCallersThread, // each call does its server work before it returns
        onOwnThread,     // server work runs on a thread of the service's own
    };

    static constexpr std::chrono::milliseconds answerBound{500};
    static constexpr std::chrono::milliseconds stuckAfter{1000};

    // One system, the server work done by each caller.
    DurableMIDIService(std::string clientName, MIDIServiceOpener open);
    // The systems in order of preference.
    DurableMIDIService(std::string clientName, std::vector<MIDIServiceOpener> preference,
                       ServerWork where);
    ~DurableMIDIService() override;
    DurableMIDIService(const DurableMIDIService&) = delete;
    DurableMIDIService& operator=(const DurableMIDIService&) = delete;

    // Asks for a maintenance round: reaches a MIDI system when there is none or a more preferred
    // one answers, makes waiting connections and notes the connections of online endpoints. On
    // the caller's thread it tells how things stand afterwards, else how they stand now.
    MIDIAvailability maintain();
    MIDIAvailability availability() const;
    // Waits until the server work asked for so far has been done; false after `timeout`.
    bool settle(std::chrono::milliseconds timeout);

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
    bool portExists(MIDIObjectRef endpoint, const std::string& other) override;
    // What the current client dropped, and what was dropped while there was none.
    MIDIDropCounts droppedMessages(MIDIObjectRef endpoint) override;
    // Whether a client is open and its system answers.
    bool answers() override;
    // The current client's system; empty without one.
    std::string systemName() const override;

private:
    // A destination's receive block, which stops being called once the endpoint is disposed.
    struct Receiver {
        ReceiveBlock block;
        std::atomic<bool> live{true};
    };

    // Guarded by the table mutex: what the caller asked for, and what the current client has.
    struct Endpoint {
        bool isSource = true;
        std::string name;
        std::optional<std::string> manufacturer;
        bool offline = false;
        std::int32_t uniqueID = 0;           // as the client has it, or as asked; 0: not known
        std::optional<std::int32_t> askedID; // asked for and not yet given to the client
        std::shared_ptr<Receiver> receive;   // destinations
        std::shared_ptr<MIDIDropCounter> drops = std::make_shared<MIDIDropCounter>();
        std::optional<MIDIObjectRef> inner; // the endpoint on the current client
        std::string innerName;
        std::optional<std::string> innerManufacturer;
        bool innerOffline = false;
    };

    // What one endpoint had on one system; only server work touches it.
    struct Memory {
        std::int32_t uniqueID = 0;
        std::vector<std::string> remembered; // its connections, by the other ports' names
        std::vector<std::string> waiting;    // remembered ones not made again yet
    };

    std::optional<MIDIObjectRef> create(const std::string& name, bool isSource,
                                        ReceiveBlock receive);
    // Asks for server work and, on the caller's thread, does it.
    void request(bool maintenance);
    void serverWork();
    template <class Result>
    Result ask(const std::function<Result(MIDIService&)>& question, Result fallback);
    template <class Result>
    Result askAbout(MIDIObjectRef ref,
                    const std::function<Result(MIDIService&, MIDIObjectRef inner)>& question,
                    Result fallback);

    // Server work, under the server mutex and never the table mutex.
    void maintainClient();
    void reachClient(std::size_t upTo);
    void replaceClient(std::shared_ptr<MIDIService> client, std::size_t rank);
    void applyEndpoints(bool maintenance);
    void applyEndpoint(MIDIObjectRef ref, MIDIService& client, bool maintenance);
    void disposeLeftovers(MIDIService& client);
    Memory& memory(MIDIObjectRef ref, MIDIService& client);
    void remember(MIDIObjectRef ref, MIDIService& client, MIDIObjectRef inner);
    void connectWaiting(MIDIObjectRef ref, MIDIService& client, MIDIObjectRef inner);

    // A change to one of our endpoints, made in the table with server work asked for to carry it
    // out (false: the property cannot be set), or to another program's object, made by the client.
    bool edit(MIDIObjectRef ref, const std::function<bool(Endpoint&)>& change,
              const std::function<bool(MIDIService&)>& otherwise);
    // A property of one of our endpoints as the table has it, or of another program's object as
    // the client has it.
    template <class Result>
    Result read(MIDIObjectRef ref, const std::function<Result(const Endpoint&)>& own,
                const std::function<Result(MIDIService&)>& otherwise);

    // Under the table mutex.
    MIDIAvailability currentAvailability() const;
    bool isOnClient(const Endpoint& endpoint) const;

    const std::string clientName_;
    const std::vector<MIDIServiceOpener> openers_;
    const ServerWork where_;

    std::mutex serverMutex_; // held through server work; `memories_` and `clientRank_`
    std::map<MIDIObjectRef, std::map<std::string, Memory>> memories_;
    std::size_t clientRank_ = 0; // the current client's place among the openers

    mutable std::mutex mutex_; // the table: never held through a call that talks to a server
    std::shared_ptr<MIDIService> client_;
    std::string failure_;
    EndpointTable<Endpoint> endpoints_;
    std::vector<MIDIObjectRef> leftovers_; // disposed endpoints still on the client
    bool maintenanceDue_ = false;
    bool workPosted_ = false;
    std::uint64_t asked_ = 0; // rounds of server work asked for
    std::uint64_t done_ = 0;  // and done
    std::chrono::steady_clock::time_point busySince_{};
    bool busy_ = false;
    std::condition_variable settled_;

    std::unique_ptr<SerialQueue> worker_; // last: it ends first, with work it still runs
};

} // namespace velloway
