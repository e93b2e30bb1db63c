#include "transport/UDPSocketPair.h"

#include "support/WhileAlive.h"

#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velloway {

namespace {

constexpr std::size_t receiveBufferBytes = 65536;

// A bound socket descriptor, or the failure of binding it.
std::variant<int, UDPSocketPair::Failure> bindSocket(std::uint16_t port) {
    // Close-on-exec: a program this one starts (the relaunch after an update) must not inherit
    // and hold the session's ports.
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return UDPSocketPair::Failure::system(std::strerror(errno));
    }
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE) {
            return UDPSocketPair::Failure::portInUse(port);
        }
        if (error == EACCES) {
            return UDPSocketPair::Failure::needsPrivilege(port);
        }
        return UDPSocketPair::Failure::system(std::strerror(error));
    }
    return fd;
}

struct BoundPair {
    int control;
    int data;
};

// The control socket on `port` and the data socket on the next one, or the failure of the
// first that could not be bound (the other is closed again then).
std::variant<BoundPair, UDPSocketPair::Failure> bindPair(std::uint16_t port) {
    auto control = bindSocket(port);
    if (auto* failure = std::get_if<UDPSocketPair::Failure>(&control)) {
        return *failure;
    }
    auto data = bindSocket(static_cast<std::uint16_t>(port + 1));
    if (auto* failure = std::get_if<UDPSocketPair::Failure>(&data)) {
        ::close(std::get<int>(control));
        return *failure;
    }
    return BoundPair{std::get<int>(control), std::get<int>(data)};
}

} // namespace

// One socket with its readiness watch on the queue. Reading stops when it is closed; a
// readiness callback still queued then finds it closed and does nothing.
struct UDPSocketPair::Socket : std::enable_shared_from_this<Socket> {
    Socket(asio::io_context& context, int fd, bool dataPort, Handler datagramHandler)
        : descriptor(context, fd), isData(dataPort), handler(std::move(datagramHandler)),
          buffer(std::make_unique_for_overwrite<ReceiveBuffer>()) {}

    void watch() {
        descriptor.async_wait(
            asio::posix::stream_descriptor::wait_read,
            whileAlive(weak_from_this(), [](auto& self, const std::error_code& error) {
                if (!error && self.descriptor.is_open()) {
                    self.drain();
                }
            }));
    }

    // Delivers every queued datagram, then waits for more.
    void drain() {
        while (descriptor.is_open()) {
            sockaddr_storage source{};
            socklen_t sourceLength = sizeof source;
            const ssize_t received =
                ::recvfrom(descriptor.native_handle(), buffer->data(), buffer->size(), 0,
                           reinterpret_cast<sockaddr*>(&source), &sourceLength);
            if (received < 1) {
                break;
            }
            const auto from = SocketAddress::fromSystem(reinterpret_cast<const sockaddr*>(&source));
            if (from) {
                handler(ByteView(buffer->data(), static_cast<std::size_t>(received)), *from,
                        isData);
            }
        }
        if (descriptor.is_open()) {
            watch();
        }
    }

    // Never waits: a datagram the system cannot take now is not sent.
    SendResult send(ByteView datagram, const SocketAddress& to) {
        if (!descriptor.is_open()) {
            return SendResult::failed;
        }
        if (::sendto(descriptor.native_handle(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&to.storage()), sizeof(sockaddr_in6)) >= 0) {
            return SendResult::sent;
        }
        switch (errno) {
        case EAGAIN: // also EWOULDBLOCK on Linux
            return SendResult::queueFull;
        case ENOBUFS:
            return SendResult::noBuffers;
        default:
            return SendResult::failed;
        }
    }

    void close() {
        std::error_code ignored;
        descriptor.close(ignored);
    }

    // Room for the largest datagram, allocated once: a datagram arrives in it without the
    // cost of a fresh, zeroed 64 KiB on every wake-up.
    using ReceiveBuffer = std::array<std::uint8_t, receiveBufferBytes>;

    asio::posix::stream_descriptor descriptor;
    const bool isData;
    Handler handler;
    const std::unique_ptr<ReceiveBuffer> buffer;
};

std::string UDPSocketPair::Failure::description() const {
    switch (kind) {
    case Kind::portInUse:
        return "portInUse(" + std::to_string(port) + ")";
    case Kind::needsPrivilege:
        return "needsPrivilege(" + std::to_string(port) + ")";
    case Kind::system:
        break;
    }
    return "system(\"" + text + "\")";
}

UDPSocketPair::Opened UDPSocketPair::open(std::uint16_t port, SerialQueue& queue, Handler handler) {
    if (port == 0 || port == 65535) {
        return Failure::system("Port " + std::to_string(port) + " isn't valid.");
    }
    const auto bound = bindPair(port);
    if (const auto* failure = std::get_if<UDPSocketPair::Failure>(&bound)) {
        return *failure;
    }
    const auto [control, data] = std::get<BoundPair>(bound);
    auto controlSocket = std::make_shared<Socket>(queue.context(), control, false, handler);
    auto dataSocket = std::make_shared<Socket>(queue.context(), data, true, handler);
    controlSocket->watch();
    dataSocket->watch();
    return std::unique_ptr<UDPSocketPair>(
        new UDPSocketPair(port, std::move(controlSocket), std::move(dataSocket)));
}

bool UDPSocketPair::canBind(std::uint16_t port) {
    const auto bound = bindPair(port);
    if (const auto* pair = std::get_if<BoundPair>(&bound)) {
        ::close(pair->control);
        ::close(pair->data);
        return true;
    }
    return false;
}

UDPSocketPair::UDPSocketPair(std::uint16_t port, std::shared_ptr<Socket> control,
                             std::shared_ptr<Socket> data)
    : port_(port), control_(std::move(control)), data_(std::move(data)) {}

UDPSocketPair::~UDPSocketPair() {
    close();
}

bool UDPSocketPair::isOpen() const {
    return control_ != nullptr;
}

SendResult UDPSocketPair::send(ByteView datagram, const SocketAddress& to, bool data) {
    if (!isOpen()) {
        return SendResult::failed;
    }
    return (data ? data_ : control_)->send(datagram, to);
}

void UDPSocketPair::close() {
    if (!isOpen()) {
        return;
    }
    control_->close();
    data_->close();
    control_.reset();
    data_.reset();
}

} // namespace velloway
