#pragma once

#include "protocol/AppleMIDICommand.h"
#include "support/Bytes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velloway::test {

// A network peer written straight on two loopback UDP sockets of its own: it invites a
// session on both ports, sends clock syncs timing the answers, plays MIDI and says goodbye.
class SocketPeer {
public:
    using Clock = std::chrono::steady_clock;

    explicit SocketPeer(std::uint32_t ssrc);
    ~SocketPeer();
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    // Invites the session listening on `port` and its data port; true once both accepted.
    bool join(std::uint16_t port);
    // Ends the participation with a goodbye to the control port.
    void leave();
    // Sends one sync and waits up to `limit` for its answer; how long the answer took.
    std::optional<Clock::duration> sync(std::chrono::milliseconds limit);
    // Sends the messages in one data packet.
    void play(const std::vector<Bytes>& messages);

private:
    static void send(int fd, std::uint16_t port, const AppleMIDICommand& command);
    static bool awaitCommand(int fd, std::chrono::milliseconds limit,
                             const std::function<bool(const AppleMIDICommand&)>& wanted);
    bool invite(int fd, std::uint16_t port);

    std::uint32_t ssrc_;
    std::uint32_t token_ = 0x1000;
    std::uint16_t port_ = 0;
    std::uint16_t sequence_ = 100;
    int control_;
    int data_;
};

} // namespace velloway::test
