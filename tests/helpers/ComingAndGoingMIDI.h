#pragma once

#include "midi/DurableMIDIService.h"
#include "midi/LocalMIDIService.h"
#include "midi/VirtualEndpoints.h"

#include <functional>
#include <memory>
#include <mutex>

namespace velloway::test {

// An in-process MIDI server that the test stops and starts again under a running program, and
// the program's durable client on it; while it is away, opening a client fails with "no server
// is running".
class ComingAndGoingMIDI {
public:
    ComingAndGoingMIDI() {
        setRunning(true);
        service->maintain();
    }
    void setRunning(bool running) {
        const std::scoped_lock lock(server_->mutex);
        if (server_->running && !running) {
            server_->running->goAway();
        }
        server_->running = running ? std::make_shared<LocalMIDIService>() : nullptr;
    }
    // The server while it runs, as the computer's programs see it.
    std::shared_ptr<LocalMIDIService> running() const {
        const std::scoped_lock lock(server_->mutex);
        return server_->running;
    }
    // What the program opens its ports with.
    std::function<std::shared_ptr<MIDIPorts>()> openPorts() const {
        return [service = service] { return std::make_shared<MIDIPorts>(service, "Velloway"); };
    }

private:
    struct Server {
        std::mutex mutex;
        std::shared_ptr<LocalMIDIService> running; // none while it is away
    };
    const std::shared_ptr<Server> server_ = std::make_shared<Server>();

public:
    const std::shared_ptr<DurableMIDIService> service = std::make_shared<DurableMIDIService>(
        "Velloway", [server = server_](const std::string&) -> MIDIClientResult {
            const std::scoped_lock lock(server->mutex);
            if (!server->running) {
                return MIDIClientFailure{"no server is running"};
            }
            return std::static_pointer_cast<MIDIService>(server->running);
        });
};

} // namespace velloway::test
