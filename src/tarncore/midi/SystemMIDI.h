#pragma once

#include "midi/MIDIService.h"
#include "midi/VirtualEndpoints.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velloway {

// Which MIDI system the program's client goes to. Automatically, a JACK server that answers
// (JACK's own or PipeWire's) comes first, since a user who runs one patches there; otherwise
// the ALSA sequencer, which every desktop has.
enum class MIDISystemChoice { automatic, jack, alsa };

// The environment variable that chooses the MIDI system for the application and vellowayd
// alike; a command-line option, where there is one, wins over it.
inline constexpr const char* midiSystemVariable = "VELLOWAY_MIDI";

// "auto", "jack" or "alsa", as the option and the environment variable spell them.
std::optional<MIDISystemChoice> midiSystemChoiceNamed(std::string_view name);

// Opens the program's MIDI client on the chosen system, or automatically on the first that
// answers. The failure tells what each system tried answered.
MIDIClientResult openSystemMIDIService(const std::string& clientName, MIDISystemChoice choice);

// The program's MIDI client on the system `choice` names, or else the one the environment
// variable names, or else the first that answers. It outlasts the system's server: when none
// answers yet, one line on standard error says why, and the client's `maintain` keeps trying.
// The application and vellowayd both make their client here.
std::shared_ptr<MIDIPorts>
openSystemMIDIPorts(const std::string& clientName,
                    std::optional<MIDISystemChoice> choice = std::nullopt);

} // namespace velloway
