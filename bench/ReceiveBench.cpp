// Datagrams per second from a loopback sender through the socket pair into the session core,
// next to a bare recvfrom loop on a plain socket measured in the same run.

#include "RatioReporter.h"
#include "protocol/AppleMIDICommand.h"
#include "protocol/RTPMIDI.h"
#include "protocol/RTPSession.h"
#include "support/SerialQueue.h"
#include "transport/UDPSocketPair.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velloway {
namespace {

constexpr int batch = 32;
constexpr std::uint32_t remoteSSRC = 0x1000;

class NoResolver : public PeerResolver {
public:
    void resolve(const PeerTarget&, Completion) override {}
};

Bytes notePacket(std::uint16_t sequence) {
    const std::vector<Bytes> notes = {{0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 100}};
    return RTPMIDI::packet(RTPMIDI::packetize(notes).at(0), sequence, 0, remoteSSRC);
}

// Sends batches to one loopback port and waits until the receiver has counted them all.
class Sender {
public:
    Sender() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Sender() { ::close(fd_); }

    bool sendBatchAndWait(std::uint16_t port, std::atomic<std::int64_t>& received) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::int64_t target = received + batch;
        for (int i = 0; i < batch; ++i) {
            const Bytes packet = notePacket(sequence_++);
            ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (received < target) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
        }
        return true;
    }

private:
    int fd_;
    std::uint16_t sequence_ = 0;
};

std::uint16_t openOnSomePort(SerialQueue& queue, UDPSocketPair::Handler handler,
                             std::unique_ptr<UDPSocketPair>& pair) {
    for (std::uint16_t port = 41000; port < 42000; port += 2) {
        queue.sync([&] {
            auto opened = UDPSocketPair::open(port, queue, handler);
            if (auto* made = std::get_if<std::unique_ptr<UDPSocketPair>>(&opened)) {
                pair = std::move(*made);
            }
        });
        if (pair) {
            return port;
        }
    }
    return 0;
}

void receiveThroughSession(benchmark::State& state) {
    SerialQueue queue("Velloway.engine");
    std::atomic<std::int64_t> received{0};
    std::shared_ptr<RTPSession> session;
    std::unique_ptr<UDPSocketPair> pair;
    queue.sync([&] {
        session = RTPSession::create({.name = "Bench",
                                      .policy = JoinPolicy::anyone,
                                      .peers = {},
                                      .transport = {},
                                      .resolver = std::make_shared<NoResolver>(),
                                      .ssrc = 0x5E55,
                                      .now = uptimeSeconds,
                                      .random = randomNonZero32});
        session->onMIDI = [&](const std::vector<Bytes>&) { ++received; };
        // The sender on 127.0.0.1 joins as a participant first.
        const AppleMIDICommand invitation{AppleMIDICommand::Invitation{1, remoteSSRC, "Sender"}};
        session->handle(invitation.encode(), *SocketAddress::fromIP("127.0.0.1", 6000), false);
        session->handle(invitation.encode(), *SocketAddress::fromIP("127.0.0.1", 6001), true);
    });
    const std::uint16_t port = openOnSomePort(
        queue,
        [&session](ByteView datagram, const SocketAddress& from, bool isData) {
            session->handle(datagram, from, isData);
        },
        pair);
    Sender sender;
    for (auto _ : state) {
        if (!sender.sendBatchAndWait(static_cast<std::uint16_t>(port + 1), received)) {
            state.SkipWithError("datagrams were lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
    queue.sync([&] {
        pair.reset();
        session.reset();
    });
}

void receiveRaw(benchmark::State& state) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    std::atomic<std::int64_t> received{0};
    std::atomic<bool> running{true};
    std::thread receiver([&] {
        std::vector<std::uint8_t> buffer(65536);
        while (running) {
            pollfd watch{fd, POLLIN, 0};
            if (::poll(&watch, 1, 50) <= 0) {
                continue;
            }
            sockaddr_storage source{};
            socklen_t sourceLength = sizeof source;
            while (::recvfrom(fd, buffer.data(), buffer.size(), 0,
                              reinterpret_cast<sockaddr*>(&source), &sourceLength) > 0) {
                ++received;
                sourceLength = sizeof source;
            }
        }
    });
    Sender sender;
    for (auto _ : state) {
        if (!sender.sendBatchAndWait(ntohs(address.sin6_port), received)) {
            state.SkipWithError("datagrams were lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
    running = false;
    receiver.join();
    ::close(fd);
}

BENCHMARK(receiveThroughSession)->UseRealTime();
BENCHMARK(receiveRaw)->UseRealTime();

} // namespace
} // namespace velloway

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    velloway::bench::RatioReporter reporter(
        {"items_per_second",
         "k datagrams/s",
         1e-3,
         "recvfrom loop",
         {{"receive", "receiveThroughSession/real_time", "receiveRaw/real_time"}}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
