#pragma once

#include "midi/DurableMIDIService.h"
#include "midi/MIDIService.h"
#include "support/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace velloway {

// One session's face to the other programs on the computer: a virtual source that MIDI from
// the network comes out of and a virtual destination whose MIDI goes to the network, both
// named after the session. Releasing the pair removes both endpoints from the system.
class SessionEndpoints {
public:
    // Called once per delivery to the destination with the complete messages it carried, on a
    // thread of the MIDI service: the handler moves them to the engine queue itself.
    using OnSend = std::function<void(const std::vector<Bytes>&)>;

    SessionEndpoints(std::shared_ptr<MIDIService> service, MIDIObjectRef source,
                     MIDIObjectRef destination);
    ~SessionEndpoints();

    SessionEndpoints(const SessionEndpoints&) = delete;
    SessionEndpoints& operator=(const SessionEndpoints&) = delete;

    MIDIObjectRef source() const { return source_; }
    MIDIObjectRef destination() const { return destination_; }
    // The endpoints' unique IDs as the system has them now; 0 when they cannot be read.
    std::int32_t sourceUniqueID() const;
    std::int32_t destinationUniqueID() const;

    // Shows both endpoints to other programs, or hides them.
    void setOnline(bool online);
    void rename(const std::string& name);
    // Emits the messages from the source as one event list.
    void receivedFromNetwork(const std::vector<Bytes>& messages);
    // The messages dropped so far on their way through either endpoint, by reason.
    MIDIDropCounts droppedMessages() const;

private:
    std::int32_t uniqueID(MIDIObjectRef endpoint) const;

    std::shared_ptr<MIDIService> service_;
    MIDIObjectRef source_;
    MIDIObjectRef destination_;
};

// The program's one client of the system MIDI service, which makes the sessions' endpoints.
// On a `DurableMIDIService` the endpoints outlive the MIDI system's server, and `maintain`
// keeps them and their connections there.
class MIDIPorts {
public:
    // How often the owner calls `maintain`, in seconds, and how late a call may come.
    static constexpr double maintenanceInterval = 2;
    static constexpr double maintenanceLeeway = 0.02;

    // Opens the client named `clientName` with `open`; the failure says what was tried.
    static std::variant<std::shared_ptr<MIDIPorts>, MIDIClientFailure>
    create(const std::string& clientName, const MIDIServiceOpener& open);

    MIDIPorts(std::shared_ptr<MIDIService> service, std::string manufacturer);

    // The client name, written as the manufacturer of every endpoint made.
    const std::string& manufacturer() const { return manufacturer_; }

    // Reaches the MIDI system again when it went away and looks after the endpoints'
    // connections (`DurableMIDIService::maintain`); tells how things stand. A service that is
    // not durable always counts as available.
    MIDIAvailability maintain() const;
    MIDIAvailability availability() const;

    // A source and a destination called `name`, asking for the unique IDs given (0: let the
    // system choose); none, and nothing left behind, when either cannot be created.
    std::shared_ptr<SessionEndpoints> makeEndpoints(const std::string& name, std::int32_t sourceID,
                                                    std::int32_t destinationID,
                                                    SessionEndpoints::OnSend onSend) const;

private:
    std::shared_ptr<MIDIService> service_;
    std::shared_ptr<DurableMIDIService> durable_; // the same service, when it is durable
    std::string manufacturer_;
};

} // namespace velloway
