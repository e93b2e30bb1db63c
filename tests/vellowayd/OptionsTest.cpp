#include "Options.h"

#include "helpers/CaseName.h"

#include <gtest/gtest.h>

namespace velloway::daemon {
namespace {

struct OptionsCase {
    std::string name;
    std::vector<std::string> arguments;
    std::variant<Options, UsageError> expected;
};

Options running(std::optional<std::filesystem::path> configFile,
                std::optional<MIDISystemChoice> midiSystem = std::nullopt) {
    return {.action = Options::Action::run,
            .configFile = std::move(configFile),
            .midiSystem = midiSystem};
}

Options asking(Options::Action action) {
    return {.action = action, .configFile = std::nullopt, .midiSystem = std::nullopt};
}

class DaemonOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(DaemonOptions, ParseTheCommandLine) {
    EXPECT_EQ(parseOptions(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaemonOptions,
    testing::Values(
        OptionsCase{"nothing", {}, running(std::nullopt)},
        OptionsCase{"config file", {"--config", "/tmp/a.json"}, running("/tmp/a.json")},
        OptionsCase{"config with equals", {"--config=a.json"}, running("a.json")},
        OptionsCase{"help", {"--help"}, asking(Options::Action::help)},
        OptionsCase{"short help", {"-h"}, asking(Options::Action::help)},
        OptionsCase{"version", {"--version"}, asking(Options::Action::version)},
        OptionsCase{
            "config without a file", {"--config"}, UsageError{"--config needs a file name"}},
        OptionsCase{"empty config file", {"--config="}, UsageError{"--config needs a file name"}},
        OptionsCase{"config twice",
                    {"--config", "a", "--config", "b"},
                    UsageError{"--config is given more than once"}},
        OptionsCase{
            "midi system", {"--midi", "jack"}, running(std::nullopt, MIDISystemChoice::jack)},
        OptionsCase{"midi system with equals",
                    {"--midi=alsa"},
                    running(std::nullopt, MIDISystemChoice::alsa)},
        OptionsCase{"midi chosen automatically, with a config file",
                    {"--midi", "auto", "--config", "a.json"},
                    running("a.json", MIDISystemChoice::automatic)},
        OptionsCase{
            "midi without a system", {"--midi"}, UsageError{"--midi needs jack, alsa or auto"}},
        OptionsCase{"unknown midi system",
                    {"--midi", "pipewire"},
                    UsageError{"--midi needs jack, alsa or auto"}},
        OptionsCase{"midi twice",
                    {"--midi", "jack", "--midi=alsa"},
                    UsageError{"--midi is given more than once"}},
        OptionsCase{"unknown option", {"--verbose"}, UsageError{"unknown argument '--verbose'"}},
        OptionsCase{"stray word", {"start"}, UsageError{"unknown argument 'start'"}}),
    test::ByCaseName{});

} // namespace
} // namespace velloway::daemon
