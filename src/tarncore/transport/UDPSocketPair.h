#pragma once

#include "protocol/RTPTransport.h"
#include "support/Bytes.h"
#include "support/SerialQueue.h"
#include "support/SocketAddress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace velloway {

// The two UDP sockets of one hosted session: the control port and the data port right
// after it. Both are dual-stack IPv6 sockets (IPv4 peers arrive as IPv4-mapped addresses),
// non-blocking, and never share their port with another socket. Every received datagram
// is handed to the handler on the given queue; send and close are called on that queue.
class UDPSocketPair {
public:
    struct Failure {
        // needsPrivilege: a port below 1024 without the right to bind it (EACCES).
        enum class Kind { portInUse, needsPrivilege, system };
        Kind kind = Kind::system;
        std::uint16_t port = 0; // the port whose bind failed (portInUse, needsPrivilege)
        std::string text;       // the system's message (system)

        static Failure portInUse(std::uint16_t port) { return {Kind::portInUse, port, {}}; }
        static Failure needsPrivilege(std::uint16_t port) {
            return {Kind::needsPrivilege, port, {}};
        }
        static Failure system(std::string text) { return {Kind::system, 0, std::move(text)}; }
        // "portInUse(5005)", "needsPrivilege(1000)" or "system(\"<message>\")".
        std::string description() const;
        bool operator==(const Failure&) const = default;
    };

    // The datagram (valid only during the call), its sender, and whether it arrived on
    // the data port.
    using Handler = std::function<void(ByteView datagram, const SocketAddress& from, bool isData)>;
    using Opened = std::variant<std::unique_ptr<UDPSocketPair>, Failure>;

    // Binds `port` and `port + 1` and starts reading. On failure nothing stays open.
    static Opened open(std::uint16_t port, SerialQueue& queue, Handler handler);

    // Whether `port` and `port + 1` could be bound right now, tried exactly as open() binds.
    static bool canBind(std::uint16_t port);

    ~UDPSocketPair();
    UDPSocketPair(const UDPSocketPair&) = delete;
    UDPSocketPair& operator=(const UDPSocketPair&) = delete;

    std::uint16_t port() const { return port_; }
    bool isOpen() const;
    // Sends one datagram from the data socket (`data`) or the control socket, without waiting:
    // a datagram the system cannot take at once is not sent, and the result says why. Sends
    // nothing once closed (failed).
    SendResult send(ByteView datagram, const SocketAddress& to, bool data);
    // Stops reading and releases both sockets; safe to call more than once.
    void close();

private:
    struct Socket;
    UDPSocketPair(std::uint16_t port, std::shared_ptr<Socket> control,
                  std::shared_ptr<Socket> data);

    std::uint16_t port_;
    std::shared_ptr<Socket> control_;
    std::shared_ptr<Socket> data_;
};

} // namespace velloway
