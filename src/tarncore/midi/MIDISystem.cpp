#include "midi/MIDISystem.h"

namespace velloway::MIDISystem {

namespace {

std::vector<Endpoint> named(MIDIService& service, const std::vector<MIDIObjectRef>& refs) {
    std::vector<Endpoint> endpoints;
    for (const MIDIObjectRef ref : refs) {
        endpoints.push_back({ref, displayName(service, ref)});
    }
    return endpoints;
}

} // namespace

std::string displayName(MIDIService& service, MIDIObjectRef object) {
    if (auto name = service.text(object, MIDIProperty::displayName)) {
        return *name;
    }
    return service.text(object, MIDIProperty::name).value_or("?");
}

std::vector<Endpoint> sources(MIDIService& service) {
    return named(service, service.sources());
}

std::vector<Endpoint> destinations(MIDIService& service) {
    return named(service, service.destinations());
}

} // namespace velloway::MIDISystem
