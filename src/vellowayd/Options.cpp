#include "Options.h"

#include "config/SettingsLock.h"

namespace velloway::daemon {

std::variant<Options, UsageError> parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.action = Options::Action::help;
        } else if (argument == "--version") {
            options.action = Options::Action::version;
        } else if (argument == "--config" || argument.starts_with("--config=")) {
            std::string value;
            if (argument == "--config") {
                if (i + 1 == arguments.size()) {
                    return UsageError{"--config needs a file name"};
                }
                value = arguments[++i];
            } else {
                value = argument.substr(std::string("--config=").size());
            }
            if (value.empty()) {
                return UsageError{"--config needs a file name"};
            }
            if (options.configFile) {
                return UsageError{"--config is given more than once"};
            }
            options.configFile = value;
        } else {
            return UsageError{"unknown argument '" + argument + "'"};
        }
    }
    return options;
}

std::string usageText(const std::string& program) {
    return "Usage: " + program +
           " [--config FILE]\n"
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
           "  --help         show this text\n"
           "  --version      show the version\n";
}

} // namespace velloway::daemon
