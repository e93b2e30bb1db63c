#include "transport/NetworkResolver.h"

#include "helpers/CaseName.h"
#include "helpers/Eventually.h"

#include <atomic>
#include <gtest/gtest.h>
#include <net/if.h>

namespace velloway {
namespace {

struct ResolveCase {
    std::string name;
    PeerTarget target;
    std::optional<std::string> expected; // the address's description
};

class NetworkResolverTest : public testing::TestWithParam<ResolveCase> {
protected:
    // Resolves on the queue; checks the completion comes once, later, on the queue.
    std::optional<SocketAddress> resolveOnQueue(const PeerTarget& target) {
        std::atomic<int> calls{0};
        std::atomic<bool> returned{false};
        std::optional<SocketAddress> answer;
        queue.sync([&] {
            resolver.resolve(target, [&](std::optional<SocketAddress> found) {
                EXPECT_TRUE(returned) << "completion inside resolve()";
                EXPECT_TRUE(queue.isCurrent());
                answer = found;
                ++calls;
            });
            returned = true;
        });
        EXPECT_TRUE(test::eventually([&] { return calls >= 1; }));
        queue.sync([] {}); // a second completion would have been posted by now
        EXPECT_EQ(calls, 1);
        return answer;
    }

    SerialQueue queue{"Velloway.engine"};
    NetworkResolver resolver{queue};
};

TEST_P(NetworkResolverTest, ResolvesTheTarget) {
    const auto answer = resolveOnQueue(GetParam().target);
    if (GetParam().expected) {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->description(), *GetParam().expected);
    } else {
        EXPECT_FALSE(answer.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkResolverTest,
    testing::Values(ResolveCase{"numeric IPv4", PeerTarget::address("10.1.1.51", 5004),
                                "10.1.1.51:5004"},
                    ResolveCase{"bracketed IPv6 with scope",
                                PeerTarget::address(" [fe80::1%lo] ", 5006), "[fe80::1%lo]:5006"},
                    ResolveCase{"localhost prefers IPv4", PeerTarget::address("localhost", 6000),
                                "127.0.0.1:6000"},
                    ResolveCase{"unknown host", PeerTarget::address("no-such-host.invalid", 5004),
                                std::nullopt}),
    test::ByCaseName{});

TEST(NetworkResolver, TrimsBracketsAndSpacesOnly) {
    EXPECT_EQ(NetworkResolver::trimmedHost("[ ::1 ]"), "::1");
    EXPECT_EQ(NetworkResolver::trimmedHost("studio.local"), "studio.local");
    EXPECT_EQ(NetworkResolver::trimmedHost(" a b "), "a b");
}

} // namespace
} // namespace velloway
