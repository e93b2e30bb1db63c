#include "support/UUID.h"

#include "helpers/CaseName.h"

#include <gtest/gtest.h>
#include <set>
#include <unordered_set>

namespace velloway {
namespace {

using namespace std::string_literals;

struct ParseCase {
    std::string name;
    std::string text;
    std::optional<std::string> written; // the text of the parsed UUID, or none
};

class UUIDParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UUIDParse, ReadsEitherCaseAndWritesUpperCase) {
    const auto uuid = UUID::parse(GetParam().text);
    ASSERT_EQ(uuid.has_value(), GetParam().written.has_value());
    if (uuid) {
        EXPECT_EQ(uuid->text(), *GetParam().written);
    }
}

const std::string upper = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";

INSTANTIATE_TEST_SUITE_P(
    Table, UUIDParse,
    testing::Values(
        ParseCase{"upper_case", upper, upper},
        ParseCase{"lower_case", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", upper},
        ParseCase{"mixed_case", "6bA7b810-9DaD-11d1-80B4-00c04Fd430C8", upper},
        ParseCase{"nil", "00000000-0000-0000-0000-000000000000",
                  "00000000-0000-0000-0000-000000000000"},
        ParseCase{"empty", "", std::nullopt},
        ParseCase{"one_digit_short", upper.substr(1), std::nullopt},
        ParseCase{"one_digit_long", upper + "0", std::nullopt},
        ParseCase{"trailing_terminator", upper + "\0"s, std::nullopt},
        ParseCase{"terminator_inside", "6BA7B810-9DAD-11D1-80B4-00C04FD430\0"s + "8", std::nullopt},
        ParseCase{"braces", "{" + upper + "}", std::nullopt},
        ParseCase{"surrounding_space", " " + upper.substr(1), std::nullopt},
        ParseCase{"no_hyphens", "6BA7B8109DAD11D180B400C04FD430C8", std::nullopt},
        ParseCase{"hyphen_moved", "6BA7B81-09DAD-11D1-80B4-00C04FD430C8", std::nullopt},
        ParseCase{"not_hex", "6BA7B810-9DAD-11D1-80B4-00C04FD430CG", std::nullopt},
        ParseCase{"sign_in_group", "+BA7B810-9DAD-11D1-80B4-00C04FD430C8", std::nullopt}),
    test::ByCaseName{});

TEST(UUID, RandomValuesAreVersionFourAndDistinct) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        const UUID uuid = UUID::random();
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4) << uuid.text();
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2) << uuid.text(); // RFC 4122 variant
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UUID, TextRoundTripsAndIsUpperCase) {
    const UUID uuid = UUID::random();
    const std::string text = uuid.text();
    EXPECT_EQ(text.size(), UUID::textLength);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
    EXPECT_EQ(UUID::parse(text), uuid);
}

TEST(UUID, OrdersByBytesAndHashesEqualValuesAlike) {
    const UUID low = *UUID::parse("0FFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
    const UUID high = *UUID::parse("10000000-0000-0000-0000-000000000000");
    EXPECT_LT(low, high);
    EXPECT_LT(UUID(), low);
    const std::set<UUID> ordered{high, low, UUID()};
    EXPECT_EQ(*ordered.rbegin(), high);

    const UUID sameAsHigh = *UUID::parse("10000000-0000-0000-0000-000000000000");
    EXPECT_EQ(std::hash<UUID>{}(high), std::hash<UUID>{}(sameAsHigh));
}

} // namespace
} // namespace velloway
