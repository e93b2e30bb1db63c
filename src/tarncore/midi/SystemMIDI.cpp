#include "midi/SystemMIDI.h"

#include "midi/ALSAMIDIService.h"
#include "midi/DurableMIDIService.h"
#include "midi/JackMIDIService.h"
#include "support/LinuxWording.h"

#include <cstdlib>
#include <iostream>
#include <vector>

namespace velloway {

namespace {

// The systems to try for `choice`, in order.
std::vector<MIDIServiceOpener> openersFor(MIDISystemChoice choice) {
    switch (choice) {
    case MIDISystemChoice::jack:
        return {JackMIDIService::open};
    case MIDISystemChoice::alsa:
        return {ALSAMIDIService::open};
    case MIDISystemChoice::automatic:
        break;
    }
    return {JackMIDIService::open, ALSAMIDIService::open};
}

// The choice the environment variable makes; automatic when it is unset, and when it names no
// system, which is said on standard error.
MIDISystemChoice environmentChoice() {
    const char* value = std::getenv(midiSystemVariable);
    if (value == nullptr || *value == '\0') {
        return MIDISystemChoice::automatic;
    }
    if (const auto choice = midiSystemChoiceNamed(value)) {
        return *choice;
    }
    std::cerr << LinuxWording::midiSystemUnknown << midiSystemVariable << "=" << value << std::endl;
    return MIDISystemChoice::automatic;
}

} // namespace

std::optional<MIDISystemChoice> midiSystemChoiceNamed(std::string_view name) {
    if (name == "auto") {
        return MIDISystemChoice::automatic;
    }
    if (name == "jack") {
        return MIDISystemChoice::jack;
    }
    if (name == "alsa") {
        return MIDISystemChoice::alsa;
    }
    return std::nullopt;
}

MIDIClientResult openSystemMIDIService(const std::string& clientName, MIDISystemChoice choice) {
    std::string failures;
    for (const MIDIServiceOpener& open : openersFor(choice)) {
        auto opened = open(clientName);
        if (std::holds_alternative<std::shared_ptr<MIDIService>>(opened)) {
            return opened;
        }
        failures += (failures.empty() ? "" : "; ") + std::get<MIDIClientFailure>(opened).text;
    }
    return MIDIClientFailure{failures};
}

std::shared_ptr<MIDIPorts> openSystemMIDIPorts(const std::string& clientName,
                                               std::optional<MIDISystemChoice> choice) {
    const MIDISystemChoice chosen = choice.value_or(environmentChoice());
    auto service = std::make_shared<DurableMIDIService>(
        clientName, openersFor(chosen), DurableMIDIService::ServerWork::onOwnThread);
    service->maintain();
    // A server that hangs holds the first client for good; the program starts without it.
    service->settle(DurableMIDIService::stuckAfter);
    const MIDIAvailability first = service->availability();
    if (!first.available) {
        std::cerr << LinuxWording::midiClientFailed << first.failure << std::endl;
    }
    return std::make_shared<MIDIPorts>(service, clientName);
}

} // namespace velloway
