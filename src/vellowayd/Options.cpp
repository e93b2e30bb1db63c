#include "Options.h"

#include "config/SettingsLock.h"

namespace velloway::daemon {

namespace {

const std::string midiSystemsText = "jack, alsa or auto";

// The value of the option `name` at `arguments[at]`, given as "--name VALUE" (which moves `at`
// on to the value) or "--name=VALUE"; none when `arguments[at]` is another argument.
std::optional<std::variant<std::string, UsageError>>
optionValue(const std::vector<std::string>& arguments, std::size_t& at, const std::string& name,
            const std::string& what) {
    const std::string& argument = arguments[at];
    std::string value;
    if (argument == name) {
        if (at + 1 == arguments.size()) {
            return UsageError{name + " needs " + what};
        }
        value = arguments[++at];
    } else if (argument.starts_with(name + "=")) {
        value = argument.substr(name.size() + 1);
    } else {
        return std::nullopt;
    }
    if (value.empty()) {
        return UsageError{name + " needs " + what};
    }
    return value;
}

} // namespace

std::variant<Options, UsageError> parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.action = Options::Action::help;
        } else if (argument == "--version") {
            options.action = Options::Action::version;
        } else if (const auto config = optionValue(arguments, i, "--config", "a file name")) {
            if (const auto* error = std::get_if<UsageError>(&*config)) {
                return *error;
            }
            if (options.configFile) {
                return UsageError{"--config is given more than once"};
            }
            options.configFile = std::get<std::string>(*config);
        } else if (const auto midi = optionValue(arguments, i, "--midi", midiSystemsText)) {
            if (const auto* error = std::get_if<UsageError>(&*midi)) {
                return *error;
            }
            const auto choice = midiSystemChoiceNamed(std::get<std::string>(*midi));
            if (!choice) {
                return UsageError{"--midi needs " + midiSystemsText};
            }
            if (options.midiSystem) {
                return UsageError{"--midi is given more than once"};
            }
            options.midiSystem = choice;
        } else {
            return UsageError{"unknown argument '" + argument + "'"};
        }
    }
    return options;
}

std::string usageText(const std::string& program) {
    return "Usage: " + program +
           " [--config FILE] [--midi jack|alsa|auto]\n"
           "\n"
           "Runs Velloway's network MIDI sessions without a desktop: the sessions of the\n"
           "settings file that are marked to turn on at launch are switched on, keep their\n"
           "peers connected, and show up as MIDI ports for the other programs. Every change\n"
           "is printed as one line. Ctrl-C (or SIGTERM) says goodbye to every peer and exits.\n"
           "Exits with status " +
           std::to_string(SettingsLock::busyExitStatus) +
           " while Velloway or another vellowayd uses the settings file.\n"
           "\n"
           "Options:\n"
           "  --config FILE  use FILE as the settings file instead of\n"
           "                 $XDG_CONFIG_HOME/Velloway/sessions.json (~/.config/Velloway/...)\n"
           "  --midi SYSTEM  make the MIDI ports on SYSTEM: jack (a JACK server, or\n"
           "                 PipeWire's JACK), alsa (the ALSA sequencer) or auto, the\n"
           "                 default: JACK when a JACK server answers, else ALSA.\n"
           "                 Without it, the environment variable " +
           std::string(midiSystemVariable) +
           " (same values)\n"
           "                 chooses, for the desktop application too\n"
           "  --help         show this text\n"
           "  --version      show the version\n";
}

} // namespace velloway::daemon
