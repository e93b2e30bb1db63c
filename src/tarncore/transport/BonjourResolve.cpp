#include "transport/BonjourResolve.h"

#include "transport/AddressChoice.h"
#include "transport/AvahiConnection.h"
#include "transport/Bonjour.h"

#include <cstring>

namespace velloway {

namespace {

// The socket address of an answer; Avahi gives IPv6 addresses without a scope, so the
// interface the answer came from is the scope.
SocketAddress socketAddress(const AvahiAddress& address, AvahiIfIndex interface,
                            std::uint16_t port) {
    if (address.proto == AVAHI_PROTO_INET) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        ipv4.sin_addr.s_addr = address.data.ipv4.address;
        return *SocketAddress::fromSystem(reinterpret_cast<const sockaddr*>(&ipv4));
    }
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(port);
    std::memcpy(ipv6.sin6_addr.s6_addr, address.data.ipv6.address, sizeof ipv6.sin6_addr.s6_addr);
    ipv6.sin6_scope_id = interface > 0 ? static_cast<std::uint32_t>(interface) : 0;
    return SocketAddress(ipv6);
}

// One resolution on the connection's queue, kept by the connection until it has answered:
// the service's host and port first, then the host's IPv4 and IPv6 addresses side by side.
class Resolution : public AvahiConnection::Request {
public:
    Resolution(AvahiConnection& connection, std::string name, double timeout,
               BonjourResolve::Completion answer)
        : connection_(connection), name_(std::move(name)),
          choice_(connection.queue(), timeout,
                  [this, answer = std::move(answer)](std::optional<SocketAddress> address) {
                      finish(answer, address);
                  }) {}

    void running(AvahiClient* client) override {
        if (started_ || choice_.answered()) {
            return;
        }
        started_ = true;
        service_.reset(avahi_service_resolver_new(
            client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name_.c_str(), Bonjour::serviceType.data(),
            "local", AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS, serviceResolved, this));
        if (!service_) {
            choice_.fail();
        }
    }

    void lost(int) override { choice_.fail(); }

private:
    static void serviceResolved(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol, AvahiResolverEvent event, const char*, const char*,
                                const char*, const char* host, const AvahiAddress*,
                                std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                                void* resolution) {
        auto& self = *static_cast<Resolution*>(resolution);
        if (event == AVAHI_RESOLVER_FOUND && host != nullptr) {
            self.serviceFound(avahi_service_resolver_get_client(resolver), interface, host, port);
        } else {
            self.choice_.fail();
        }
    }

    static void hostResolved(AvahiHostNameResolver*, AvahiIfIndex interface, AvahiProtocol,
                             AvahiResolverEvent event, const char*, const AvahiAddress* address,
                             AvahiLookupResultFlags, void* resolution) {
        auto& self = *static_cast<Resolution*>(resolution);
        // Failures are left to the time-out: the other family may still answer.
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            self.choice_.offer(socketAddress(*address, interface, self.port_));
        }
    }

    // Only the first answer counts; the addresses are looked up on its interface.
    void serviceFound(AvahiClient* client, AvahiIfIndex interface, const char* host,
                      std::uint16_t port) {
        if (ipv4_ || ipv6_) {
            return;
        }
        port_ = port;
        service_.reset();
        ipv4_.reset(resolveHost(client, interface, host, AVAHI_PROTO_INET));
        ipv6_.reset(resolveHost(client, interface, host, AVAHI_PROTO_INET6));
        if (!ipv4_ || !ipv6_) {
            choice_.fail();
        }
    }

    AvahiHostNameResolver* resolveHost(AvahiClient* client, AvahiIfIndex interface,
                                       const char* host, AvahiProtocol family) {
        return avahi_host_name_resolver_new(client, interface, AVAHI_PROTO_UNSPEC, host, family,
                                            AvahiLookupFlags(0), hostResolved, this);
    }

    // The resolution leaves the connection in a later task: it may be inside one of its
    // own callbacks now.
    void finish(const BonjourResolve::Completion& answer, std::optional<SocketAddress> address) {
        service_.reset();
        ipv4_.reset();
        ipv6_.reset();
        answer(address);
        connection_.queue().post([&connection = connection_, this] { connection.remove(*this); });
    }

    AvahiConnection& connection_;
    std::string name_;
    AddressChoice choice_;
    bool started_ = false;
    std::uint16_t port_ = 0;
    AvahiObject<AvahiServiceResolver> service_;
    AvahiObject<AvahiHostNameResolver> ipv4_;
    AvahiObject<AvahiHostNameResolver> ipv6_;
};

} // namespace

void BonjourResolve::start(const std::string& name, SerialQueue& queue, double timeout,
                           Completion completion) {
    auto& connection = AvahiConnection::shared();
    auto answer = [queue = queue.poster(),
                   completion = std::move(completion)](std::optional<SocketAddress> found) {
        queue.post([completion, found] { completion(found); });
    };
    connection.queue().post([&connection, name, timeout, answer = std::move(answer)] {
        connection.add(std::make_shared<Resolution>(connection, name, timeout, answer));
    });
}

} // namespace velloway
