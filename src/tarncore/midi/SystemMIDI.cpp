#include "midi/SystemMIDI.h"

#include "midi/ALSAMIDIService.h"
#include "midi/JackMIDIService.h"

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

} // namespace velloway
