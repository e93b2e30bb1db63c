#pragma once

#include "support/Bytes.h"
#include "support/SocketAddress.h"

namespace velloway {

// What became of a datagram handed to the transport. The transport never waits for room, so
// a datagram it could not send is gone.
enum class SendResult {
    sent,
    queueFull, // the socket's send queue had no room (EAGAIN)
    noBuffers, // the system had no buffer space for it (ENOBUFS)
    failed,    // any other error, or no socket to send from
};

// Where a session core's datagrams go: sent from the session's data socket when `data`
// is true, else from its control socket.
class RTPTransport {
public:
    virtual ~RTPTransport() = default;
    virtual SendResult send(ByteView datagram, const SocketAddress& to, bool data) = 0;
};

} // namespace velloway
