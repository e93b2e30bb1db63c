#include "support/SocketAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/un.h>
#include <unordered_set>

namespace velloway {
namespace {

struct TextCase {
    std::string text;
    bool isIPv4;
    std::string host;
    std::string description;
};

class SocketAddressFromText : public testing::TestWithParam<TextCase> {};

TEST_P(SocketAddressFromText, PrintsHostAndDescription) {
    const auto address = SocketAddress::fromIP(GetParam().text, 5004);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->isIPv4(), GetParam().isIPv4);
    EXPECT_EQ(address->host(), GetParam().host);
    EXPECT_EQ(address->description(), GetParam().description);
    EXPECT_EQ(address->port(), 5004);
}

// The loopback interface is the one interface name every Linux machine has.
INSTANTIATE_TEST_SUITE_P(
    Table, SocketAddressFromText,
    testing::Values(TextCase{"192.168.1.20", true, "192.168.1.20", "192.168.1.20:5004"},
                    TextCase{"::ffff:10.0.0.1", true, "10.0.0.1", "10.0.0.1:5004"},
                    TextCase{"::1", false, "::1", "[::1]:5004"},
                    TextCase{"2001:db8::42", false, "2001:db8::42", "[2001:db8::42]:5004"},
                    TextCase{"fe80::1%lo", false, "fe80::1%lo", "[fe80::1%lo]:5004"},
                    TextCase{"fe80::1%nosuchif0", false, "fe80::1", "[fe80::1]:5004"}));

TEST(SocketAddress, NonNumericTextGivesNone) {
    for (const char* text : {"localhost", "", "1.2.3", "256.1.1.1", "[::1]", "%lo"}) {
        EXPECT_FALSE(SocketAddress::fromIP(text, 5004).has_value()) << text;
    }
}

TEST(SocketAddress, ScopeIDComesFromTheInterfaceName) {
    const auto address = SocketAddress::fromIP("fe80::1%lo", 5004);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->scopeID(), if_nametoindex("lo"));
    EXPECT_NE(address->scopeID(), 0u);
}

TEST(SocketAddress, FromSystemRecords) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(5004);
    inet_pton(AF_INET, "192.168.1.20", &ipv4.sin_addr);
    EXPECT_EQ(SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&ipv4)),
              SocketAddress::fromIP("192.168.1.20", 5004));

    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(5005);
    ipv6.sin6_flowinfo = htonl(0x12345);
    inet_pton(AF_INET6, "2001:db8::1", &ipv6.sin6_addr);
    const auto fromRecord = SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&ipv6));
    ASSERT_TRUE(fromRecord.has_value());
    EXPECT_EQ(fromRecord->storage().sin6_flowinfo, 0u);
    EXPECT_EQ(fromRecord, SocketAddress::fromIP("2001:db8::1", 5005));

    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_FALSE(SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&local)).has_value());
}

TEST(SocketAddress, FlowInformationNeverMatters) {
    sockaddr_in6 record{};
    record.sin6_family = AF_INET6;
    record.sin6_port = htons(5004);
    inet_pton(AF_INET6, "2001:db8::1", &record.sin6_addr);
    sockaddr_in6 withFlow = record;
    withFlow.sin6_flowinfo = htonl(7);
    EXPECT_EQ(SocketAddress(record), SocketAddress(withFlow));
    EXPECT_EQ(SocketAddress(withFlow).storage().sin6_flowinfo, 0u);
}

TEST(SocketAddress, WithPortChangesOnlyThePort) {
    const auto address = *SocketAddress::fromIP("10.1.2.3", 5004);
    const auto data = address.withPort(5005);
    EXPECT_EQ(data.port(), 5005);
    EXPECT_EQ(address.port(), 5004);
    EXPECT_TRUE(data.sameHost(address));
    EXPECT_NE(data, address);
}

struct SameHostCase {
    std::string left;
    std::string right;
    bool sameHost;
};

class SocketAddressSameHost : public testing::TestWithParam<SameHostCase> {};

TEST_P(SocketAddressSameHost, ComparesAddressAndCompatibleScopes) {
    const auto left = SocketAddress::fromIP(GetParam().left, 5004);
    const auto right = SocketAddress::fromIP(GetParam().right, 6000);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->sameHost(*right), GetParam().sameHost);
    EXPECT_EQ(right->sameHost(*left), GetParam().sameHost);
}

INSTANTIATE_TEST_SUITE_P(Table, SocketAddressSameHost,
                         testing::Values(SameHostCase{"192.168.1.20", "192.168.1.20", true},
                                         SameHostCase{"192.168.1.20", "192.168.1.21", false},
                                         SameHostCase{"fe80::1%lo", "fe80::1", true},
                                         SameHostCase{"fe80::1%lo", "fe80::2%lo", false},
                                         SameHostCase{"2001:db8::1", "2001:db8::1", true}));

TEST(SocketAddress, DifferentScopesAreDifferentHosts) {
    sockaddr_in6 record{};
    record.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &record.sin6_addr);
    record.sin6_scope_id = 2;
    sockaddr_in6 other = record;
    other.sin6_scope_id = 3;
    EXPECT_FALSE(SocketAddress(record).sameHost(SocketAddress(other)));
    EXPECT_NE(SocketAddress(record), SocketAddress(other));
}

TEST(SocketAddress, HashAgreesWithEquality) {
    std::unordered_set<SocketAddress> set;
    set.insert(*SocketAddress::fromIP("192.168.1.20", 5004));
    set.insert(*SocketAddress::fromIP("::ffff:192.168.1.20", 5004));
    set.insert(*SocketAddress::fromIP("192.168.1.20", 5005));
    set.insert(*SocketAddress::fromIP("fe80::1", 5004));
    set.insert(*SocketAddress::fromIP("fe80::1%lo", 5004));
    EXPECT_EQ(set.size(), 4u);
    EXPECT_TRUE(set.contains(*SocketAddress::fromIP("192.168.1.20", 5005)));
}

} // namespace
} // namespace velloway
