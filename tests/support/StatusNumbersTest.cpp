// The numbers in status lines, as the settings window and vellowayctl both show them.

#include "support/StatusNumbers.h"

#include "helpers/CaseName.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

struct Countdown {
    std::string name;
    double seconds;
    std::string shown;
};

class StatusCountdown : public testing::TestWithParam<Countdown> {};

TEST_P(StatusCountdown, ReadsAsATimer) {
    EXPECT_EQ(StatusNumbers::countdown(GetParam().seconds), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, StatusCountdown,
                         testing::Values(Countdown{"seconds", 7, "0:07"},
                                         Countdown{"a part second counts as a whole", 4.2, "0:05"},
                                         Countdown{"minutes", 125, "2:05"},
                                         Countdown{"hours when needed", 3723, "1:02:03"},
                                         Countdown{"ten hours", 36000, "10:00:00"},
                                         Countdown{"never below zero", -3, "0:00"}),
                         test::ByCaseName{});

TEST(StatusLatency, OneDecimalWhenKnownAndNothingElse) {
    EXPECT_EQ(StatusNumbers::latency(12.34), " \u00B7 12.3 ms");
    EXPECT_EQ(StatusNumbers::latency(0.96), " \u00B7 1.0 ms");
    EXPECT_EQ(StatusNumbers::latency(std::nullopt), "");
}

} // namespace
} // namespace velloway
