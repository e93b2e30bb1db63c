// A JACK server that hangs (SIGSTOP) must not stop the sessions: with the server stopped through
// a session switch and through a reopen of the client, a peer on the network still has its
// invitation accepted and its clock syncs answered, and the published MIDI state says the ports
// wait for the server. Once it goes on, the ports are back on it.

#include "helpers/Hex.h"
#include "helpers/JackPeer.h"
#include "helpers/JackTools.h"
#include "helpers/OwnJackServer.h"
#include "hosting/ManagerWorld.h"
#include "midi/DurableMIDIService.h"
#include "midi/JackMIDIService.h"
#include "protocol/AppleMIDICommand.h"
#include "protocol/RTPMIDI.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

namespace velloway {
namespace {

using test::eventually;
using test::jackListed;
using Clock = std::chrono::steady_clock;

// A network peer written straight on sockets: it invites the session on both ports and sends
// clock syncs, timing the answers.
class NetworkPeer {
public:
    explicit NetworkPeer(std::uint32_t ssrc) : ssrc_(ssrc) {}
    ~NetworkPeer() {
        ::close(control_);
        ::close(data_);
    }
    NetworkPeer(const NetworkPeer&) = delete;
    NetworkPeer& operator=(const NetworkPeer&) = delete;

    // Invites the session listening on `port` and its data port; true once both accepted.
    bool join(std::uint16_t port) {
        port_ = port;
        return invite(control_, port) && invite(data_, static_cast<std::uint16_t>(port + 1));
    }

    // Sends one sync and waits up to `limit` for its answer; how long the answer took.
    std::optional<Clock::duration> sync(std::chrono::milliseconds limit) {
        const auto sent = Clock::now();
        send(data_, static_cast<std::uint16_t>(port_ + 1),
             {AppleMIDICommand::Sync{ssrc_, 0, {1, 0, 0}}});
        const bool answered = awaitCommand(data_, limit, [](const AppleMIDICommand& command) {
            const auto* sync = std::get_if<AppleMIDICommand::Sync>(&command.command);
            return sync != nullptr && sync->count == 1;
        });
        return answered ? std::optional(Clock::now() - sent) : std::nullopt;
    }

    // Sends the messages in one data packet.
    void play(const std::vector<Bytes>& messages) {
        const Bytes list = RTPMIDI::packetize(messages).at(0);
        const Bytes datagram = RTPMIDI::packet(list, ++sequence_, 0, ssrc_);
        sendBytes(data_, static_cast<std::uint16_t>(port_ + 1), datagram);
    }

private:
    static int boundSocket() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }

    static void send(int fd, std::uint16_t port, const AppleMIDICommand& command) {
        sendBytes(fd, port, command.encode());
    }

    static void sendBytes(int fd, std::uint16_t port, const Bytes& datagram) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }

    static bool awaitCommand(int fd, std::chrono::milliseconds limit,
                             const std::function<bool(const AppleMIDICommand&)>& wanted) {
        const auto end = Clock::now() + limit;
        std::array<std::uint8_t, 2048> buffer{};
        while (Clock::now() < end) {
            pollfd watched{fd, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (::poll(&watched, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) {
                continue;
            }
            const ssize_t length = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (length <= 0) {
                continue;
            }
            const auto command =
                AppleMIDICommand::decode(ByteView(buffer.data(), static_cast<std::size_t>(length)));
            if (command && wanted(*command)) {
                return true;
            }
        }
        return false;
    }

    bool invite(int fd, std::uint16_t port) {
        const std::uint32_t token = ++token_;
        send(fd, port, {AppleMIDICommand::Invitation{token, ssrc_, "Peer"}});
        return awaitCommand(
            fd, std::chrono::milliseconds(5000), [token](const AppleMIDICommand& command) {
                const auto* accept = std::get_if<AppleMIDICommand::Accept>(&command.command);
                return accept != nullptr && accept->token == token;
            });
    }

    std::uint32_t ssrc_;
    std::uint32_t token_ = 0x1000;
    std::uint16_t port_ = 0;
    std::uint16_t sequence_ = 100;
    int control_ = boundSocket();
    int data_ = boundSocket();
};

class JackStall : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        service->maintain();
        ASSERT_TRUE(service->settle(std::chrono::seconds(20)));
        ASSERT_TRUE(service->availability().available);
        test::writeSettings(folder.path(), {studio});
        world.ports = std::make_shared<MIDIPorts>(service, "Velloway");
        world.create();
        world.onMain([&] { world.manager->setEnabled(studio.id, true); });
        ASSERT_TRUE(world.waitFor([](const auto& list) { return list[0].running; }));
        ASSERT_TRUE(eventually([] { return jackListed("Velloway:Studio out"); }));
    }

    // A new peer joins the session and sends syncs; every one is answered, the median within
    // 100 ms. Before MIDI server work had a thread of its own, none was while the server hung.
    void expectSessionAnswers(std::uint32_t ssrc) {
        NetworkPeer peer(ssrc);
        ASSERT_TRUE(peer.join(studio.port)) << "the invitation was not accepted";
        std::vector<double> milliseconds;
        for (int i = 0; i < 5; ++i) {
            const auto took = peer.sync(std::chrono::milliseconds(1000));
            ASSERT_TRUE(took) << "sync " << i << " was not answered within 1 s";
            milliseconds.push_back(std::chrono::duration<double, std::milli>(*took).count());
        }
        std::sort(milliseconds.begin(), milliseconds.end());
        std::cout << "sync answers (ms):";
        for (const double value : milliseconds) {
            std::cout << " " << value;
        }
        std::cout << std::endl;
        EXPECT_LE(milliseconds[2], 100);
    }

    bool portsBackOnTheServer() {
        return eventually([&] {
            MIDIAvailability now;
            world.onMain([&] { now = world.manager->midi().get(); });
            return now.available && jackListed("Velloway:Studio out");
        });
    }

    bool midiBecomesUnavailable() {
        return eventually([&] {
            MIDIAvailability now;
            world.onMain([&] { now = world.manager->midi().get(); });
            return !now.available;
        });
    }

    bool midiWaitsForTheServer() {
        return eventually([&] {
            MIDIAvailability now;
            world.onMain([&] { now = world.manager->midi().get(); });
            return !now.available && now.failure.find("waiting for the MIDI server") == 0;
        });
    }

    // The main thread's calls return while the engine works and the server hangs.
    void switchStudio(bool on) {
        const auto before = Clock::now();
        world.onMain([&] { world.manager->setEnabled(studio.id, on); });
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    }

    test::OwnJackServer server{"-stalled"};
    std::shared_ptr<DurableMIDIService> service = std::make_shared<DurableMIDIService>(
        "Velloway", std::vector<MIDIServiceOpener>{JackMIDIService::open},
        DurableMIDIService::ServerWork::onOwnThread);
    test::TemporaryFolder folder;
    SessionConfig studio = test::sessionNamed("Studio");
    test::ManagerWorld world{folder.path()};
};

TEST_F(JackStall, SessionsAnswerWhileTheServerIsStoppedThroughASwitch) {
    server.pause();
    switchStudio(false);
    switchStudio(true);
    ASSERT_TRUE(world.waitFor([](const auto& list) { return list[0].running; }));
    expectSessionAnswers(0x51);
    expectSessionAnswers(0x52);

    server.resume();
    EXPECT_TRUE(portsBackOnTheServer());
}

TEST_F(JackStall, SessionsAnswerWhileANewServerIsStoppedThroughAReopen) {
    server.kill();
    ASSERT_TRUE(midiBecomesUnavailable());
    ASSERT_TRUE(server.startStopped());
    expectSessionAnswers(0x61);
    EXPECT_TRUE(midiWaitsForTheServer());
    expectSessionAnswers(0x62);

    server.resume();
    EXPECT_TRUE(portsBackOnTheServer());
}

// MIDI from the network that waited through the stall is not played as new when the server goes
// on, except what ends a sound: the note-off comes out, the note-on and the clock do not.
TEST_F(JackStall, AfterAStallOnlyWhatEndsASoundIsPlayed) {
    test::JackPeer peer("vw-peer");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(jack_connect(peer.client(), "Velloway:Studio out", peer.inName().c_str()), 0);
    const auto before = peer.cycles();
    ASSERT_TRUE(eventually([&] { return peer.cycles() >= before + 3; }));
    NetworkPeer player(0x71);
    ASSERT_TRUE(player.join(studio.port));
    server.pause();
    player.play({test::hex("903C7F"), test::hex("F8"), test::hex("803C00")});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // longer than the stale limit
    server.resume();
    ASSERT_TRUE(eventually([&] { return peer.receivedCount() >= 1; }));
    const auto settled = peer.cycles();
    ASSERT_TRUE(eventually([&] { return peer.cycles() >= settled + 5; }));
    std::vector<std::string> heard;
    for (const auto& timed : peer.received()) {
        heard.push_back(test::toHex(timed.message));
    }
    EXPECT_EQ(heard, std::vector<std::string>{"80 3C 00"});
}

} // namespace
} // namespace velloway
