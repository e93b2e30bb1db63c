#pragma once

#include "protocol/AppleMIDICommand.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velloway::test {

// A minimal AppleMIDI peer on loopback, played by the test: it invites a session on both of
// its ports and notices the session's goodbye. Enough to tell that a session is up and to see
// the order of what it sends; everything else the session sends is read and dropped.
class LoopbackPeer {
public:
    // `name` is the name its invitations carry.
    explicit LoopbackPeer(std::string name = "Loopback peer");
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // Invites the session whose control port is `port`, then its data port; true when both
    // accepted within the limit.
    bool join(std::uint16_t port, double limitSeconds = 20);
    // True when a goodbye from the session is already waiting, without waiting for one.
    bool goodbyeArrived();
    // Waits for the session's goodbye.
    bool waitForGoodbye(double limitSeconds = 20);

private:
    // The next session command on `socket`, waiting at most `milliseconds`.
    std::optional<AppleMIDICommand> receive(int socket, int milliseconds);
    bool invite(int socket, std::uint16_t port, double limitSeconds);
    bool drainFindingGoodbye(int milliseconds);

    int control_ = -1;
    int data_ = -1;
    std::string name_;
    std::uint32_t ssrc_;
    bool goodbye_ = false;
};

} // namespace velloway::test
