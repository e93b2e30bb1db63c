#pragma once

#include <optional>
#include <string>

// The help texts of vellowayctl and of each of its subcommands.
namespace velloway::ctl::Usage {

// The help of `command` ("" for the whole program, "session add", "peer", ...), or none for
// a command that does not exist.
std::optional<std::string> text(const std::string& command);

} // namespace velloway::ctl::Usage
