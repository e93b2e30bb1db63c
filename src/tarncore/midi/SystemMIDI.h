#pragma once

#include "midi/MIDIService.h"

#include <string>

namespace velloway {

// Opens the program's MIDI client on the first MIDI system this computer offers: the ALSA
// sequencer when /dev/snd/seq can be opened, otherwise a running JACK server. The failure tells
// what each of them answered.
MIDIClientResult openSystemMIDIService(const std::string& clientName);

} // namespace velloway
