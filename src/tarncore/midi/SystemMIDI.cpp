#include "midi/SystemMIDI.h"

#include "midi/ALSAMIDIService.h"
#include "midi/JackMIDIService.h"
#include "support/LinuxWording.h"

#include <iostream>

namespace velloway {

MIDIClientResult openSystemMIDIService(const std::string& clientName) {
    auto alsa = ALSAMIDIService::open(clientName);
    if (std::holds_alternative<std::shared_ptr<MIDIService>>(alsa)) {
        return alsa;
    }
    auto jack = JackMIDIService::open(clientName);
    if (std::holds_alternative<std::shared_ptr<MIDIService>>(jack)) {
        return jack;
    }
    return MIDIClientFailure{std::get<MIDIClientFailure>(alsa).text + "; " +
                             std::get<MIDIClientFailure>(jack).text};
}

std::shared_ptr<MIDIPorts> openSystemMIDIPorts(const std::string& clientName) {
    auto created = MIDIPorts::create(clientName, openSystemMIDIService);
    if (const auto* failure = std::get_if<MIDIClientFailure>(&created)) {
        std::cerr << LinuxWording::midiClientFailed << failure->text << std::endl;
        return nullptr;
    }
    return std::get<std::shared_ptr<MIDIPorts>>(created);
}

} // namespace velloway
