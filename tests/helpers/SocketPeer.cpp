#include "helpers/SocketPeer.h"

#include "helpers/LoopbackSockets.h"
#include "protocol/RTPMIDI.h"

#include <algorithm>
#include <array>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velloway::test {

SocketPeer::SocketPeer(std::uint32_t ssrc)
    : ssrc_(ssrc), control_(boundLoopbackSocket()), data_(boundLoopbackSocket()) {}

SocketPeer::~SocketPeer() {
    ::close(control_);
    ::close(data_);
}

bool SocketPeer::join(std::uint16_t port) {
    port_ = port;
    return invite(control_, port) && invite(data_, static_cast<std::uint16_t>(port + 1));
}

void SocketPeer::leave() {
    send(control_, port_, {AppleMIDICommand::Bye{token_, ssrc_}});
}

std::optional<SocketPeer::Clock::duration> SocketPeer::sync(std::chrono::milliseconds limit) {
    const auto sent = Clock::now();
    send(data_, static_cast<std::uint16_t>(port_ + 1),
         {AppleMIDICommand::Sync{ssrc_, 0, {1, 0, 0}}});
    const bool answered = awaitCommand(data_, limit, [](const AppleMIDICommand& command) {
        const auto* sync = std::get_if<AppleMIDICommand::Sync>(&command.command);
        return sync != nullptr && sync->count == 1;
    });
    return answered ? std::optional(Clock::now() - sent) : std::nullopt;
}

void SocketPeer::play(const std::vector<Bytes>& messages) {
    const Bytes list = RTPMIDI::packetize(messages).at(0);
    const Bytes datagram = RTPMIDI::packet(list, ++sequence_, 0, ssrc_);
    sendToLoopback(data_, static_cast<std::uint16_t>(port_ + 1), datagram);
}

void SocketPeer::send(int fd, std::uint16_t port, const AppleMIDICommand& command) {
    sendToLoopback(fd, port, command.encode());
}

bool SocketPeer::awaitCommand(int fd, std::chrono::milliseconds limit,
                              const std::function<bool(const AppleMIDICommand&)>& wanted) {
    const auto end = Clock::now() + limit;
    std::array<std::uint8_t, 2048> buffer{};
    while (Clock::now() < end) {
        pollfd watched{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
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

bool SocketPeer::invite(int fd, std::uint16_t port) {
    const std::uint32_t token = ++token_;
    send(fd, port, {AppleMIDICommand::Invitation{token, ssrc_, "Peer"}});
    return awaitCommand(
        fd, std::chrono::milliseconds(5000), [token](const AppleMIDICommand& command) {
            const auto* accept = std::get_if<AppleMIDICommand::Accept>(&command.command);
            return accept != nullptr && accept->token == token;
        });
}

} // namespace velloway::test
