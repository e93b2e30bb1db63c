#include "transport/PathMonitor.h"

#include "helpers/CaseName.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

struct PathCase {
    std::string name;
    std::vector<InterfaceAddress> addresses;
    std::string key;
};

class NetworkPathFromAddresses : public testing::TestWithParam<PathCase> {};

TEST_P(NetworkPathFromAddresses, MakesTheKey) {
    EXPECT_EQ(pathFrom(GetParam().addresses).key(), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkPathFromAddresses,
    testing::Values(
        PathCase{"nothing", {}, "unsatisfied|"},
        PathCase{"loopback only", {{"lo", true, true, true}}, "unsatisfied|"},
        PathCase{"interface down", {{"eth0", false, false, true}}, "unsatisfied|"},
        PathCase{"up without an address", {{"eth0", true, false, false}}, "unsatisfied|"},
        PathCase{
            "one interface with two addresses",
            {{"lo", true, true, true}, {"eth0", true, false, true}, {"eth0", true, false, true}},
            "satisfied|eth0"},
        PathCase{"two interfaces in system order",
                 {{"wlan0", true, false, true}, {"eth0", true, false, true}},
                 "satisfied|wlan0,eth0"}),
    test::ByCaseName{});

} // namespace
} // namespace velloway
