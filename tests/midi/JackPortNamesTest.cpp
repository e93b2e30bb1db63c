#include "midi/JackPortNames.h"

#include "helpers/CaseName.h"

#include <gtest/gtest.h>
#include <set>

namespace velloway {
namespace {

using JackPortNames::Direction;

struct PortNameCase {
    std::string name;
    std::string session;
    Direction direction;
    int copy;
    std::string expected;
};

class JackPortName : public testing::TestWithParam<PortNameCase> {};

TEST_P(JackPortName, NamesTheCopyAndDirection) {
    EXPECT_EQ(JackPortNames::portName(GetParam().session, GetParam().direction, GetParam().copy),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JackPortName,
    testing::Values(PortNameCase{"source", "Studio", Direction::source, 1, "Studio out"},
                    PortNameCase{"destination", "Studio", Direction::destination, 1, "Studio in"},
                    PortNameCase{"second_copy", "Studio", Direction::source, 2, "Studio 2 out"},
                    PortNameCase{"tenth_copy", "Studio", Direction::destination, 10,
                                 "Studio 10 in"}),
    test::ByCaseName{});

TEST(JackPortNamesUniqueID, IsFixedAcrossReleases) {
    // Users' settings files hold these: a change here loses their port names on upgrade.
    EXPECT_EQ(JackPortNames::uniqueID("Studio out"), 1057354451);
    EXPECT_EQ(JackPortNames::uniqueID("Studio in"), 2040473658);
}

TEST(JackPortNamesUniqueID, IsPositiveAndTellsCopiesApart) {
    std::set<std::int32_t> ids;
    for (int copy = 1; copy <= JackPortNames::maxCopies; ++copy) {
        for (const Direction direction : {Direction::source, Direction::destination}) {
            const std::int32_t id =
                JackPortNames::uniqueID(JackPortNames::portName("Studio", direction, copy));
            EXPECT_GT(id, 0);
            ids.insert(id);
        }
    }
    EXPECT_EQ(ids.size(), 2u * JackPortNames::maxCopies);
}

class JackPortNamesChoice : public testing::Test {
protected:
    JackPortNames::IsFree isFree = [this](const std::string& name) {
        return !taken.contains(name);
    };
    std::set<std::string> taken;
};

TEST_F(JackPortNamesChoice, FirstFreeSkipsTakenCopies) {
    taken = {"Studio out", "Studio 2 out", "Studio in"};
    EXPECT_EQ(JackPortNames::firstFree("Studio", Direction::source, isFree), "Studio 3 out");
    EXPECT_EQ(JackPortNames::firstFree("Studio", Direction::destination, isFree), "Studio 2 in");
}

TEST_F(JackPortNamesChoice, FirstFreeGivesNoneWhenEveryCopyIsTaken) {
    for (int copy = 1; copy <= JackPortNames::maxCopies; ++copy) {
        taken.insert(JackPortNames::portName("Studio", Direction::source, copy));
    }
    EXPECT_EQ(JackPortNames::firstFree("Studio", Direction::source, isFree), std::nullopt);
}

TEST_F(JackPortNamesChoice, AnIDBringsBackItsCopyWhenFree) {
    const std::int32_t third = JackPortNames::uniqueID("Studio 3 out");
    EXPECT_EQ(JackPortNames::withID("Studio", Direction::source, third, isFree), "Studio 3 out");
    taken = {"Studio 3 out"};
    EXPECT_EQ(JackPortNames::withID("Studio", Direction::source, third, isFree), std::nullopt);
}

TEST_F(JackPortNamesChoice, AnIDOfAnotherNameOrDirectionGivesNone) {
    EXPECT_EQ(JackPortNames::withID("Stage", Direction::source,
                                    JackPortNames::uniqueID("Studio out"), isFree),
              std::nullopt);
    EXPECT_EQ(JackPortNames::withID("Studio", Direction::destination,
                                    JackPortNames::uniqueID("Studio out"), isFree),
              std::nullopt);
}

} // namespace
} // namespace velloway
