#include "support/Published.h"

#include <gtest/gtest.h>
#include <string>

namespace velloway {
namespace {

TEST(Published, NotifiesOnlyRealChanges) {
    Published<std::string> name("Stage");
    std::vector<std::string> seen;
    auto subscription = name.subscribe([&](const std::string& value) { seen.push_back(value); });
    EXPECT_FALSE(name.set("Stage"));
    EXPECT_TRUE(name.set("Desk"));
    EXPECT_TRUE(name.set("Stage"));
    EXPECT_EQ(seen, (std::vector<std::string>{"Desk", "Stage"}));
    EXPECT_EQ(name.get(), "Stage");
}

TEST(Published, SubscriptionEndsWithItsHandleEvenDuringANotification) {
    Published<int> value(0);
    int first = 0;
    int second = 0;
    Subscription secondSubscription;
    auto firstSubscription = value.subscribe([&](int) {
        ++first;
        secondSubscription.cancel(); // removes another subscriber while notifying
    });
    secondSubscription = value.subscribe([&](int) { ++second; });
    value.set(1);
    value.set(2);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0); // cancelled before its turn, it never runs
    firstSubscription.cancel();
    value.set(3);
    EXPECT_EQ(first, 2);
}

} // namespace
} // namespace velloway
