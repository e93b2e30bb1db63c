#include "midi/DurableMIDIService.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velloway {

namespace {

// Our endpoints' references stay clear of those the clients hand out for other programs' ports.
constexpr MIDIObjectRef firstOwnRef = 0x40000000;

MIDIService::ReceiveBlock forwardTo(const std::shared_ptr<MIDIService::ReceiveBlock>& receive) {
    if (!receive) {
        return nullptr;
    }
    return [receive](const MIDIEventList& list) { (*receive)(list); };
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

DurableMIDIService::DurableMIDIService(std::string clientName, MIDIServiceOpener open)
    : clientName_(std::move(clientName)), open_(std::move(open)), nextRef_(firstOwnRef) {}

MIDIAvailability DurableMIDIService::maintain() {
    closeLostClient();
    const std::scoped_lock lock(mutex_);
    if (!client_) {
        reachClient();
    }
    if (client_) {
        // Every endpoint first, so connections between our own endpoints can be made too.
        for (auto& [ref, endpoint] : endpoints_) {
            if (!endpoint.inner) {
                makeOnClient(endpoint);
            }
        }
        for (auto& [ref, endpoint] : endpoints_) {
            connectWaiting(endpoint);
            remember(endpoint);
        }
    }
    return currentAvailability();
}

MIDIAvailability DurableMIDIService::availability() const {
    const std::scoped_lock lock(mutex_);
    return currentAvailability();
}

MIDIAvailability DurableMIDIService::currentAvailability() const {
    if (client_) {
        return {.available = true, .system = client_->systemName(), .failure = ""};
    }
    return {.available = false, .system = "", .failure = failure_};
}

// Closes a client whose server went away before another is opened (libjack fails to close a
// client orphaned that way once an open has failed beside it), outside the lock.
void DurableMIDIService::closeLostClient() {
    std::shared_ptr<MIDIService> lost;
    const std::scoped_lock lock(mutex_);
    lost = dropLostClient();
}

// A client whose server went away is of no further use: its endpoints are made again on the
// next one, with every remembered connection waiting to be made.
std::shared_ptr<MIDIService> DurableMIDIService::dropLostClient() {
    if (!client_ || client_->answers()) {
        return nullptr;
    }
    failure_ = client_->systemName() + " stopped answering";
    for (auto& [ref, endpoint] : endpoints_) {
        endpoint.inner.reset();
        endpoint.waiting = endpoint.remembered;
    }
    return std::move(client_);
}

void DurableMIDIService::reachClient() {
    auto opened = open_(clientName_);
    if (auto* failure = std::get_if<MIDIClientFailure>(&opened)) {
        failure_ = failure->text;
        return;
    }
    client_ = std::get<std::shared_ptr<MIDIService>>(std::move(opened));
    failure_.clear();
}

// Makes the endpoint on the current client with everything it had: name, unique ID,
// manufacturer and offline state.
bool DurableMIDIService::makeOnClient(Endpoint& endpoint) {
    const auto inner = endpoint.isSource
                           ? client_->createSource(endpoint.name)
                           : client_->createDestination(endpoint.name, forwardTo(endpoint.receive));
    if (!inner) {
        return false;
    }
    endpoint.inner = inner;
    if (endpoint.uniqueID != 0) {
        client_->setInteger(*inner, MIDIProperty::uniqueID, endpoint.uniqueID);
    }
    endpoint.uniqueID = client_->integer(*inner, MIDIProperty::uniqueID).value_or(0);
    if (endpoint.manufacturer) {
        client_->setText(*inner, MIDIProperty::manufacturer, *endpoint.manufacturer);
    }
    if (endpoint.offline) {
        client_->setInteger(*inner, MIDIProperty::offline, 1);
    }
    return true;
}

bool DurableMIDIService::isOnClient(const Endpoint& endpoint) const {
    return client_ && endpoint.inner;
}

bool DurableMIDIService::setOffline(Endpoint& endpoint, bool offline) {
    const bool wasOffline = endpoint.offline;
    if (offline && !wasOffline) {
        remember(endpoint);
    }
    endpoint.offline = offline;
    if (!isOnClient(endpoint)) {
        return true;
    }
    const bool done = client_->setInteger(*endpoint.inner, MIDIProperty::offline, offline ? 1 : 0);
    if (!offline && wasOffline) {
        endpoint.waiting = endpoint.remembered;
        connectWaiting(endpoint);
    }
    return done;
}

// Notes an online endpoint's connections as they are now, keeping those still waiting for their
// other port. Nothing is noted from a client whose server is going away: its answer may already
// be empty.
void DurableMIDIService::remember(Endpoint& endpoint) {
    if (!isOnClient(endpoint) || endpoint.offline) {
        return;
    }
    const auto current = client_->connections(*endpoint.inner);
    if (!current || !client_->answers()) {
        return;
    }
    endpoint.remembered = *current;
    for (const std::string& name : endpoint.waiting) {
        if (!contains(endpoint.remembered, name)) {
            endpoint.remembered.push_back(name);
        }
    }
}

void DurableMIDIService::connectWaiting(Endpoint& endpoint) {
    if (!isOnClient(endpoint) || endpoint.offline) {
        return;
    }
    std::erase_if(endpoint.waiting,
                  [&](const std::string& name) { return client_->connect(*endpoint.inner, name); });
}

DurableMIDIService::Endpoint* DurableMIDIService::find(MIDIObjectRef ref) {
    const auto found = endpoints_.find(ref);
    return found != endpoints_.end() ? &found->second : nullptr;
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
    const std::scoped_lock lock(mutex_);
    Endpoint endpoint;
    endpoint.isSource = isSource;
    endpoint.name = name;
    if (receive) {
        endpoint.receive = std::make_shared<ReceiveBlock>(std::move(receive));
    }
    if (client_ && !makeOnClient(endpoint)) {
        return std::nullopt;
    }
    const MIDIObjectRef ref = nextRef_++;
    endpoints_.emplace(ref, std::move(endpoint));
    return ref;
}

void DurableMIDIService::dispose(MIDIObjectRef ref) {
    const std::scoped_lock lock(mutex_);
    if (Endpoint* endpoint = find(ref)) {
        if (isOnClient(*endpoint)) {
            client_->dispose(*endpoint->inner);
        }
        endpoints_.erase(ref);
    }
}

void DurableMIDIService::sendFromSource(MIDIObjectRef source, const MIDIEventList& list) {
    const std::scoped_lock lock(mutex_);
    if (const Endpoint* endpoint = find(source); endpoint != nullptr && isOnClient(*endpoint)) {
        client_->sendFromSource(*endpoint->inner, list);
    }
}

bool DurableMIDIService::setInteger(MIDIObjectRef ref, MIDIProperty property, std::int32_t value) {
    const std::scoped_lock lock(mutex_);
    Endpoint* endpoint = find(ref);
    if (endpoint == nullptr) {
        return client_ && client_->setInteger(ref, property, value);
    }
    switch (property) {
    case MIDIProperty::offline:
        return setOffline(*endpoint, value != 0);
    case MIDIProperty::uniqueID:
        if (!isOnClient(*endpoint)) {
            endpoint->uniqueID = value; // asked of the next client
            return true;
        }
        break;
    default:
        if (!isOnClient(*endpoint)) {
            return false;
        }
    }
    const bool taken = client_->setInteger(*endpoint->inner, property, value);
    endpoint->uniqueID =
        client_->integer(*endpoint->inner, MIDIProperty::uniqueID).value_or(endpoint->uniqueID);
    return taken;
}

std::optional<std::int32_t> DurableMIDIService::integer(MIDIObjectRef ref, MIDIProperty property) {
    const std::scoped_lock lock(mutex_);
    const Endpoint* endpoint = find(ref);
    if (endpoint == nullptr) {
        return client_ ? client_->integer(ref, property) : std::nullopt;
    }
    switch (property) {
    case MIDIProperty::offline:
        return endpoint->offline ? 1 : 0;
    case MIDIProperty::uniqueID:
        return isOnClient(*endpoint) ? client_->integer(*endpoint->inner, property)
                                     : std::optional(endpoint->uniqueID);
    default:
        return isOnClient(*endpoint) ? client_->integer(*endpoint->inner, property) : std::nullopt;
    }
}

bool DurableMIDIService::setText(MIDIObjectRef ref, MIDIProperty property,
                                 const std::string& value) {
    const std::scoped_lock lock(mutex_);
    Endpoint* endpoint = find(ref);
    if (endpoint == nullptr) {
        return client_ && client_->setText(ref, property, value);
    }
    if (isOnClient(*endpoint) && !client_->setText(*endpoint->inner, property, value)) {
        return false;
    }
    switch (property) {
    case MIDIProperty::name:
        endpoint->name = value;
        return true;
    case MIDIProperty::manufacturer:
        endpoint->manufacturer = value;
        return true;
    default:
        return isOnClient(*endpoint);
    }
}

std::optional<std::string> DurableMIDIService::text(MIDIObjectRef ref, MIDIProperty property) {
    const std::scoped_lock lock(mutex_);
    const Endpoint* endpoint = find(ref);
    if (endpoint == nullptr) {
        return client_ ? client_->text(ref, property) : std::nullopt;
    }
    switch (property) {
    case MIDIProperty::name:
        return endpoint->name;
    case MIDIProperty::manufacturer:
        return endpoint->manufacturer;
    default:
        return isOnClient(*endpoint) ? client_->text(*endpoint->inner, property) : std::nullopt;
    }
}

std::vector<MIDIObjectRef> DurableMIDIService::sources() {
    const std::scoped_lock lock(mutex_);
    return client_ ? client_->sources() : std::vector<MIDIObjectRef>{};
}

std::vector<MIDIObjectRef> DurableMIDIService::destinations() {
    const std::scoped_lock lock(mutex_);
    return client_ ? client_->destinations() : std::vector<MIDIObjectRef>{};
}

std::vector<MIDIObjectRef> DurableMIDIService::devices() {
    const std::scoped_lock lock(mutex_);
    return client_ ? client_->devices() : std::vector<MIDIObjectRef>{};
}

std::vector<MIDIObjectRef> DurableMIDIService::entities(MIDIObjectRef device) {
    const std::scoped_lock lock(mutex_);
    return client_ ? client_->entities(device) : std::vector<MIDIObjectRef>{};
}

std::optional<nlohmann::json> DurableMIDIService::dictionary(MIDIObjectRef object,
                                                             const std::string& name) {
    const std::scoped_lock lock(mutex_);
    return client_ ? client_->dictionary(object, name) : std::nullopt;
}

std::optional<std::vector<std::string>> DurableMIDIService::connections(MIDIObjectRef ref) {
    const std::scoped_lock lock(mutex_);
    const Endpoint* endpoint = find(ref);
    if (endpoint == nullptr || !isOnClient(*endpoint)) {
        return std::nullopt;
    }
    return client_->connections(*endpoint->inner);
}

bool DurableMIDIService::connect(MIDIObjectRef ref, const std::string& other) {
    const std::scoped_lock lock(mutex_);
    const Endpoint* endpoint = find(ref);
    return endpoint != nullptr && isOnClient(*endpoint) &&
           client_->connect(*endpoint->inner, other);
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
