#include "transport/AddressChoice.h"

#include "helpers/CaseName.h"
#include "helpers/ManualTimers.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

const SocketAddress ipv4 = *SocketAddress::fromIP("10.77.0.44", 5004);
const SocketAddress laterIPv4 = *SocketAddress::fromIP("10.77.0.45", 5004);
const SocketAddress ipv6 = *SocketAddress::fromIP("fd77::44", 5004);
const SocketAddress laterIPv6 = *SocketAddress::fromIP("fd77::45", 5004);

// Something the resolution hears at a moment after it started.
struct Event {
    double at;
    std::optional<SocketAddress> address; // none: the resolution failed
};

struct Case {
    std::string name;
    double timeout;
    std::vector<Event> events;
    std::optional<SocketAddress> answer;
    double answeredAt;
};

class AddressChoiceRules : public testing::TestWithParam<Case> {};

TEST_P(AddressChoiceRules, AnswersOnce) {
    test::ManualTimers timers;
    const double start = timers.now;
    struct Answer {
        std::optional<SocketAddress> address;
        double at;
    };
    std::vector<Answer> answers;
    AddressChoice choice(timers, GetParam().timeout, [&](std::optional<SocketAddress> address) {
        answers.push_back({address, timers.now - start});
    });
    std::vector<std::unique_ptr<TimerHandle>> script;
    for (const Event& event : GetParam().events) {
        script.push_back(timers.after(event.at, [&choice, event] {
            if (event.address) {
                choice.offer(*event.address);
            } else {
                choice.fail();
            }
        }));
    }

    timers.advance(GetParam().timeout + 10);

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(choice.answered());
    EXPECT_EQ(answers[0].address, GetParam().answer);
    EXPECT_NEAR(answers[0].at, GetParam().answeredAt, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressChoiceRules,
    testing::Values(
        Case{"IPv4 answers at once", 5, {{0.1, ipv4}}, ipv4, 0.1},
        Case{"IPv4 within half a second of IPv6 wins", 5, {{0.1, ipv6}, {0.55, ipv4}}, ipv4, 0.55},
        Case{"IPv6 alone answers half a second later", 5, {{0.1, ipv6}}, ipv6, 0.6},
        Case{"IPv4 after the half second is too late", 5, {{0.1, ipv6}, {0.7, ipv4}}, ipv6, 0.6},
        Case{"a second IPv6 address neither wins nor restarts the wait",
             5,
             {{0.1, ipv6}, {0.4, laterIPv6}},
             ipv6,
             0.6},
        Case{"later addresses change nothing", 5, {{0.1, ipv4}, {0.2, laterIPv4}}, ipv4, 0.1}),
    test::ByCaseName{});

INSTANTIATE_TEST_SUITE_P(
    EndsWithoutIPv4, AddressChoiceRules,
    testing::Values(
        Case{"nothing arrives: none at the time-out", 5, {}, std::nullopt, 5},
        Case{"the time-out answers with the IPv6 address held", 0.3, {{0.1, ipv6}}, ipv6, 0.3},
        Case{"a failure answers none at once", 5, {{0.2, std::nullopt}}, std::nullopt, 0.2},
        Case{"a failure after the answer changes nothing",
             5,
             {{0.1, ipv4}, {0.2, std::nullopt}},
             ipv4,
             0.1},
        Case{"addresses after the time-out change nothing", 1, {{2, ipv4}}, std::nullopt, 1}),
    test::ByCaseName{});

} // namespace
} // namespace velloway
