#pragma once

#include "config/AudioMIDISetupImport.h"

namespace velloway {

class SessionManager;

// Copies the sessions of the system's network MIDI setup that are not configured yet (same
// name and port) into the configuration, switched off, and tells the user the result in an
// alert. Answers how many sessions were added.
int importFromAudioMIDISetup(SessionManager& manager, const MIDISetupSource& source);

// Whether the system setup holds any session, so that offering the import makes sense.
bool canImportFrom(const MIDISetupSource& source);

} // namespace velloway
