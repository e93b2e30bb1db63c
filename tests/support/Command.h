#pragma once

#include <string>

namespace velloway::test {

struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output only
};

// Runs a shell command and collects its standard output.
CommandResult runCommand(const std::string& command);

} // namespace velloway::test
