#include "transport/PathMonitor.h"

#include "support/WhileAlive.h"

#include <algorithm>
#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velloway {

std::string NetworkPath::key() const {
    std::string text = satisfied ? "satisfied|" : "unsatisfied|";
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        text += (i == 0 ? "" : ",") + interfaces[i];
    }
    return text;
}

NetworkPath pathFrom(const std::vector<InterfaceAddress>& addresses) {
    NetworkPath path;
    for (const InterfaceAddress& address : addresses) {
        if (!address.up || address.loopback || !address.hasIPAddress) {
            continue;
        }
        path.satisfied = true;
        if (std::find(path.interfaces.begin(), path.interfaces.end(), address.name) ==
            path.interfaces.end()) {
            path.interfaces.push_back(address.name);
        }
    }
    return path;
}

NetworkPath NetlinkPathMonitor::currentPath() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const int family = entry->ifa_addr != nullptr ? entry->ifa_addr->sa_family : AF_UNSPEC;
        addresses.push_back({entry->ifa_name, (entry->ifa_flags & IFF_UP) != 0,
                             (entry->ifa_flags & IFF_LOOPBACK) != 0,
                             family == AF_INET || family == AF_INET6});
    }
    ::freeifaddrs(list);
    return pathFrom(addresses);
}

// The netlink socket and its readiness watch; reading stops when the monitor goes.
struct NetlinkPathMonitor::Watch : std::enable_shared_from_this<Watch> {
    Watch(asio::io_context& context, int fd, Handler handler)
        : descriptor(context, fd), onUpdate(std::move(handler)) {}

    void wait() {
        descriptor.async_wait(
            asio::posix::stream_descriptor::wait_read,
            whileAlive(weak_from_this(), [](auto& self, const std::error_code& error) {
                if (!error && self.descriptor.is_open()) {
                    self.drainAndReport();
                }
            }));
    }

    // Any number of messages stand for one change: read them all, then report once.
    void drainAndReport() {
        std::array<char, 16384> buffer{};
        while (::recv(descriptor.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
        }
        onUpdate(currentPath());
        wait();
    }

    asio::posix::stream_descriptor descriptor;
    Handler onUpdate;
};

NetlinkPathMonitor::NetlinkPathMonitor(SerialQueue& queue) : queue_(queue) {}

NetlinkPathMonitor::~NetlinkPathMonitor() {
    if (watch_) {
        std::error_code ignored;
        watch_->descriptor.close(ignored);
    }
}

void NetlinkPathMonitor::start(Handler onUpdate) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd >= 0) {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            watch_ = std::make_shared<Watch>(queue_.context(), fd, onUpdate);
            watch_->wait();
        } else {
            ::close(fd);
        }
    }
    // The first report, as every later one, arrives on the queue.
    queue_.post([onUpdate] { onUpdate(currentPath()); });
}

} // namespace velloway
