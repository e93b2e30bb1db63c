#include "transport/UDPSocketPair.h"

#include "helpers/Eventually.h"

#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace velloway {
namespace {

using test::eventually;

struct Received {
    Bytes bytes;
    SocketAddress from;
    bool isData;
};

// Collects what a pair delivers; read from the test thread.
struct Inbox {
    std::mutex mutex;
    std::vector<Received> items;

    UDPSocketPair::Handler handler() {
        return [this](ByteView datagram, const SocketAddress& from, bool isData) {
            std::lock_guard lock(mutex);
            items.push_back({Bytes(datagram.begin(), datagram.end()), from, isData});
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return items.size();
    }
};

// A plain socket playing the remote side.
class Peer {
public:
    explicit Peer(int family) : fd_(::socket(family, SOCK_DGRAM, 0)), family_(family) {}
    ~Peer() { ::close(fd_); }

    void sendTo(std::uint16_t port, const Bytes& bytes) {
        if (family_ == AF_INET) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        } else {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            to.sin6_addr = in6addr_loopback;
            ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        }
    }

    // Binds a dual-stack socket to `port`, as another program holding it would.
    bool hold(std::uint16_t port) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        return ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    std::uint16_t localPort() const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return family_ == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }

private:
    int fd_;
    int family_;
};

class UDPSocketPairTest : public testing::Test {
protected:
    // Opens a pair on some free pair of ports (never assuming a given port is free).
    std::unique_ptr<UDPSocketPair> openSomewhere(Inbox& inbox) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto port = static_cast<std::uint16_t>(20000 + random() % 30000);
            std::unique_ptr<UDPSocketPair> pair;
            queue.sync([&] {
                auto opened = UDPSocketPair::open(port, queue, inbox.handler());
                if (auto* made = std::get_if<std::unique_ptr<UDPSocketPair>>(&opened)) {
                    pair = std::move(*made);
                }
            });
            if (pair) {
                return pair;
            }
        }
        ADD_FAILURE() << "no free pair of ports found";
        return nullptr;
    }

    UDPSocketPair::Opened openOn(std::uint16_t port, Inbox& inbox) {
        UDPSocketPair::Opened opened;
        queue.sync([&] { opened = UDPSocketPair::open(port, queue, inbox.handler()); });
        return opened;
    }

    void closeOnQueue(std::unique_ptr<UDPSocketPair>& pair) {
        queue.sync([&] { pair.reset(); });
    }

    SerialQueue queue{"test"};
};

TEST_F(UDPSocketPairTest, RefusesPortsWithoutADataPort) {
    Inbox inbox;
    for (std::uint16_t port : {std::uint16_t{0}, std::uint16_t{65535}}) {
        const auto opened = openOn(port, inbox);
        ASSERT_TRUE(std::holds_alternative<UDPSocketPair::Failure>(opened));
        EXPECT_EQ(std::get<UDPSocketPair::Failure>(opened),
                  UDPSocketPair::Failure::system("Port " + std::to_string(port) + " isn't valid."));
    }
    EXPECT_EQ(UDPSocketPair::Failure::system("x").description(), "system(\"x\")");
    EXPECT_EQ(UDPSocketPair::Failure::portInUse(5005).description(), "portInUse(5005)");
}

TEST_F(UDPSocketPairTest, HighestUsablePortBindsItAndTheLastPort) {
    Inbox inbox;
    auto opened = openOn(65534, inbox);
    if (auto* failure = std::get_if<UDPSocketPair::Failure>(&opened)) {
        // Skip only when another program really holds the port the pair reported; any other
        // failure is the pair's own fault.
        const bool heldElsewhere = failure->kind == UDPSocketPair::Failure::Kind::portInUse &&
                                   !Peer(AF_INET6).hold(failure->port);
        if (heldElsewhere) {
            GTEST_SKIP() << "another program holds port " << failure->port;
        }
        FAIL() << "no other program holds the port, yet opening 65534 failed: "
               << failure->description();
    }
    auto& pair = std::get<std::unique_ptr<UDPSocketPair>>(opened);
    EXPECT_EQ(pair->port(), 65534);
    Peer other(AF_INET6);
    EXPECT_FALSE(other.hold(65535)) << "the data port is held by the pair";
    closeOnQueue(pair);
}

TEST_F(UDPSocketPairTest, TakenDataPortFailsAndFreesTheControlPort) {
    Inbox inbox;
    auto pair = openSomewhere(inbox);
    ASSERT_TRUE(pair);
    const std::uint16_t port = pair->port();
    closeOnQueue(pair);
    Peer holder(AF_INET6);
    ASSERT_TRUE(holder.hold(static_cast<std::uint16_t>(port + 1)));
    const auto opened = openOn(port, inbox);
    ASSERT_TRUE(std::holds_alternative<UDPSocketPair::Failure>(opened));
    EXPECT_EQ(std::get<UDPSocketPair::Failure>(opened),
              UDPSocketPair::Failure::portInUse(static_cast<std::uint16_t>(port + 1)));
    Peer control(AF_INET6);
    EXPECT_TRUE(control.hold(port)) << "the control port was released again";
}

TEST_F(UDPSocketPairTest, TakenControlPortIsInUse) {
    Inbox inbox;
    auto pair = openSomewhere(inbox);
    ASSERT_TRUE(pair);
    const auto opened = openOn(pair->port(), inbox);
    EXPECT_EQ(std::get<UDPSocketPair::Failure>(opened),
              UDPSocketPair::Failure::portInUse(pair->port()));
    closeOnQueue(pair);
}

TEST_F(UDPSocketPairTest, DeliversFromIPv4AndIPv6SendersWithThePort) {
    Inbox inbox;
    auto pair = openSomewhere(inbox);
    ASSERT_TRUE(pair);
    Peer ipv4(AF_INET);
    Peer ipv6(AF_INET6);
    ipv4.sendTo(pair->port(), {1, 2, 3});
    ASSERT_TRUE(eventually([&] { return inbox.size() == 1; }));
    ipv6.sendTo(static_cast<std::uint16_t>(pair->port() + 1), {4, 5});
    ASSERT_TRUE(eventually([&] { return inbox.size() == 2; }));
    const auto& first = inbox.items[0];
    EXPECT_EQ(first.bytes, (Bytes{1, 2, 3}));
    EXPECT_FALSE(first.isData);
    EXPECT_TRUE(first.from.isIPv4());
    EXPECT_EQ(first.from.description(), "127.0.0.1:" + std::to_string(ipv4.localPort()));
    const auto& second = inbox.items[1];
    EXPECT_TRUE(second.isData);
    EXPECT_FALSE(second.from.isIPv4());
    EXPECT_EQ(second.from.description(), "[::1]:" + std::to_string(ipv6.localPort()));
    closeOnQueue(pair);
}

TEST_F(UDPSocketPairTest, DatagramsQueuedTogetherArriveInOrder) {
    Inbox inbox;
    auto pair = openSomewhere(inbox);
    ASSERT_TRUE(pair);
    Peer sender(AF_INET);
    // Hold the queue while the datagrams pile up, so one readiness event finds them all.
    std::promise<void> release;
    queue.post([future = release.get_future().share()] { future.wait(); });
    for (std::uint8_t i = 0; i < 50; ++i) {
        sender.sendTo(pair->port(), Bytes(1 + i, i));
    }
    release.set_value();
    ASSERT_TRUE(eventually([&] { return inbox.size() == 50; }));
    for (std::uint8_t i = 0; i < 50; ++i) {
        EXPECT_EQ(inbox.items[i].bytes, Bytes(1 + i, i));
    }
    closeOnQueue(pair);
}

TEST_F(UDPSocketPairTest, SendsFromTheChosenSocket) {
    Inbox a;
    Inbox b;
    auto first = openSomewhere(a);
    auto second = openSomewhere(b);
    ASSERT_TRUE(first && second);
    const auto target = *SocketAddress::fromIP("::1", second->port());
    queue.sync([&] {
        EXPECT_EQ(first->send(Bytes{7}, target, false), SendResult::sent);
        EXPECT_EQ(first->send(Bytes{8}, target.withPort(second->port() + 1), true),
                  SendResult::sent);
    });
    ASSERT_TRUE(eventually([&] { return b.size() == 2; }));
    for (const auto& item : b.items) {
        EXPECT_EQ(item.from.port(), item.isData ? first->port() + 1 : first->port());
    }
    closeOnQueue(first);
    closeOnQueue(second);
}

// The system refuses a broadcast from a socket not allowed to broadcast (EACCES) at once.
TEST_F(UDPSocketPairTest, ADatagramTheSystemRefusesIsSaidFailed) {
    Inbox inbox;
    auto pair = openSomewhere(inbox);
    ASSERT_TRUE(pair);
    queue.sync([&] {
        EXPECT_EQ(pair->send(Bytes{1}, *SocketAddress::fromIP("255.255.255.255", 5004), true),
                  SendResult::failed);
    });
    closeOnQueue(pair);
}

TEST_F(UDPSocketPairTest, SendAfterCloseDoesNothingAndCloseIsIdempotent) {
    Inbox inbox;
    auto pair = openSomewhere(inbox);
    ASSERT_TRUE(pair);
    const std::uint16_t port = pair->port();
    queue.sync([&] {
        pair->close();
        pair->close();
        EXPECT_FALSE(pair->isOpen());
        EXPECT_EQ(pair->send(Bytes{1}, *SocketAddress::fromIP("127.0.0.1", port), false),
                  SendResult::failed);
    });
    Peer again(AF_INET6);
    EXPECT_TRUE(again.hold(port)) << "the port is free after close";
    closeOnQueue(pair);
}

} // namespace
} // namespace velloway
