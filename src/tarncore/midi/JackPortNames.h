#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Names of our JACK ports and the unique IDs that stand for them. Other programs and patchbays
// find a JACK port by its name, so an endpoint's unique ID is derived from its port name: asking
// for a recorded ID again brings back the port name it stood for.
namespace velloway::JackPortNames {

// A source is one of our output ports, a destination one of our input ports.
enum class Direction { source, destination };

// Whether a port name is free for the endpoint being named.
using IsFree = std::function<bool(const std::string& portName)>;

// How many endpoints of one name are told apart ("Studio out", "Studio 2 out", ...).
inline constexpr int maxCopies = 100;

// The port name of the `copy`-th endpoint called `name` (copies count from 1).
std::string portName(const std::string& name, Direction direction, int copy);

// The unique ID that stands for a port name: never 0, the same in every run.
std::int32_t uniqueID(const std::string& portName);

// The first free port name for an endpoint called `name`; none when every copy is taken.
std::optional<std::string> firstFree(const std::string& name, Direction direction,
                                     const IsFree& isFree);

// The free port name for an endpoint called `name` that `id` stands for; none when `id` stands
// for none of them or that one is taken.
std::optional<std::string> withID(const std::string& name, Direction direction, std::int32_t id,
                                  const IsFree& isFree);

} // namespace velloway::JackPortNames
