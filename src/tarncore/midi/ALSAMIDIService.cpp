#include "midi/ALSAMIDIService.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace velloway {

namespace {

constexpr int maxPorts = 254; // ports one sequencer client may have
// References to other clients' ports carry their sequencer address.
constexpr MIDIObjectRef systemRefFlag = 0x01000000;

MIDIObjectRef systemRef(int client, int port) {
    return systemRefFlag | static_cast<MIDIObjectRef>(client) << 8 |
           static_cast<MIDIObjectRef>(port);
}

// One of alsa-lib's opaque records, freed with its own function.
template <typename Info, void (*Free)(Info*)> struct InfoDeleter {
    void operator()(Info* info) const { Free(info); }
};
template <typename Info, int (*Allocate)(Info**), void (*Free)(Info*)> struct Record {
    using Owned = std::unique_ptr<Info, InfoDeleter<Info, Free>>;
    static Owned make() {
        Info* info = nullptr;
        Allocate(&info);
        return Owned(info);
    }
};
using PortInfoRecord =
    Record<snd_seq_port_info_t, snd_seq_port_info_malloc, snd_seq_port_info_free>;
using ClientInfoRecord =
    Record<snd_seq_client_info_t, snd_seq_client_info_malloc, snd_seq_client_info_free>;
using SubscriptionQueryRecord =
    Record<snd_seq_query_subscribe_t, snd_seq_query_subscribe_malloc, snd_seq_query_subscribe_free>;
using SubscriptionRecord =
    Record<snd_seq_port_subscribe_t, snd_seq_port_subscribe_malloc, snd_seq_port_subscribe_free>;
using PortInfo = PortInfoRecord::Owned;
using ClientInfo = ClientInfoRecord::Owned;

constexpr unsigned int readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned int writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// A MIDI port that others may subscribe to with `capabilities`.
bool offersMIDI(const snd_seq_port_info_t& port, unsigned int capabilities) {
    const unsigned int caps = snd_seq_port_info_get_capability(&port);
    return (snd_seq_port_info_get_type(&port) & SND_SEQ_PORT_TYPE_MIDI_GENERIC) != 0 &&
           (caps & SND_SEQ_PORT_CAP_NO_EXPORT) == 0 && (caps & capabilities) == capabilities;
}

} // namespace

namespace {

// The most the sequencer lets a client's input pool hold: about 56 KB of events; and a read
// buffer that takes the largest event that pool can hold.
constexpr std::size_t inputPoolCells = 2000;
constexpr std::size_t inputBufferBytes = 64 * 1024;

} // namespace

MIDIClientResult ALSAMIDIService::open(const std::string& clientName) {
    const int probe = ::open("/dev/snd/seq", O_RDWR | O_CLOEXEC);
    if (probe < 0) {
        return MIDIClientFailure{
            "no ALSA sequencer (/dev/snd/seq: " + std::string(std::strerror(errno)) + ")"};
    }
    ::close(probe);
    snd_seq_t* seq = nullptr;
    if (const int error = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0); error < 0) {
        return MIDIClientFailure{"the ALSA sequencer refused a client (" +
                                 std::string(snd_strerror(error)) + ")"};
    }
    snd_seq_set_client_name(seq, clientName.c_str());
    // Emitting never waits for the sequencer's pool: what it cannot take is dropped.
    snd_seq_nonblock(seq, 1);
    // Room for what other programs send before the reader takes it, in the sequencer and in
    // alsa-lib's buffer that reading goes through: the defaults (200 cells of 28 bytes, and
    // about 14 KB) cannot hold one patch dump of a few kilobytes, which is then lost whole.
    snd_seq_set_client_pool_input(seq, inputPoolCells);
    snd_seq_set_input_buffer_size(seq, inputBufferBytes);
    const int stopEvent = eventfd(0, EFD_CLOEXEC);
    if (stopEvent < 0) {
        snd_seq_close(seq);
        return MIDIClientFailure{"the ALSA sequencer client could not be set up"};
    }
    return std::shared_ptr<MIDIService>(new ALSAMIDIService(seq, stopEvent));
}

ALSAMIDIService::ALSAMIDIService(snd_seq_t* seq, int stopEvent) : seq_(seq), stopEvent_(stopEvent) {
    reader_ = std::thread([this] { readLoop(); });
}

ALSAMIDIService::~ALSAMIDIService() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopEvent_, &one, sizeof one);
    reader_.join();
    snd_seq_close(seq_);
    ::close(stopEvent_);
}

int ALSAMIDIService::clientID() const {
    return snd_seq_client_id(seq_);
}

// Gives a new endpoint the first free port number.
bool ALSAMIDIService::prepare(Endpoint& endpoint) {
    const auto port = firstFreePort();
    if (port) {
        endpoint.port = *port;
    }
    return port.has_value();
}

void ALSAMIDIService::sendFromSource(MIDIObjectRef source, const MIDIEventList& list) {
    const std::scoped_lock lock(mutex_);
    Endpoint* endpoint = find(source);
    if (endpoint == nullptr || !endpoint->isSource || !endpoint->online) {
        return;
    }
    for (const Bytes& message : endpoint->decoder.decode(list)) {
        if (!send(endpoint->port, message)) {
            endpoint->drops->add(MIDIDropReason::refused);
        }
    }
}

MIDIDropCounts ALSAMIDIService::droppedMessages(MIDIObjectRef ref) {
    const std::scoped_lock lock(mutex_);
    const Endpoint* endpoint = find(ref);
    return endpoint != nullptr ? endpoint->drops->counts() : MIDIDropCounts{};
}

bool ALSAMIDIService::send(int port, const Bytes& message) {
    bool whole = true;
    for (snd_seq_event_t& event : encoder_.encode(message)) {
        whole = output(event, port) && whole;
    }
    return whole;
}

bool ALSAMIDIService::output(snd_seq_event_t& event, int port) {
    snd_seq_ev_set_source(&event, port);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    return snd_seq_event_output_direct(seq_, &event) >= 0;
}

bool ALSAMIDIService::makePort(const Endpoint& endpoint, int number) {
    const PortInfo info = PortInfoRecord::make();
    snd_seq_port_info_set_name(info.get(), endpoint.name.c_str());
    snd_seq_port_info_set_capability(info.get(), endpoint.isSource ? readable : writable);
    snd_seq_port_info_set_type(info.get(), SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                               SND_SEQ_PORT_TYPE_SOFTWARE |
                                               SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_midi_channels(info.get(), 16);
    snd_seq_port_info_set_port(info.get(), number);
    snd_seq_port_info_set_port_specified(info.get(), 1);
    return snd_seq_create_port(seq_, info.get()) == 0;
}

bool ALSAMIDIService::goOnline(Endpoint& endpoint) {
    if (!endpoint.online) {
        endpoint.online = makePort(endpoint, endpoint.port);
    }
    return endpoint.online;
}

void ALSAMIDIService::goOffline(Endpoint& endpoint) {
    if (endpoint.online) {
        snd_seq_delete_port(seq_, endpoint.port);
        endpoint.online = false;
    }
}

// Moves the endpoint to another port number: a new port there first, then the old one goes.
bool ALSAMIDIService::setPortNumber(Endpoint& endpoint, int number) {
    if (number == endpoint.port) {
        return true;
    }
    if (number < 0 || number >= maxPorts || portTaken(number, &endpoint)) {
        return false;
    }
    if (endpoint.online) {
        if (!makePort(endpoint, number)) {
            return false;
        }
        snd_seq_delete_port(seq_, endpoint.port);
    }
    endpoint.port = number;
    return true;
}

bool ALSAMIDIService::setName(Endpoint& endpoint, const std::string& name) {
    if (endpoint.online) {
        const PortInfo info = PortInfoRecord::make();
        if (snd_seq_get_port_info(seq_, endpoint.port, info.get()) < 0) {
            return false;
        }
        snd_seq_port_info_set_name(info.get(), name.c_str());
        if (snd_seq_set_port_info(seq_, endpoint.port, info.get()) < 0) {
            return false;
        }
    }
    endpoint.name = name;
    return true;
}

std::optional<int> ALSAMIDIService::firstFreePort() const {
    for (int number = 0; number < maxPorts; ++number) {
        if (!portTaken(number, nullptr)) {
            return number;
        }
    }
    return std::nullopt;
}

bool ALSAMIDIService::portTaken(int number, const Endpoint* except) const {
    return endpoints_.anyOther(except,
                               [&](const Endpoint& endpoint) { return endpoint.port == number; });
}

std::vector<MIDIObjectRef> ALSAMIDIService::sources() {
    return systemPorts(readable);
}

std::vector<MIDIObjectRef> ALSAMIDIService::destinations() {
    return systemPorts(writable);
}

// Under the mutex: every port of every client, ours too.
void ALSAMIDIService::forEachPort(const PortVisit& visit) {
    const ClientInfo client = ClientInfoRecord::make();
    const PortInfo port = PortInfoRecord::make();
    snd_seq_client_info_set_client(client.get(), -1);
    while (snd_seq_query_next_client(seq_, client.get()) >= 0) {
        snd_seq_port_info_set_client(port.get(), snd_seq_client_info_get_client(client.get()));
        snd_seq_port_info_set_port(port.get(), -1);
        while (snd_seq_query_next_port(seq_, port.get()) >= 0) {
            visit(*client, *port);
        }
    }
}

// Every MIDI port of every client that others may subscribe to with `capabilities`, ours too.
std::vector<MIDIObjectRef> ALSAMIDIService::systemPorts(unsigned int capabilities) {
    const std::scoped_lock lock(mutex_);
    std::vector<MIDIObjectRef> refs;
    forEachPort([&](snd_seq_client_info_t&, const snd_seq_port_info_t& port) {
        if (offersMIDI(port, capabilities)) {
            refs.push_back(
                systemRef(snd_seq_port_info_get_client(&port), snd_seq_port_info_get_port(&port)));
        }
    });
    return refs;
}

// A port's name as the sequencer's tools show it: "client:port".
std::optional<std::string> ALSAMIDIService::systemPortText(MIDIObjectRef ref,
                                                           MIDIProperty property) {
    if ((ref & systemRefFlag) == 0 || property != MIDIProperty::name) {
        return std::nullopt;
    }
    return portName(static_cast<int>(ref >> 8 & 0xFF), static_cast<int>(ref & 0xFF));
}

std::optional<std::string> ALSAMIDIService::portName(int client, int port) {
    const ClientInfo clientInfo = ClientInfoRecord::make();
    const PortInfo portInfo = PortInfoRecord::make();
    if (snd_seq_get_any_client_info(seq_, client, clientInfo.get()) < 0 ||
        snd_seq_get_any_port_info(seq_, client, port, portInfo.get()) < 0) {
        return std::nullopt;
    }
    return std::string(snd_seq_client_info_get_name(clientInfo.get())) + ":" +
           snd_seq_port_info_get_name(portInfo.get());
}

// The first MIDI port called `name` ("client:port") that others may subscribe to with
// `capabilities`.
std::optional<snd_seq_addr_t> ALSAMIDIService::portNamed(const std::string& name,
                                                         unsigned int capabilities) {
    std::optional<snd_seq_addr_t> found;
    forEachPort([&](snd_seq_client_info_t& client, const snd_seq_port_info_t& port) {
        if (!found && offersMIDI(port, capabilities) &&
            name == std::string(snd_seq_client_info_get_name(&client)) + ":" +
                        snd_seq_port_info_get_name(&port)) {
            found = *snd_seq_port_info_get_addr(&port);
        }
    });
    return found;
}

snd_seq_addr_t ALSAMIDIService::ownAddress(const Endpoint& endpoint) const {
    return {static_cast<unsigned char>(snd_seq_client_id(seq_)),
            static_cast<unsigned char>(endpoint.port)};
}

// The ports subscribed to read from a source, or to write to a destination.
std::optional<std::vector<std::string>> ALSAMIDIService::connections(MIDIObjectRef ref) {
    const std::scoped_lock lock(mutex_);
    const Endpoint* endpoint = onlineEndpoint(ref);
    if (endpoint == nullptr) {
        return std::nullopt;
    }
    const auto query = SubscriptionQueryRecord::make();
    const snd_seq_addr_t root = ownAddress(*endpoint);
    snd_seq_query_subscribe_set_root(query.get(), &root);
    snd_seq_query_subscribe_set_type(query.get(), endpoint->isSource ? SND_SEQ_QUERY_SUBS_READ
                                                                     : SND_SEQ_QUERY_SUBS_WRITE);
    std::vector<std::string> names;
    for (int index = 0;; ++index) {
        snd_seq_query_subscribe_set_index(query.get(), index);
        if (snd_seq_query_port_subscribers(seq_, query.get()) < 0) {
            break;
        }
        const snd_seq_addr_t* other = snd_seq_query_subscribe_get_addr(query.get());
        if (auto name = portName(other->client, other->port)) {
            names.push_back(std::move(*name));
        }
    }
    return names;
}

bool ALSAMIDIService::connect(MIDIObjectRef ref, const std::string& other) {
    const std::scoped_lock lock(mutex_);
    const Endpoint* endpoint = onlineEndpoint(ref);
    if (endpoint == nullptr) {
        return false;
    }
    const auto address = portNamed(other, endpoint->isSource ? writable : readable);
    if (!address) {
        return false;
    }
    const snd_seq_addr_t own = ownAddress(*endpoint);
    const auto subscription = SubscriptionRecord::make();
    snd_seq_port_subscribe_set_sender(subscription.get(), endpoint->isSource ? &own : &*address);
    snd_seq_port_subscribe_set_dest(subscription.get(), endpoint->isSource ? &*address : &own);
    const int result = snd_seq_subscribe_port(seq_, subscription.get());
    return result == 0 || result == -EBUSY;
}

bool ALSAMIDIService::portExists(MIDIObjectRef ref, const std::string& other) {
    const std::scoped_lock lock(mutex_);
    const Endpoint* endpoint = find(ref);
    return endpoint != nullptr && !gone_ &&
           portNamed(other, endpoint->isSource ? writable : readable).has_value();
}

namespace {

// Whether poll reported the sequencer's descriptors broken rather than readable.
bool sequencerFailed(const std::vector<pollfd>& watched) {
    return std::any_of(watched.begin(), watched.end() - 1, [](const pollfd& descriptor) {
        return (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    });
}

} // namespace

// Reader thread: waits for events or the stop signal; each wake-up's events go out as one
// delivery per destination.
void ALSAMIDIService::readLoop() {
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> watched(static_cast<std::size_t>(count) + 1);
    snd_seq_poll_descriptors(seq_, watched.data(), static_cast<unsigned int>(count), POLLIN);
    watched.back() = pollfd{stopEvent_, POLLIN, 0};
    while (true) {
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
            gone_ = true;
            return;
        }
        if (watched.back().revents != 0) {
            return;
        }
        if (sequencerFailed(watched)) {
            gone_ = true;
            return;
        }
        std::map<int, std::vector<Bytes>> arrived;
        snd_seq_event_t* event = nullptr;
        // The first read takes what the sequencer has; the rest come from the library's buffer,
        // so the loop never waits for more.
        do {
            const int result = snd_seq_event_input(seq_, &event);
            if (result < 0 && result != -ENOSPC && result != -EAGAIN && result != -EINTR) {
                gone_ = true;
                return;
            }
            if (result == -ENOSPC) {
                // The sequencer dropped events for us: an unfinished System Exclusive message
                // may have lost a piece and is not delivered with a hole.
                decoder_.dropOpenSysex();
            }
            if (result < 0 || event == nullptr) {
                break;
            }
            collect(*event, arrived);
        } while (snd_seq_event_input_pending(seq_, 0) > 0);
        countDropped(decoder_.takeDropped());
        for (const auto& [port, messages] : arrived) {
            deliver(port, messages);
        }
    }
}

// System Exclusive the decoder dropped counts against the destination it was for: one past the
// size bound as too large, one an overrun left unfinished as lost to a full queue.
void ALSAMIDIService::countDropped(const std::map<int, SequencerEventDecoder::Dropped>& dropped) {
    const std::scoped_lock lock(mutex_);
    for (const auto& [port, counts] : dropped) {
        for (const auto& [ref, endpoint] : endpoints_) {
            if (!endpoint.isSource && endpoint.port == port) {
                endpoint.drops->add(MIDIDropReason::tooLarge, counts.tooLarge);
                endpoint.drops->add(MIDIDropReason::queueFull, counts.overrun);
            }
        }
    }
}

// The whole messages one sequencer event completes, kept by the destination port it came to.
void ALSAMIDIService::collect(const snd_seq_event_t& event,
                              std::map<int, std::vector<Bytes>>& arrived) {
    for (Bytes& message : decoder_.decode(event)) {
        arrived[event.dest.port].push_back(std::move(message));
    }
}

void ALSAMIDIService::deliver(int port, const std::vector<Bytes>& messages) {
    std::shared_ptr<ReceiveBlock> receive;
    {
        const std::scoped_lock lock(mutex_);
        for (const auto& [ref, endpoint] : endpoints_) {
            if (!endpoint.isSource && endpoint.online && endpoint.port == port) {
                receive = endpoint.receive;
            }
        }
    }
    const MIDIEventList list = UMP::words(messages, 0);
    if (receive && !list.empty()) {
        (*receive)(list);
    }
}

} // namespace velloway
