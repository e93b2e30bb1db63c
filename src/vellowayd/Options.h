#pragma once

#include "midi/SystemMIDI.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velloway::daemon {

// What the command line asks for.
struct Options {
    enum class Action { run, help, version };
    Action action = Action::run;
    std::optional<std::filesystem::path> configFile; // none: the user's settings file
    std::optional<MIDISystemChoice> midiSystem;      // none: as the environment says
    bool operator==(const Options&) const = default;
};

// A command line that cannot be followed, with the message that says why.
struct UsageError {
    std::string message;
    bool operator==(const UsageError&) const = default;
};

std::variant<Options, UsageError> parseOptions(const std::vector<std::string>& arguments);

std::string usageText(const std::string& program);

} // namespace velloway::daemon
