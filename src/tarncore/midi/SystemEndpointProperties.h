#pragma once

#include "midi/MIDIService.h"

#include <mutex>

namespace velloway {

// The property rules that the system backends share. An endpoint of this client has a name and
// a unique ID, which the backend sets through its ports and may refuse, an offline state, which
// the backend carries out, and a manufacturer, which is only remembered. The other programs'
// ports have the texts the backend reads from the system, and nothing can be set on them.
//
// `Backend` derives from this class and holds, under its `mutex_`, its endpoint records (with
// `name` and `manufacturer` fields) in the map `endpoints_`; it provides `setName`,
// `setUniqueID`, `uniqueID`, `isOffline`, `goOffline` and `goOnline` for one record, and
// `systemPortText` for the other programs' ports.
template <class Backend> class SystemEndpointProperties : public MIDIService {
public:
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
        using Result = std::optional<std::string>;
        return withEndpoint(
            ref, [&] { return self().systemPortText(ref, property); },
            [&](const auto& endpoint) -> Result {
                switch (property) {
                case MIDIProperty::name:
                    return endpoint.name;
                case MIDIProperty::manufacturer:
                    return endpoint.manufacturer;
                default:
                    return std::nullopt;
                }
            });
    }

protected:
    // This client's endpoint record behind `ref`, or null; under the backend's mutex.
    auto* find(MIDIObjectRef ref) {
        auto& endpoints = self().endpoints_;
        const auto found = endpoints.find(ref);
        return found != endpoints.end() ? &found->second : nullptr;
    }

private:
    Backend& self() { return static_cast<Backend&>(*this); }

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
