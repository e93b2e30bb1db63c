#pragma once

#include "midi/MIDIService.h"

#include <string>
#include <vector>

// Names of the MIDI system's endpoints, as the system shows them.
namespace velloway::MIDISystem {

struct Endpoint {
    MIDIObjectRef ref = 0;
    std::string name;
    bool operator==(const Endpoint&) const = default;
};

// The object's display name, else its name, else "?".
std::string displayName(MIDIService& service, MIDIObjectRef object);

// Every source or destination of the system, in the system's order, named by `displayName`.
std::vector<Endpoint> sources(MIDIService& service);
std::vector<Endpoint> destinations(MIDIService& service);

} // namespace velloway::MIDISystem
