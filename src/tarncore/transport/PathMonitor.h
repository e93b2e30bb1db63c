#pragma once

#include "support/SerialQueue.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velloway {

// What the network looks like: whether any interface other than loopback is up with an
// address, and which ones are.
struct NetworkPath {
    bool satisfied = false;
    std::vector<std::string> interfaces; // in the order the system lists them

    // "satisfied|eth0,wlan0": changes whenever the status or the interface list changes.
    std::string key() const;
    bool operator==(const NetworkPath&) const = default;
};

// One interface address as the system lists it.
struct InterfaceAddress {
    std::string name;
    bool up = false;
    bool loopback = false;
    bool hasIPAddress = false;
};

// The path that a list of interface addresses makes.
NetworkPath pathFrom(const std::vector<InterfaceAddress>& addresses);

// Reports the network path at start and after every change of links or addresses.
class PathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;
    virtual ~PathMonitor() = default;
    virtual void start(Handler onUpdate) = 0;
};

// Watches rtnetlink for link and address changes on the engine queue.
class NetlinkPathMonitor : public PathMonitor {
public:
    explicit NetlinkPathMonitor(SerialQueue& queue);
    ~NetlinkPathMonitor() override;

    void start(Handler onUpdate) override;

    // The path as the system reports it now.
    static NetworkPath currentPath();

private:
    struct Watch;
    SerialQueue& queue_;
    std::shared_ptr<Watch> watch_;
};

} // namespace velloway
