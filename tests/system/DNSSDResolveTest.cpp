// Resolutions against the real avahi-daemon, with avahi-publish as the other side.

#include "DNSSDWorld.h"
#include "helpers/CaseName.h"
#include "helpers/Eventually.h"
#include "transport/BonjourResolve.h"

#include <atomic>
#include <net/if.h>
#include <thread>

namespace velloway::test::dnssd {
namespace {

using Answer = std::optional<SocketAddress>;

class Resolving : public DNSSDTest {
protected:
    // Starts a resolution and waits for its answer; the test waits for every answer, so
    // none can outlive the queue.
    Answer resolve(const std::string& name, double timeout) {
        BonjourResolve::start(name, queue, timeout, [this](Answer answer) { answers.add(answer); });
        EXPECT_TRUE(eventually([&] { return answers.count() > 0; }));
        const auto all = answers.all();
        return all.empty() ? std::nullopt : all.front();
    }

    Delivered<Answer> answers{queue};
};

struct Published {
    std::string name;
    std::string host;
    std::vector<std::string> addresses; // the host's address records
    std::string expected;
};

class ResolvingPublished : public Resolving, public testing::WithParamInterface<Published> {};

TEST_P(ResolvingPublished, GivesTheAddressAndPort) {
    std::vector<std::unique_ptr<BackgroundProcess>> records;
    for (const auto& address : GetParam().addresses) {
        records.push_back(publishAddress(GetParam().host, address));
    }
    const std::string service = "Velloway Resolve " + GetParam().host;
    const auto publisher = publishService(service, 5300, GetParam().host);

    const Answer answer = resolve(service, 5);

    ASSERT_TRUE(answer.has_value());
    const auto expected = *SocketAddress::fromIP(GetParam().expected, 5300);
    EXPECT_TRUE(answer->sameHost(expected)) << answer->description();
    EXPECT_EQ(answer->port(), 5300);
    if (!answer->isIPv4()) {
        const std::uint32_t first = if_nametoindex(privateInterfaces[0].c_str());
        const std::uint32_t second = if_nametoindex(privateInterfaces[1].c_str());
        EXPECT_TRUE(answer->scopeID() == first || answer->scopeID() == second)
            << "scope " << answer->scopeID() << " is not an interface it was found on";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ResolvingPublished,
    testing::Values(Published{"IPv4 host", "velloway-four.local", {"10.77.0.44"}, "10.77.0.44"},
                    Published{"host with both families gives IPv4",
                              "velloway-both.local",
                              {"fd77::45", "10.77.0.45"},
                              "10.77.0.45"},
                    Published{"IPv6 host gives IPv6 scoped to an interface",
                              "velloway-six.local",
                              {"fd77::46"},
                              "fd77::46"}),
    ByCaseName{});

struct Unknown {
    std::string name;
    double timeout;
};

class ResolvingUnknown : public Resolving, public testing::WithParamInterface<Unknown> {};

TEST_P(ResolvingUnknown, GivesNoneExactlyOnce) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(resolve("Velloway Nobody", GetParam().timeout), std::nullopt);
    // Past the daemon's own give-up time too, which must not bring a second answer.
    std::this_thread::sleep_until(started + std::chrono::seconds(8));
    EXPECT_EQ(answers.count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, ResolvingUnknown,
                         testing::Values(Unknown{"one second", 1},
                                         Unknown{"the peer resolver's five seconds", 5}),
                         ByCaseName{});

// A session may end, and its queue with it, while a resolution of its peer's name is still
// looking: the late answer is dropped and the DNS-SD queue goes on serving.
TEST_F(Resolving, AnAnswerForAQueueThatEndedIsDropped) {
    std::atomic<bool> answered{false};
    {
        SerialQueue ending("Velloway.ending");
        BonjourResolve::start("Velloway Nobody Here", ending, 0.5,
                              [&](Answer) { answered = true; });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the time-out passes
    const auto publisher = publishService("Velloway After The End", 5320);
    EXPECT_TRUE(resolve("Velloway After The End", 5).has_value());
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace velloway::test::dnssd
