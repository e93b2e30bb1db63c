#pragma once

#include "midi/MIDIService.h"

#include <mutex>

namespace velloway {

// The property rules that the system backends share. An endpoint of this client has a name and
// a unique ID, which the backend sets through its ports and may refuse, an offline state, which
// the backend carries out, and a manufacturer, which is only remembered. The other programs'
// ports have the texts the backend reads from the system, and nothing can be set on them.
//
// `Backend` derives from this class and provides, under its `mutex_`: `find(ref)` giving its
// endpoint record (with `name` and `manufacturer` fields) or null; `setName`, `setUniqueID`,
// `uniqueID`, `isOffline`, `goOffline`, `goOnline` for one record; and `systemPortText` for
// the other programs' ports.
template <class Backend> class SystemEndpointProperties : public MIDIService {
public:
    bool setInteger(MIDIObjectRef ref, MIDIProperty property, std::int32_t value) final {
        Backend& backend = self();
        const std::scoped_lock lock(backend.mutex_);
        auto* endpoint = backend.find(ref);
        if (endpoint == nullptr) {
            return false;
        }
        switch (property) {
        case MIDIProperty::uniqueID:
            return backend.setUniqueID(*endpoint, value);
        case MIDIProperty::offline:
            if (value != 0) {
                backend.goOffline(*endpoint);
                return true;
            }
            return backend.goOnline(*endpoint);
        default:
            return false;
        }
    }

    std::optional<std::int32_t> integer(MIDIObjectRef ref, MIDIProperty property) final {
        Backend& backend = self();
        const std::scoped_lock lock(backend.mutex_);
        const auto* endpoint = backend.find(ref);
        if (endpoint == nullptr) {
            return std::nullopt;
        }
        switch (property) {
        case MIDIProperty::uniqueID:
            return backend.uniqueID(*endpoint);
        case MIDIProperty::offline:
            return backend.isOffline(*endpoint) ? 1 : 0;
        default:
            return std::nullopt;
        }
    }

    bool setText(MIDIObjectRef ref, MIDIProperty property, const std::string& value) final {
        Backend& backend = self();
        const std::scoped_lock lock(backend.mutex_);
        auto* endpoint = backend.find(ref);
        if (endpoint == nullptr) {
            return false;
        }
        switch (property) {
        case MIDIProperty::name:
            return backend.setName(*endpoint, value);
        case MIDIProperty::manufacturer:
            endpoint->manufacturer = value;
            return true;
        default:
            return false;
        }
    }

    std::optional<std::string> text(MIDIObjectRef ref, MIDIProperty property) final {
        Backend& backend = self();
        const std::scoped_lock lock(backend.mutex_);
        const auto* endpoint = backend.find(ref);
        if (endpoint == nullptr) {
            return backend.systemPortText(ref, property);
        }
        switch (property) {
        case MIDIProperty::name:
            return endpoint->name;
        case MIDIProperty::manufacturer:
            return endpoint->manufacturer;
        default:
            return std::nullopt;
        }
    }

private:
    Backend& self() { return static_cast<Backend&>(*this); }
};

} // namespace velloway
