// Text on its way to a terminal: what a terminal would obey is shown as an escape, the rest as
// it is, and the escapes read back as the same characters in JSON.

#include "helpers/CaseName.h"
#include "support/UTF8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velloway {
namespace {

struct Case {
    std::string name;
    std::string text;
    std::string shown;
};

class TerminalSafe : public testing::TestWithParam<Case> {};

TEST_P(TerminalSafe, ShowsControlsAsEscapes) {
    EXPECT_EQ(terminalSafe(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalSafe,
    testing::Values(Case{"plain", "Rock & Roll <b>", "Rock & Roll <b>"},
                    Case{"non-Latin and emoji", "Bühne \u97F3 \U0001F3B9",
                         "Bühne \u97F3 \U0001F3B9"},
                    Case{"tab kept", "a\tb", "a\tb"},
                    Case{"title change", "\x1B]0;owned\x07", "\\u001B]0;owned\\u0007"},
                    Case{"colour", "\x1B[31mred", "\\u001B[31mred"},
                    Case{"line breaks", "one\ntwo\rthree", "one\\u000Atwo\\u000Dthree"},
                    Case{"delete", "a\x7F", "a\\u007F"},
                    Case{"C1 CSI in UTF-8",
                         "\xC2\x9B"
                         "31m",
                         "\\u009B31m"},
                    Case{"first letter after C1", "\xC2\xA0x", "\xC2\xA0x"},
                    Case{"lone CSI byte",
                         "\x9B"
                         "31m",
                         "\xEF\xBF\xBD"
                         "31m"}),
    test::ByCaseName{});

TEST(TerminalSafeJSON, EscapesInsideAStringReadBackAsTheText) {
    const std::string hostile = "\x1B]0;x\x07\xC2\x9B\x7F";
    const std::string shown = nlohmann::json(hostile).dump();
    EXPECT_EQ(nlohmann::json::parse(terminalSafe(shown)).get<std::string>(), hostile);
}

} // namespace
} // namespace velloway
