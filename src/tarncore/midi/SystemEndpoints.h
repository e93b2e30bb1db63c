#pragma once

#include "midi/EndpointTable.h"
#include "midi/MIDIService.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace velloway {

// What a system backend keeps about each of its client's endpoints, whatever its ports are.
struct EndpointRecord {
    bool isSource = true;
    std::string name;
    std::optional<std::string> manufacturer;
    std::shared_ptr<MIDIDropCounter> drops = std::make_shared<MIDIDropCounter>();
    std::shared_ptr<MIDIService::ReceiveBlock> receive; // destinations that were given one
};

// The endpoint bookkeeping the system backends share: the table of this client's endpoints,
// making and removing them, and the property rules. An endpoint has a name and a unique ID,
// which the backend sets through its ports and may refuse, an offline state, which the backend
// carries out, and a manufacturer, which is only remembered. The other programs' ports have the
// texts the backend reads from the system, and nothing can be set on them.
//
// `Backend` derives from this class and holds, under its `mutex_`, its records (an `Endpoint`
// derived from `EndpointRecord`) in the `EndpointTable` `endpoints_`. For one record it provides
// `prepare` (its place on the system, given before it first goes online; false when there is
// none), `goOnline`, `goOffline`, `setName`, `setUniqueID`, `uniqueID` and `isOffline`;
// `systemPortText` for the other programs' ports; and, where it keeps more about an endpoint
// outside the table, `added` and `removed`. Each of them is called under `mutex_`.
template <class Backend> class SystemEndpoints : public MIDIService {
public:
    std::optional<MIDIObjectRef> createSource(const std::string& name) final {
        return create(name, true, nullptr);
    }

    std::optional<MIDIObjectRef> createDestination(const std::string& name,
                                                   ReceiveBlock receive) final {
        return create(name, false, std::move(receive));
    }

    void dispose(MIDIObjectRef ref) final {
        const std::scoped_lock lock(self().mutex_);
        if (auto* endpoint = find(ref)) {
            self().goOffline(*endpoint);
            self().endpoints_.erase(ref);
            self().removed(ref);
        }
    }

    // The systems have no devices or entities to offer.
    std::vector<MIDIObjectRef> devices() final { return {}; }
    std::vector<MIDIObjectRef> entities(MIDIObjectRef) final { return {}; }
    std::optional<nlohmann::json> dictionary(MIDIObjectRef, const std::string&) final {
        return std::nullopt;
    }

    bool setInteger(MIDIObjectRef ref, MIDIProperty property, std::int32_t value) final {
        return withEndpoint(
            ref, [] { return false; },
            [&](auto& endpoint) {
                switch (property) {
                case MIDIProperty::uniqueID:
                    return self().setUniqueID(endpoint, value);
                case MIDIProperty::offline:
                    if (value != 0) {
                        self().goOffline(endpoint);
                        return true;
                    }
                    return self().goOnline(endpoint);
                default:
                    return false;
                }
            });
    }

    std::optional<std::int32_t> integer(MIDIObjectRef ref, MIDIProperty property) final {
        using Result = std::optional<std::int32_t>;
        return withEndpoint(
            ref, [] { return Result(); },
            [&](const auto& endpoint) -> Result {
                switch (property) {
                case MIDIProperty::uniqueID:
                    return self().uniqueID(endpoint);
                case MIDIProperty::offline:
                    return self().isOffline(endpoint) ? 1 : 0;
                default:
                    return std::nullopt;
                }
            });
    }

    bool setText(MIDIObjectRef ref, MIDIProperty property, const std::string& value) final {
        return withEndpoint(
            ref, [] { return false; },
            [&](auto& endpoint) {
                switch (property) {
                case MIDIProperty::name:
                    return self().setName(endpoint, value);
                case MIDIProperty::manufacturer:
                    endpoint.manufacturer = value;
                    return true;
                default:
                    return false;
                }
            });
    }

    std::optional<std::string> text(MIDIObjectRef ref, MIDIProperty property) final {
        return withEndpoint(
            ref, [&] { return self().systemPortText(ref, property); },
            [&](const auto& endpoint) { return recordedText(endpoint, property); });
    }

protected:
    // This client's endpoint record behind `ref`, or null; under the backend's mutex.
    auto* find(MIDIObjectRef ref) { return self().endpoints_.find(ref); }

    // Under the backend's mutex: the endpoint behind `ref` while it is online and the system
    // answers, or null.
    auto* onlineEndpoint(MIDIObjectRef ref) {
        auto* endpoint = find(ref);
        const bool online = endpoint != nullptr && !self().isOffline(*endpoint) && self().answers();
        return online ? endpoint : nullptr;
    }

    // For a backend that keeps nothing about its endpoints outside the table.
    template <class Endpoint> void added(MIDIObjectRef, Endpoint&) {}
    void removed(MIDIObjectRef) {}

private:
    Backend& self() { return static_cast<Backend&>(*this); }

    // A new endpoint, online; none when the backend has no place for it or its port cannot be
    // made.
    std::optional<MIDIObjectRef> create(const std::string& name, bool isSource,
                                        ReceiveBlock receive) {
        const std::scoped_lock lock(self().mutex_);
        typename Backend::Endpoint endpoint;
        endpoint.isSource = isSource;
        endpoint.name = name;
        if (!isSource && receive) {
            endpoint.receive = std::make_shared<ReceiveBlock>(std::move(receive));
        }
        if (!self().prepare(endpoint) || !self().goOnline(endpoint)) {
            return std::nullopt;
        }
        const MIDIObjectRef ref = self().endpoints_.add(std::move(endpoint));
        self().added(ref, *find(ref));
        return ref;
    }

    // Under the backend's mutex: `action` on the endpoint behind `ref`, or `absent()` when
    // the reference is not one of this client's endpoints.
    template <class Absent, class Action>
    auto withEndpoint(MIDIObjectRef ref, Absent absent, Action action) {
        const std::scoped_lock lock(self().mutex_);
        auto* endpoint = find(ref);
        return endpoint != nullptr ? action(*endpoint) : absent();
    }
};

} // namespace velloway
