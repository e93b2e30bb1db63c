#pragma once

#include "midi/MIDIService.h"
#include "midi/VirtualEndpoints.h"

#include <memory>
#include <string>

namespace velloway {

// Opens the program's MIDI client on the first MIDI system this computer offers: the ALSA
// sequencer when /dev/snd/seq can be opened, otherwise a running JACK server. The failure tells
// what each of them answered.
MIDIClientResult openSystemMIDIService(const std::string& clientName);

// The program's MIDI client on the first MIDI system that answers; none, and one line on
// standard error, when none does: the sessions then run without ports. The application and
// vellowayd both make their client here.
std::shared_ptr<MIDIPorts> openSystemMIDIPorts(const std::string& clientName);

} // namespace velloway
