#include "midi/DurableMIDIService.h"

#include "support/SerialQueue.h"

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>

namespace velloway {

namespace {

// Our endpoints' references stay clear of those the clients hand out for other programs' ports.
constexpr MIDIObjectRef firstOwnRef = 0x40000000;

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

DurableMIDIService::DurableMIDIService(std::string clientName, MIDIServiceOpener open)
    : DurableMIDIService(std::move(clientName), {std::move(open)}, ServerWork::onCallersThread) {}

DurableMIDIService::DurableMIDIService(std::string clientName,
                                       std::vector<MIDIServiceOpener> preference, ServerWork where)
    : clientName_(std::move(clientName)), openers_(std::move(preference)), where_(where),
      failure_("no MIDI system was tried yet"), endpoints_(firstOwnRef) {
    if (where_ == ServerWork::onOwnThread) {
        worker_ = std::make_unique<SerialQueue>("Velloway.midi");
    }
}

DurableMIDIService::~DurableMIDIService() {
    worker_.reset();
}

MIDIAvailability DurableMIDIService::maintain() {
    request(true);
    return availability();
}

MIDIAvailability DurableMIDIService::availability() const {
    const std::scoped_lock lock(mutex_);
    return currentAvailability();
}

bool DurableMIDIService::settle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = asked_;
    return settled_.wait_for(lock, timeout, [&] { return done_ >= target; });
}

MIDIAvailability DurableMIDIService::currentAvailability() const {
    if (busy_ && std::chrono::steady_clock::now() - busySince_ > stuckAfter) {
        const std::string system = client_ ? client_->systemName() : "the MIDI system";
        return {.available = false,
                .system = "",
                .failure = "waiting for the MIDI server: " + system + " does not answer"};
    }
    if (client_) {
        return {.available = true, .system = client_->systemName(), .failure = ""};
    }
    return {.available = false, .system = "", .failure = failure_};
}

void DurableMIDIService::request(bool maintenance) {
    bool post = false;
    {
        const std::scoped_lock lock(mutex_);
        maintenanceDue_ = maintenanceDue_ || maintenance;
        ++asked_;
        if (where_ == ServerWork::onOwnThread && !workPosted_) {
            workPosted_ = true;
            post = true;
        }
    }
    if (where_ == ServerWork::onCallersThread) {
        serverWork();
    } else if (post) {
        worker_->post([this] { serverWork(); });
    }
}

// One round: the client looked after when a maintenance was asked for, then every endpoint
// brought in line with the table. Edits made meanwhile ask for another round.
void DurableMIDIService::serverWork() {
    const std::scoped_lock server(serverMutex_);
    bool maintenance = false;
    std::uint64_t round = 0;
    {
        const std::scoped_lock lock(mutex_);
        maintenance = std::exchange(maintenanceDue_, false);
        workPosted_ = false;
        round = asked_;
        busy_ = true;
        busySince_ = std::chrono::steady_clock::now();
    }
    if (maintenance) {
        maintainClient();
    }
    applyEndpoints(maintenance);
    {
        const std::scoped_lock lock(mutex_);
        busy_ = false;
        done_ = std::max(done_, round);
    }
    settled_.notify_all();
}

template <class Result>
Result DurableMIDIService::ask(const std::function<Result(MIDIService&)>& question,
                               Result fallback) {
    const auto answerOn = [this](const std::function<Result(MIDIService&)>& q, Result otherwise) {
        std::shared_ptr<MIDIService> client;
        {
            const std::scoped_lock lock(mutex_);
            client = client_;
        }
        return client ? q(*client) : otherwise;
    };
    if (!worker_ || worker_->isCurrent()) {
        const std::scoped_lock server(serverMutex_);
        return answerOn(question, std::move(fallback));
    }
    auto answer = std::make_shared<std::promise<Result>>();
    auto future = answer->get_future();
    worker_->post([this, answerOn, question, answer, fallback] {
        const std::scoped_lock server(serverMutex_);
        answer->set_value(answerOn(question, fallback));
    });
    if (future.wait_for(answerBound) != std::future_status::ready) {
        return fallback;
    }
    return future.get();
}

template <class Result>
Result DurableMIDIService::askAbout(
    MIDIObjectRef ref, const std::function<Result(MIDIService&, MIDIObjectRef inner)>& question,
    Result fallback) {
    return ask<Result>(
        [this, ref, question, fallback](MIDIService& client) {
            std::optional<MIDIObjectRef> inner;
            {
                const std::scoped_lock lock(mutex_);
                if (const Endpoint* endpoint = endpoints_.find(ref);
                    endpoint != nullptr && isOnClient(*endpoint) && client_.get() == &client) {
                    inner = endpoint->inner;
                }
            }
            return inner ? question(client, *inner) : fallback;
        },
        fallback);
}

// Drops a client whose server went away (closing it before another is opened: libjack fails
// to close a client orphaned that way once an open has failed beside it), reaches one when
// there is none, and asks the more preferred systems while on a fallback.
void DurableMIDIService::maintainClient() {
    std::shared_ptr<MIDIService> client;
    {
        const std::scoped_lock lock(mutex_);
        client = client_;
        if (client && !client->answers()) {
            failure_ = client->systemName() + " stopped answering";
            client_.reset();
            leftovers_.clear();
            for (auto& [ref, endpoint] : endpoints_) {
                endpoint.inner.reset();
            }
        } else {
            client.reset();
        }
    }
    client.reset(); // the lost one, if any, closes here
    bool hasClient = false;
    {
        const std::scoped_lock lock(mutex_);
        hasClient = client_ != nullptr;
    }
    if (!hasClient) {
        reachClient(openers_.size());
    } else if (clientRank_ > 0) {
        reachClient(clientRank_);
    }
}

// Opens a client with the first of the openers before `upTo` that answers.
void DurableMIDIService::reachClient(std::size_t upTo) {
    std::string failures;
    for (std::size_t rank = 0; rank < upTo; ++rank) {
        auto opened = openers_[rank](clientName_);
        if (auto* failure = std::get_if<MIDIClientFailure>(&opened)) {
            failures += (failures.empty() ? "" : "; ") + failure->text;
            continue;
        }
        replaceClient(std::get<std::shared_ptr<MIDIService>>(std::move(opened)), rank);
        return;
    }
    const std::scoped_lock lock(mutex_);
    if (!client_) {
        failure_ = failures;
    }
}

// Moves every endpoint to a new client: the connections they have on the old one are noted
// first, for when they come back there; the old client's ports go with it.
void DurableMIDIService::replaceClient(std::shared_ptr<MIDIService> client, std::size_t rank) {
    std::shared_ptr<MIDIService> old;
    std::vector<std::pair<MIDIObjectRef, MIDIObjectRef>> online;
    {
        const std::scoped_lock lock(mutex_);
        old = client_;
        for (const auto& [ref, endpoint] : endpoints_) {
            if (endpoint.inner && !endpoint.innerOffline) {
                online.emplace_back(ref, *endpoint.inner);
            }
        }
    }
    if (old) {
        for (const auto& [ref, inner] : online) {
            remember(ref, *old, inner);
        }
        std::vector<MIDIObjectRef> made;
        {
            const std::scoped_lock lock(mutex_);
            for (const auto& [ref, endpoint] : endpoints_) {
                if (endpoint.inner) {
                    made.push_back(*endpoint.inner);
                }
            }
            made.insert(made.end(), leftovers_.begin(), leftovers_.end());
        }
        for (const MIDIObjectRef inner : made) {
            old->dispose(inner);
        }
    }
    const std::string system = client->systemName();
    for (auto& [ref, systems] : memories_) {
        if (const auto found = systems.find(system); found != systems.end()) {
            found->second.waiting = found->second.remembered;
        }
    }
    {
        const std::scoped_lock lock(mutex_);
        client_ = std::move(client);
        failure_.clear();
        leftovers_.clear();
        for (auto& [ref, endpoint] : endpoints_) {
            endpoint.inner.reset();
        }
    }
    clientRank_ = rank;
    old.reset(); // its ports go away here
}

void DurableMIDIService::applyEndpoints(bool maintenance) {
    std::shared_ptr<MIDIService> client;
    std::vector<MIDIObjectRef> refs;
    {
        const std::scoped_lock lock(mutex_);
        client = client_;
        for (const auto& [ref, endpoint] : endpoints_) {
            refs.push_back(ref);
        }
    }
    std::erase_if(memories_, [&](const auto& entry) {
        return !std::binary_search(refs.begin(), refs.end(), entry.first);
    });
    if (!client) {
        return;
    }
    disposeLeftovers(*client);
    // Every endpoint first, so connections between our own endpoints can be made too.
    for (const MIDIObjectRef ref : refs) {
        applyEndpoint(ref, *client, maintenance);
    }
    if (!maintenance) {
        return;
    }
    for (const MIDIObjectRef ref : refs) {
        std::optional<MIDIObjectRef> inner;
        {
            const std::scoped_lock lock(mutex_);
            if (const Endpoint* endpoint = endpoints_.find(ref);
                endpoint != nullptr && isOnClient(*endpoint) && !endpoint->innerOffline) {
                inner = endpoint->inner;
            }
        }
        if (inner) {
            connectWaiting(ref, *client, *inner);
            remember(ref, *client, *inner);
        }
    }
}

void DurableMIDIService::disposeLeftovers(MIDIService& client) {
    std::vector<MIDIObjectRef> leftovers;
    {
        const std::scoped_lock lock(mutex_);
        if (client_.get() != &client) {
            return;
        }
        leftovers.swap(leftovers_);
    }
    for (const MIDIObjectRef inner : leftovers) {
        client.dispose(inner);
    }
}

// Makes the endpoint on the client with everything it has (name, unique ID, manufacturer,
// offline state), or carries out what changed since.
void DurableMIDIService::applyEndpoint(MIDIObjectRef ref, MIDIService& client, bool maintenance) {
    Endpoint want;
    {
        const std::scoped_lock lock(mutex_);
        const Endpoint* endpoint = endpoints_.find(ref);
        if (endpoint == nullptr || client_.get() != &client) {
            return;
        }
        want = *endpoint;
    }
    Memory& known = memory(ref, client);
    std::optional<MIDIObjectRef> inner = want.inner;
    if (!inner) {
        const auto receive = want.receive;
        inner = want.isSource ? client.createSource(want.name)
                              : client.createDestination(want.name, [receive](const auto& list) {
                                    if (receive && receive->live) {
                                        receive->block(list);
                                    }
                                });
        if (!inner) {
            return;
        }
        const std::int32_t id =
            want.askedID.value_or(known.uniqueID != 0 ? known.uniqueID : want.uniqueID);
        if (id != 0) {
            client.setInteger(*inner, MIDIProperty::uniqueID, id);
        }
        if (want.manufacturer) {
            client.setText(*inner, MIDIProperty::manufacturer, *want.manufacturer);
        }
        if (want.offline) {
            client.setInteger(*inner, MIDIProperty::offline, 1);
        } else if (!maintenance) {
            known.waiting = known.remembered;
            connectWaiting(ref, client, *inner);
        }
    } else {
        if (want.name != want.innerName) {
            client.setText(*inner, MIDIProperty::name, want.name);
        }
        if (want.manufacturer && want.manufacturer != want.innerManufacturer) {
            client.setText(*inner, MIDIProperty::manufacturer, *want.manufacturer);
        }
        if (want.askedID) {
            client.setInteger(*inner, MIDIProperty::uniqueID, *want.askedID);
        }
        if (want.offline && !want.innerOffline) {
            remember(ref, client, *inner);
            client.setInteger(*inner, MIDIProperty::offline, 1);
        } else if (!want.offline && want.innerOffline) {
            client.setInteger(*inner, MIDIProperty::offline, 0);
            known.waiting = known.remembered;
            connectWaiting(ref, client, *inner);
        }
    }
    const std::int32_t id = client.integer(*inner, MIDIProperty::uniqueID).value_or(0);
    if (id != 0) {
        known.uniqueID = id;
    }
    {
        const std::scoped_lock lock(mutex_);
        Endpoint* endpoint = endpoints_.find(ref);
        if (endpoint != nullptr && client_.get() == &client) {
            endpoint->inner = inner;
            endpoint->innerName = want.name;
            endpoint->innerManufacturer = want.manufacturer;
            endpoint->innerOffline = want.offline;
            if (endpoint->askedID == want.askedID) {
                endpoint->askedID.reset();
            }
            endpoint->uniqueID = id != 0 ? id : endpoint->uniqueID;
            return;
        }
    }
    client.dispose(*inner); // disposed while it was being made
}

DurableMIDIService::Memory& DurableMIDIService::memory(MIDIObjectRef ref, MIDIService& client) {
    return memories_[ref][client.systemName()];
}

// Notes an online endpoint's connections as they are now, keeping those still waiting for their
// other port. A connection that went away with its other port (the program quit) was not undone
// by the user: it waits for that port to come back. Nothing is noted from a client whose server
// is going away: its answer may already be empty.
void DurableMIDIService::remember(MIDIObjectRef ref, MIDIService& client, MIDIObjectRef inner) {
    const auto current = client.connections(inner);
    if (!current || !client.answers()) {
        return;
    }
    Memory& known = memory(ref, client);
    for (const std::string& name : known.remembered) {
        if (!contains(*current, name) && !contains(known.waiting, name) &&
            !client.portExists(inner, name)) {
            known.waiting.push_back(name);
        }
    }
    known.remembered = *current;
    for (const std::string& name : known.waiting) {
        if (!contains(known.remembered, name)) {
            known.remembered.push_back(name);
        }
    }
}

void DurableMIDIService::connectWaiting(MIDIObjectRef ref, MIDIService& client,
                                        MIDIObjectRef inner) {
    std::erase_if(memory(ref, client).waiting,
                  [&](const std::string& name) { return client.connect(inner, name); });
}

bool DurableMIDIService::isOnClient(const Endpoint& endpoint) const {
    return client_ && endpoint.inner;
}

std::optional<MIDIObjectRef> DurableMIDIService::createSource(const std::string& name) {
    return create(name, true, nullptr);
}

std::optional<MIDIObjectRef> DurableMIDIService::createDestination(const std::string& name,
                                                                   ReceiveBlock receive) {
    return create(name, false, std::move(receive));
}

std::optional<MIDIObjectRef> DurableMIDIService::create(const std::string& name, bool isSource,
                                                        ReceiveBlock receive) {
    MIDIObjectRef ref = 0;
    {
        const std::scoped_lock lock(mutex_);
        Endpoint endpoint;
        endpoint.isSource = isSource;
        endpoint.name = name;
        if (receive) {
            endpoint.receive = std::make_shared<Receiver>();
            endpoint.receive->block = std::move(receive);
        }
        ref = endpoints_.add(std::move(endpoint));
    }
    request(false);
    return ref;
}

void DurableMIDIService::dispose(MIDIObjectRef ref) {
    {
        const std::scoped_lock lock(mutex_);
        Endpoint* endpoint = endpoints_.find(ref);
        if (endpoint == nullptr) {
            return;
        }
        if (endpoint->receive) {
            endpoint->receive->live = false;
        }
        if (isOnClient(*endpoint)) {
            leftovers_.push_back(*endpoint->inner);
        }
        endpoints_.erase(ref);
    }
    request(false);
}

// Hands the list to the backend, which never waits for its server here.
void DurableMIDIService::sendFromSource(MIDIObjectRef source, const MIDIEventList& list) {
    const std::scoped_lock lock(mutex_);
    const Endpoint* endpoint = endpoints_.find(source);
    if (endpoint == nullptr) {
        return;
    }
    if (isOnClient(*endpoint)) {
        client_->sendFromSource(*endpoint->inner, list);
    } else if (!endpoint->offline) {
        endpoint->drops->add(MIDIDropReason::noSystem, list.size());
    }
}

MIDIDropCounts DurableMIDIService::droppedMessages(MIDIObjectRef ref) {
    const std::scoped_lock lock(mutex_);
    const Endpoint* endpoint = endpoints_.find(ref);
    if (endpoint == nullptr) {
        return {};
    }
    MIDIDropCounts counts = endpoint->drops->counts();
    if (isOnClient(*endpoint)) {
        const MIDIDropCounts inner = client_->droppedMessages(*endpoint->inner);
        for (std::size_t i = 0; i < midiDropReasons; ++i) {
            counts[i] += inner[i];
        }
    }
    return counts;
}

// The client's part is asked on the server work's thread and may outlive this call: it holds
// copies of what it needs.
bool DurableMIDIService::edit(MIDIObjectRef ref, const std::function<bool(Endpoint&)>& change,
                              const std::function<bool(MIDIService&)>& otherwise) {
    std::optional<bool> changed;
    {
        const std::scoped_lock lock(mutex_);
        if (Endpoint* endpoint = endpoints_.find(ref)) {
            changed = change(*endpoint);
        }
    }
    if (!changed) {
        return ask<bool>(otherwise, false);
    }
    if (*changed) {
        request(false);
    }
    return *changed;
}

template <class Result>
Result DurableMIDIService::read(MIDIObjectRef ref,
                                const std::function<Result(const Endpoint&)>& own,
                                const std::function<Result(MIDIService&)>& otherwise) {
    {
        const std::scoped_lock lock(mutex_);
        if (const Endpoint* endpoint = endpoints_.find(ref)) {
            return own(*endpoint);
        }
    }
    return ask<Result>(otherwise, Result());
}

bool DurableMIDIService::setInteger(MIDIObjectRef ref, MIDIProperty property, std::int32_t value) {
    return edit(
        ref,
        [&](Endpoint& endpoint) {
            switch (property) {
            case MIDIProperty::offline:
                endpoint.offline = value != 0;
                return true;
            case MIDIProperty::uniqueID:
                endpoint.askedID = value;
                if (!isOnClient(endpoint)) {
                    endpoint.uniqueID = value; // asked of the next client
                }
                return true;
            default:
                return false;
            }
        },
        [ref, property, value](MIDIService& client) {
            return client.setInteger(ref, property, value);
        });
}

std::optional<std::int32_t> DurableMIDIService::integer(MIDIObjectRef ref, MIDIProperty property) {
    using Result = std::optional<std::int32_t>;
    return read<Result>(
        ref,
        [&](const Endpoint& endpoint) -> Result {
            switch (property) {
            case MIDIProperty::offline:
                return endpoint.offline ? 1 : 0;
            case MIDIProperty::uniqueID:
                return endpoint.uniqueID;
            default:
                return std::nullopt;
            }
        },
        [ref, property](MIDIService& client) { return client.integer(ref, property); });
}

bool DurableMIDIService::setText(MIDIObjectRef ref, MIDIProperty property,
                                 const std::string& value) {
    return edit(
        ref,
        [&](Endpoint& endpoint) {
            switch (property) {
            case MIDIProperty::name:
                endpoint.name = value;
                return true;
            case MIDIProperty::manufacturer:
                endpoint.manufacturer = value;
                return true;
            default:
                return false;
            }
        },
        [ref, property, value](MIDIService& client) {
            return client.setText(ref, property, value);
        });
}

std::optional<std::string> DurableMIDIService::text(MIDIObjectRef ref, MIDIProperty property) {
    return read<std::optional<std::string>>(
        ref, [&](const Endpoint& endpoint) { return recordedText(endpoint, property); },
        [ref, property](MIDIService& client) { return client.text(ref, property); });
}

std::vector<MIDIObjectRef> DurableMIDIService::sources() {
    return ask<std::vector<MIDIObjectRef>>([](MIDIService& client) { return client.sources(); },
                                           {});
}

std::vector<MIDIObjectRef> DurableMIDIService::destinations() {
    return ask<std::vector<MIDIObjectRef>>(
        [](MIDIService& client) { return client.destinations(); }, {});
}

std::vector<MIDIObjectRef> DurableMIDIService::devices() {
    return ask<std::vector<MIDIObjectRef>>([](MIDIService& client) { return client.devices(); },
                                           {});
}

std::vector<MIDIObjectRef> DurableMIDIService::entities(MIDIObjectRef device) {
    return ask<std::vector<MIDIObjectRef>>(
        [device](MIDIService& client) { return client.entities(device); }, {});
}

std::optional<nlohmann::json> DurableMIDIService::dictionary(MIDIObjectRef object,
                                                             const std::string& name) {
    return ask<std::optional<nlohmann::json>>(
        [object, name](MIDIService& client) { return client.dictionary(object, name); },
        std::nullopt);
}

std::optional<std::vector<std::string>> DurableMIDIService::connections(MIDIObjectRef ref) {
    using Result = std::optional<std::vector<std::string>>;
    return askAbout<Result>(
        ref, [](MIDIService& client, MIDIObjectRef inner) { return client.connections(inner); },
        std::nullopt);
}

bool DurableMIDIService::connect(MIDIObjectRef ref, const std::string& other) {
    return askAbout<bool>(
        ref,
        [other](MIDIService& client, MIDIObjectRef inner) { return client.connect(inner, other); },
        false);
}

bool DurableMIDIService::portExists(MIDIObjectRef ref, const std::string& other) {
    return askAbout<bool>(
        ref,
        [other](MIDIService& client, MIDIObjectRef inner) {
            return client.portExists(inner, other);
        },
        false);
}

bool DurableMIDIService::answers() {
    const std::scoped_lock lock(mutex_);
    return client_ && client_->answers();
}

std::string DurableMIDIService::systemName() const {
    const std::scoped_lock lock(mutex_);
    return client_ ? client_->systemName() : "";
}

} // namespace velloway
