// The owner of a UDP port, found through /proc, with real sockets of this process.

#include "transport/PortOwner.h"

#include "helpers/Ports.h"
#include "support/FileIO.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velloway {
namespace {

std::string ownProgram() {
    std::string name = readWholeFile("/proc/self/comm").value_or("");
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

TEST(PortOwner, IsTheProcessHoldingTheSocketOfEitherFamily) {
    const std::uint16_t dualStack = test::freePortPair();
    const std::uint16_t ipv4 = test::freePortPair();
    test::PortHolder dualStackSocket(dualStack);
    test::PortHolder ipv4Socket(ipv4, AF_INET); // listed in /proc/net/udp, not udp6
    ASSERT_TRUE(dualStackSocket.bound());
    ASSERT_TRUE(ipv4Socket.bound());
    const PortOwner self{ownProgram(), ::getpid()};
    EXPECT_EQ(findUDPPortOwner(dualStack), self);
    EXPECT_EQ(findUDPPortOwner(ipv4), self);
}

TEST(PortOwner, OfAFreePortIsNone) {
    EXPECT_EQ(findUDPPortOwner(test::freePortPair()), std::nullopt);
}

} // namespace
} // namespace velloway
