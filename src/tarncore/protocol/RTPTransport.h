#pragma once

#include "support/Bytes.h"
#include "support/SocketAddress.h"

namespace velloway {

// Where a session core's datagrams go: sent from the session's data socket when `data`
// is true, else from its control socket. Nothing is reported back.
class RTPTransport {
public:
    virtual ~RTPTransport() = default;
    virtual void send(ByteView datagram, const SocketAddress& to, bool data) = 0;
};

} // namespace velloway
