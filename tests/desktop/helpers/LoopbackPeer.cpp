#include "desktop/helpers/LoopbackPeer.h"

#include "helpers/LoopbackSockets.h"

#include <chrono>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velloway::test {

LoopbackPeer::LoopbackPeer(std::string name)
    : control_(boundLoopbackSocket()), data_(boundLoopbackSocket()), name_(std::move(name)),
      // Peers of different names are different parties.
      ssrc_(static_cast<std::uint32_t>(std::hash<std::string>{}(name_)) | 1) {}

LoopbackPeer::~LoopbackPeer() {
    ::close(control_);
    ::close(data_);
}

std::optional<AppleMIDICommand> LoopbackPeer::receive(int socket, int milliseconds) {
    pollfd ready{socket, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) <= 0) {
        return std::nullopt;
    }
    Bytes buffer(65536);
    const auto length = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (length <= 0) {
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(length));
    return AppleMIDICommand::decode(buffer);
}

bool LoopbackPeer::invite(int socket, std::uint16_t port, double limitSeconds) {
    const std::uint32_t token = 0x70C3E4;
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(limitSeconds * 1000));
    while (std::chrono::steady_clock::now() < limit) {
        sendToLoopback(
            socket, port,
            AppleMIDICommand{AppleMIDICommand::Invitation{token, ssrc_, name_}}.encode());
        // Answers may come after other traffic; read for a second before inviting again.
        const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < retry) {
            const auto command = receive(socket, 100);
            if (command && std::holds_alternative<AppleMIDICommand::Accept>(command->command) &&
                std::get<AppleMIDICommand::Accept>(command->command).token == token) {
                return true;
            }
        }
    }
    return false;
}

bool LoopbackPeer::join(std::uint16_t port, double limitSeconds) {
    return invite(control_, port, limitSeconds) &&
           invite(data_, static_cast<std::uint16_t>(port + 1), limitSeconds);
}

bool LoopbackPeer::drainFindingGoodbye(int milliseconds) {
    while (const auto command = receive(control_, milliseconds)) {
        goodbye_ = goodbye_ || std::holds_alternative<AppleMIDICommand::Bye>(command->command);
        milliseconds = 0;
    }
    return goodbye_;
}

bool LoopbackPeer::goodbyeArrived() {
    return drainFindingGoodbye(0);
}

bool LoopbackPeer::waitForGoodbye(double limitSeconds) {
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(limitSeconds * 1000));
    while (!goodbye_ && std::chrono::steady_clock::now() < limit) {
        drainFindingGoodbye(100);
    }
    return goodbye_;
}

} // namespace velloway::test
