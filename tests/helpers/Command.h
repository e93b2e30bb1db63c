#pragma once

#include <string>
#include <vector>

namespace velloway::test {

struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output only
};

// Runs a shell command and collects its standard output.
CommandResult runCommand(const std::string& command);

// The parts of `text` between separators; a separator at the end adds no empty part.
std::vector<std::string> split(const std::string& text, char separator);

} // namespace velloway::test
