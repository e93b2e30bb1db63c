#pragma once

#include "midi/SequencerEvents.h"
#include "midi/SystemEndpoints.h"
#include "midi/UMP.h"
#include "support/Bytes.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace velloway {

// The MIDI service on the ALSA sequencer: one sequencer client; a source is a port others
// subscribe to for reading, a destination a port they write to, both named after the endpoint.
// An endpoint's unique ID is its port number plus one, so a recorded ID brings back the same
// port number when it is free; offline endpoints delete their ports and make them again under
// the same number and name. A reader thread waits on the sequencer, turns what arrives into UMP
// and calls the destinations' receive blocks, one call per destination and wake-up; when the
// sequencer fails under it, the thread ends and the client no longer answers. Connections are
// named "client:port", as aconnect shows them.
class ALSAMIDIService final : public SystemEndpoints<ALSAMIDIService> {
public:
    // Opens a client when /dev/snd/seq can be opened.
    static MIDIClientResult open(const std::string& clientName);

    ~ALSAMIDIService() override;
    ALSAMIDIService(const ALSAMIDIService&) = delete;
    ALSAMIDIService& operator=(const ALSAMIDIService&) = delete;

    // The client's number on the sequencer.
    int clientID() const;

    void sendFromSource(MIDIObjectRef source, const MIDIEventList& list) override;
    std::vector<MIDIObjectRef> sources() override;
    std::vector<MIDIObjectRef> destinations() override;
    std::optional<std::vector<std::string>> connections(MIDIObjectRef endpoint) override;
    bool connect(MIDIObjectRef endpoint, const std::string& other) override;
    bool portExists(MIDIObjectRef endpoint, const std::string& other) override;
    MIDIDropCounts droppedMessages(MIDIObjectRef endpoint) override;
    bool answers() override { return !gone_; }
    std::string systemName() const override { return "the ALSA sequencer"; }

private:
    friend class SystemEndpoints<ALSAMIDIService>;

    struct Endpoint : EndpointRecord {
        int port = 0; // kept while offline, so the port comes back under it
        bool online = false;
        UMP::Decoder decoder; // sources: event lists back to MIDI 1.0 messages
    };

    ALSAMIDIService(snd_seq_t* seq, int stopEvent);

    bool prepare(Endpoint& endpoint);
    bool makePort(const Endpoint& endpoint, int number);
    bool goOnline(Endpoint& endpoint);
    void goOffline(Endpoint& endpoint);
    bool setPortNumber(Endpoint& endpoint, int number);
    bool setUniqueID(Endpoint& endpoint, std::int32_t id) {
        return setPortNumber(endpoint, id - 1);
    }
    static std::int32_t uniqueID(const Endpoint& endpoint) { return endpoint.port + 1; }
    static bool isOffline(const Endpoint& endpoint) { return !endpoint.online; }
    bool setName(Endpoint& endpoint, const std::string& name);
    std::optional<int> firstFreePort() const;
    bool portTaken(int number, const Endpoint* except) const;
    bool send(int port, const Bytes& message);
    bool output(snd_seq_event_t& event, int port);
    using PortVisit =
        std::function<void(snd_seq_client_info_t& client, const snd_seq_port_info_t& port)>;
    void forEachPort(const PortVisit& visit);
    std::vector<MIDIObjectRef> systemPorts(unsigned int capabilities);
    std::optional<std::string> systemPortText(MIDIObjectRef ref, MIDIProperty property);
    std::optional<std::string> portName(int client, int port);
    std::optional<snd_seq_addr_t> portNamed(const std::string& name, unsigned int capabilities);
    snd_seq_addr_t ownAddress(const Endpoint& endpoint) const;

    void readLoop();
    void collect(const snd_seq_event_t& event, std::map<int, std::vector<Bytes>>& arrived);
    void deliver(int port, const std::vector<Bytes>& messages);
    void countDropped(const std::map<int, SequencerEventDecoder::Dropped>& dropped);

    snd_seq_t* seq_;
    SequencerEventEncoder encoder_; // under the mutex
    SequencerEventDecoder decoder_; // the reader thread's
    int stopEvent_;                 // an eventfd that ends the reader thread
    std::thread reader_;
    std::atomic<bool> gone_{false}; // the sequencer failed under the reader thread

    mutable std::mutex mutex_; // everything below, and every sequencer call but reading
    EndpointTable<Endpoint> endpoints_;
};

} // namespace velloway
