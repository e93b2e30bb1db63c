#pragma once

#include "control/ControlCalls.h"
#include "control/ControlState.h"
#include "support/SerialQueue.h"

#include <asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>

namespace velloway {

class SessionManager;

// The bus side of the control: one sd-bus connection to the user's session bus, served on the
// bus queue. Property reads are answered from the last state shown; each call is decoded
// here, its work run on the main thread, and the answer sent when it comes back.
class BusServer : public std::enable_shared_from_this<BusServer> {
public:
    using ManagerWork = std::function<ControlAnswer(SessionManager&)>;
    // Runs work on the main thread with the manager, while it lives.
    using OnMain = std::function<void(std::function<void(SessionManager*)>)>;

    BusServer(SerialQueue& queue, OnMain onMain);
    ~BusServer();
    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    // Connects, serves the objects and takes the well-known name; why not, on failure.
    std::optional<std::string> open();
    // Serves `state` from now on, announcing what changed.
    void show(ControlState state);

private:
    // sd-bus callbacks; `data` is the server.
    static int method(sd_bus_message* call, void* data, sd_bus_error* error);
    static int property(sd_bus* bus, const char* path, const char* interface, const char* name,
                        sd_bus_message* reply, void* data, sd_bus_error* error);
    static int findSession(sd_bus* bus, const char* path, const char* interface, void* data,
                           void** found, sd_bus_error* error);
    static int listSessions(sd_bus* bus, const char* prefix, void* data, char*** nodes,
                            sd_bus_error* error);

    int call(sd_bus_message* call, sd_bus_error* error);
    int sessionCall(sd_bus_message* call, const std::string& member, const UUID& id,
                    sd_bus_error* error);
    int managerProperty(const std::string& name, sd_bus_message* reply);
    int sessionProperty(const ControlSession& session, const std::string& name,
                        sd_bus_message* reply);
    // Keeps the call and answers it once `work` has run on the main thread.
    void answerLater(sd_bus_message* call, ManagerWork work);
    void answerPending(std::uint64_t pending, ManagerWork work);
    void answer(std::uint64_t pending, const ControlAnswer& answer);
    void browse(sd_bus_message* call, double seconds);
    void announce(const ControlState& old);
    // Reads and dispatches whatever the connection holds, then waits for more.
    void pump();
    void waitForInput();

    SerialQueue& queue_;
    OnMain onMain_;
    sd_bus* bus_ = nullptr;
    std::vector<sd_bus_slot*> slots_;
    std::optional<asio::posix::stream_descriptor> input_;
    ControlState state_;
    std::map<std::uint64_t, sd_bus_message*> pending_;
    std::uint64_t nextPending_ = 1;
    int browsers_ = 0;
    std::vector<std::unique_ptr<TimerHandle>> browseTimers_;
};

} // namespace velloway
