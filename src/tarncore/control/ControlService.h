#pragma once

#include "control/ControlState.h"
#include "support/MainQueue.h"
#include "support/Published.h"
#include "support/SerialQueue.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velloway {

class SessionManager;
class BusServer;

// The running program's control on the user's session bus: the manager object and one object
// per session, with methods for every edit the settings window makes and properties that
// follow the manager's published state.
//
// The bus has a thread of its own ("Velloway.bus"): calls are read and answered there, and the
// work they ask for runs on the main thread, which hands the answer back without waiting.
// Neither the main thread nor the engine ever waits for the bus, except while this starts and
// ends.
class ControlService {
public:
    // Says what happened to the bus, once: served, or why not (on the main thread).
    using Report = std::function<void(const std::string&)>;

    // Starts serving `manager`; call on the main thread that `main` runs.
    ControlService(std::shared_ptr<SessionManager> manager, MainQueue& main, Report report);
    // Gives the name up and closes the connection before returning. Main thread.
    ~ControlService();
    ControlService(const ControlService&) = delete;
    ControlService& operator=(const ControlService&) = delete;

private:
    void publish();

    std::weak_ptr<SessionManager> manager_;
    std::vector<Subscription> subscriptions_;
    SerialQueue bus_{"Velloway.bus"};
    std::shared_ptr<BusServer> server_; // used on the bus thread only
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace velloway
