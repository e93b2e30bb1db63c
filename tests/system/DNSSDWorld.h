#pragma once

#include "helpers/BackgroundProcess.h"
#include "support/SerialQueue.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// The private DNS-SD network that scripts/services/dnssd.sh makes for these tests: two
// interfaces joined by a veth pair inside a network namespace, a system bus and an
// avahi-daemon of their own. The tests run inside it, and Avahi's own tools are the peer.
namespace velloway::test::dnssd {

inline const std::vector<std::string> privateInterfaces{"vwdnssd0", "vwdnssd1"};
// The IPv4 address of the second interface, removed to withdraw what is seen there.
inline const std::string secondIPv4 = "10.77.0.2/24";

// One line of `avahi-browse --parsable --resolve`.
struct SeenByAvahi {
    std::string interface;
    std::string protocol; // "IPv4" or "IPv6": the network the answer came over
    std::string name;
    std::string address;
    std::uint16_t port = 0;
};

// Every resolved advertisement of our service type avahi-browse sees now.
std::vector<SeenByAvahi> browseWithAvahi();
// The ones of `name`.
std::vector<SeenByAvahi> seenByAvahi(const std::string& name);

// Publishes a service with avahi-publish and waits until the daemon established it; on
// `host` when given, else on this host.
std::unique_ptr<BackgroundProcess> publishService(const std::string& name, std::uint16_t port,
                                                  const std::string& host = {});
// Publishes an address record of `host` (without the reverse record).
std::unique_ptr<BackgroundProcess> publishAddress(const std::string& host,
                                                  const std::string& address);

// Runs a command of the test service script ("daemon-stop", "daemon-start"); true on success.
bool serviceScript(const std::string& command);
// Runs a shell command; true on success.
bool shell(const std::string& command);

// Whether this process runs inside the private network, where nothing it advertises reaches
// the machine's real interfaces and the avahi-daemon is the world's own.
testing::AssertionResult insidePrivateNetwork();

// The world's avahi-daemon stopped (SIGSTOP) until the object goes: every request to it waits.
class StoppedAvahiDaemon {
public:
    StoppedAvahiDaemon();
    ~StoppedAvahiDaemon();
    StoppedAvahiDaemon(const StoppedAvahiDaemon&) = delete;
    StoppedAvahiDaemon& operator=(const StoppedAvahiDaemon&) = delete;
    bool stopped() const { return stopped_; }

private:
    bool stopped_;
};

// Every test here: fails unless it runs inside the private network (so nothing reaches the
// machine's real interfaces), and gives a queue for the results.
class DNSSDTest : public testing::Test {
protected:
    void SetUp() override;

    SerialQueue queue{"Velloway.engine"};
};

// Values delivered on the test's queue, read through the queue so no lock is needed. Each
// arrival checks it came on that queue.
template <typename Value> class Delivered {
public:
    explicit Delivered(SerialQueue& queue) : queue_(queue) {}

    // On the queue.
    void add(Value value) {
        EXPECT_TRUE(queue_.isCurrent()) << "delivered off the caller's queue";
        values_.push_back(std::move(value));
    }

    std::vector<Value> all() const {
        std::vector<Value> copy;
        queue_.sync([&] { copy = values_; });
        return copy;
    }

    std::size_t count() const { return all().size(); }

private:
    SerialQueue& queue_;
    std::vector<Value> values_;
};

} // namespace velloway::test::dnssd
