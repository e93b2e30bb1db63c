#include "midi/LocalMIDIService.h"

namespace velloway {

std::optional<MIDIObjectRef> LocalMIDIService::createSource(const std::string& name) {
    const std::scoped_lock lock(mutex_);
    if (gone_) {
        return std::nullopt;
    }
    return addEndpoint(Kind::source, name, std::nullopt, nullptr);
}

std::optional<MIDIObjectRef> LocalMIDIService::createDestination(const std::string& name,
                                                                 ReceiveBlock receive) {
    const std::scoped_lock lock(mutex_);
    if (gone_) {
        return std::nullopt;
    }
    return addEndpoint(Kind::destination, name, std::nullopt, std::move(receive));
}

void LocalMIDIService::dispose(MIDIObjectRef endpoint) {
    const std::scoped_lock lock(mutex_);
    dropConnections(endpoint);
    objects_.erase(endpoint);
}

void LocalMIDIService::sendFromSource(MIDIObjectRef source, const MIDIEventList& list) {
    const std::scoped_lock lock(mutex_);
    Object* object = objects_.find(source);
    if (object != nullptr && object->kind == Kind::source && !object->offline) {
        object->emitted.push_back(list);
    }
}

bool LocalMIDIService::setInteger(MIDIObjectRef ref, MIDIProperty property, std::int32_t value) {
    const std::scoped_lock lock(mutex_);
    Object* object = objects_.find(ref);
    if (object == nullptr) {
        return false;
    }
    switch (property) {
    case MIDIProperty::uniqueID:
        if (value == object->uniqueID) {
            return true;
        }
        if (value == 0 || uniqueIDInUse(value)) {
            return false;
        }
        object->uniqueID = value;
        return true;
    case MIDIProperty::offline:
        object->offline = value != 0;
        if (object->offline) {
            dropConnections(ref);
        }
        return true;
    default:
        return false;
    }
}

std::optional<std::int32_t> LocalMIDIService::integer(MIDIObjectRef ref, MIDIProperty property) {
    const std::scoped_lock lock(mutex_);
    const Object* object = objects_.find(ref);
    if (object == nullptr) {
        return std::nullopt;
    }
    switch (property) {
    case MIDIProperty::uniqueID:
        return object->uniqueID;
    case MIDIProperty::offline:
        return object->offline ? 1 : 0;
    default:
        return std::nullopt;
    }
}

bool LocalMIDIService::setText(MIDIObjectRef ref, MIDIProperty property, const std::string& value) {
    const std::scoped_lock lock(mutex_);
    Object* object = objects_.find(ref);
    if (object == nullptr) {
        return false;
    }
    switch (property) {
    case MIDIProperty::name:
        object->name = value;
        return true;
    case MIDIProperty::manufacturer:
        object->manufacturer = value;
        return true;
    default:
        return false;
    }
}

std::optional<std::string> LocalMIDIService::text(MIDIObjectRef ref, MIDIProperty property) {
    const std::scoped_lock lock(mutex_);
    const Object* object = objects_.find(ref);
    if (object == nullptr) {
        return std::nullopt;
    }
    switch (property) {
    case MIDIProperty::name:
        return object->name;
    case MIDIProperty::displayName:
        return object->displayName;
    case MIDIProperty::manufacturer:
        return object->manufacturer;
    case MIDIProperty::driverOwner:
        return object->driverOwner;
    default:
        return std::nullopt;
    }
}

std::vector<MIDIObjectRef> LocalMIDIService::sources() {
    const std::scoped_lock lock(mutex_);
    return onlineEndpoints(Kind::source);
}

std::vector<MIDIObjectRef> LocalMIDIService::destinations() {
    const std::scoped_lock lock(mutex_);
    return onlineEndpoints(Kind::destination);
}

std::vector<MIDIObjectRef> LocalMIDIService::devices() {
    const std::scoped_lock lock(mutex_);
    return objects_.refsWhere([](const Object& object) { return object.kind == Kind::device; });
}

std::vector<MIDIObjectRef> LocalMIDIService::entities(MIDIObjectRef device) {
    const std::scoped_lock lock(mutex_);
    const Object* object = objects_.find(device);
    return object != nullptr ? object->entities : std::vector<MIDIObjectRef>{};
}

std::optional<nlohmann::json> LocalMIDIService::dictionary(MIDIObjectRef ref,
                                                           const std::string& name) {
    const std::scoped_lock lock(mutex_);
    const Object* object = objects_.find(ref);
    if (object == nullptr) {
        return std::nullopt;
    }
    const auto found = object->dictionaries.find(name);
    if (found == object->dictionaries.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::vector<std::string>> LocalMIDIService::connections(MIDIObjectRef ref) {
    const std::scoped_lock lock(mutex_);
    const Object* object = objects_.find(ref);
    if (object == nullptr || object->offline || gone_) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const MIDIObjectRef other : object->connected) {
        names.push_back(objects_.find(other)->name.value_or(""));
    }
    return names;
}

bool LocalMIDIService::connect(MIDIObjectRef ref, const std::string& other) {
    const std::scoped_lock lock(mutex_);
    Object* object = objects_.find(ref);
    if (object == nullptr || object->offline || gone_) {
        return false;
    }
    const auto otherRef =
        onlineEndpointNamed(object->kind == Kind::source ? Kind::destination : Kind::source, other);
    if (!otherRef) {
        return false;
    }
    object->connected.insert(*otherRef);
    objects_.find(*otherRef)->connected.insert(ref);
    return true;
}

bool LocalMIDIService::portExists(MIDIObjectRef ref, const std::string& other) {
    const std::scoped_lock lock(mutex_);
    const Object* object = objects_.find(ref);
    return object != nullptr && !gone_ &&
           onlineEndpointNamed(object->kind == Kind::source ? Kind::destination : Kind::source,
                               other)
               .has_value();
}

bool LocalMIDIService::answers() {
    const std::scoped_lock lock(mutex_);
    return !gone_;
}

void LocalMIDIService::disconnect(MIDIObjectRef ref, const std::string& other) {
    const std::scoped_lock lock(mutex_);
    Object* object = objects_.find(ref);
    if (object == nullptr) {
        return;
    }
    std::erase_if(object->connected, [&](MIDIObjectRef connected) {
        Object* peer = objects_.find(connected);
        if (peer->name != other) {
            return false;
        }
        peer->connected.erase(ref);
        return true;
    });
}

void LocalMIDIService::goAway() {
    const std::scoped_lock lock(mutex_);
    gone_ = true;
    objects_.clear();
}

bool LocalMIDIService::send(MIDIObjectRef destination, const MIDIEventList& list) {
    std::shared_ptr<ReceiveBlock> receive;
    {
        const std::scoped_lock lock(mutex_);
        const Object* object = objects_.find(destination);
        if (object == nullptr || object->kind != Kind::destination || object->offline ||
            !object->receive) {
            return false;
        }
        receive = object->receive;
    }
    (*receive)(list);
    return true;
}

std::vector<MIDIEventList> LocalMIDIService::emitted(MIDIObjectRef source) {
    const std::scoped_lock lock(mutex_);
    const Object* object = objects_.find(source);
    return object != nullptr ? object->emitted : std::vector<MIDIEventList>{};
}

MIDIObjectRef LocalMIDIService::addOtherSource(const std::string& name,
                                               std::optional<std::string> displayName) {
    const std::scoped_lock lock(mutex_);
    return addEndpoint(Kind::source, name, std::move(displayName), nullptr);
}

MIDIObjectRef LocalMIDIService::addOtherDestination(const std::string& name,
                                                    std::optional<std::string> displayName) {
    const std::scoped_lock lock(mutex_);
    return addEndpoint(Kind::destination, name, std::move(displayName), nullptr);
}

MIDIObjectRef LocalMIDIService::addDevice(std::optional<std::string> driverOwner,
                                          std::vector<Entity> entities) {
    const std::scoped_lock lock(mutex_);
    Object device;
    device.kind = Kind::device;
    device.driverOwner = std::move(driverOwner);
    for (Entity& entity : entities) {
        Object object;
        object.kind = Kind::entity;
        object.name = std::move(entity.name);
        object.displayName = std::move(entity.displayName);
        object.dictionaries = std::move(entity.dictionaries);
        device.entities.push_back(objects_.add(std::move(object)));
    }
    return objects_.add(std::move(device));
}

MIDIObjectRef LocalMIDIService::addEndpoint(Kind kind, std::optional<std::string> name,
                                            std::optional<std::string> displayName,
                                            ReceiveBlock receive) {
    Object endpoint;
    endpoint.kind = kind;
    endpoint.name = std::move(name);
    endpoint.displayName = std::move(displayName);
    endpoint.uniqueID = freshUniqueID();
    if (receive) {
        endpoint.receive = std::make_shared<ReceiveBlock>(std::move(receive));
    }
    return objects_.add(std::move(endpoint));
}

std::optional<MIDIObjectRef> LocalMIDIService::onlineEndpointNamed(Kind kind,
                                                                   const std::string& name) const {
    for (const auto& [ref, object] : objects_) {
        if (object.kind == kind && !object.offline && object.name == name) {
            return ref;
        }
    }
    return std::nullopt;
}

void LocalMIDIService::dropConnections(MIDIObjectRef ref) {
    Object* object = objects_.find(ref);
    if (object == nullptr) {
        return;
    }
    for (const MIDIObjectRef other : object->connected) {
        objects_.find(other)->connected.erase(ref);
    }
    object->connected.clear();
}

bool LocalMIDIService::uniqueIDInUse(std::int32_t id) const {
    return objects_.anyOther(nullptr, [&](const Object& object) { return object.uniqueID == id; });
}

std::int32_t LocalMIDIService::freshUniqueID() {
    while (uniqueIDInUse(nextUniqueID_)) {
        ++nextUniqueID_;
    }
    return nextUniqueID_++;
}

std::vector<MIDIObjectRef> LocalMIDIService::onlineEndpoints(Kind kind) const {
    return objects_.refsWhere(
        [&](const Object& object) { return object.kind == kind && !object.offline; });
}

void LocalMIDIService::drop(MIDIObjectRef endpoint, MIDIDropReason reason, std::uint64_t count) {
    const std::scoped_lock lock(mutex_);
    dropped_[endpoint][static_cast<std::size_t>(reason)] += count;
}

MIDIDropCounts LocalMIDIService::droppedMessages(MIDIObjectRef endpoint) {
    const std::scoped_lock lock(mutex_);
    const auto found = dropped_.find(endpoint);
    return found != dropped_.end() ? found->second : MIDIDropCounts{};
}

} // namespace velloway
