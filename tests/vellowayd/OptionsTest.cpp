#include "Options.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace velloway::daemon {
namespace {

struct OptionsCase {
    std::string name;
    std::vector<std::string> arguments;
    std::variant<Options, UsageError> expected;
};

class DaemonOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(DaemonOptions, ParseTheCommandLine) {
    EXPECT_EQ(parseOptions(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaemonOptions,
    testing::Values(
        OptionsCase{"nothing", {}, Options{}},
        OptionsCase{"config file",
                    {"--config", "/tmp/a.json"},
                    Options{Options::Action::run, "/tmp/a.json"}},
        OptionsCase{
            "config with equals", {"--config=a.json"}, Options{Options::Action::run, "a.json"}},
        OptionsCase{"help", {"--help"}, Options{Options::Action::help, std::nullopt}},
        OptionsCase{"short help", {"-h"}, Options{Options::Action::help, std::nullopt}},
        OptionsCase{"version", {"--version"}, Options{Options::Action::version, std::nullopt}},
        OptionsCase{
            "config without a file", {"--config"}, UsageError{"--config needs a file name"}},
        OptionsCase{"empty config file", {"--config="}, UsageError{"--config needs a file name"}},
        OptionsCase{"config twice",
                    {"--config", "a", "--config", "b"},
                    UsageError{"--config is given more than once"}},
        OptionsCase{"unknown option", {"--verbose"}, UsageError{"unknown argument '--verbose'"}},
        OptionsCase{"stray word", {"start"}, UsageError{"unknown argument 'start'"}}),
    test::ByCaseName{});

} // namespace
} // namespace velloway::daemon
