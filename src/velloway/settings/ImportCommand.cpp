#include "settings/ImportCommand.h"

#include "hosting/SessionManager.h"
#include "settings/Alerts.h"

#include <algorithm>

namespace velloway {

int importFromAudioMIDISetup(SessionManager& manager, const MIDISetupSource& source) {
    const auto read = AudioMIDISetupImport::sessions(source);
    const auto configured = manager.config().get().sessions;
    int added = 0;
    for (const SessionConfig& session : read) {
        const bool present = std::ranges::any_of(configured, [&session](const SessionConfig& c) {
            return c.name == session.name && c.port == session.port;
        });
        if (!present) {
            manager.addSession(session);
            ++added;
        }
    }
    const QString turnOffFirst = QStringLiteral(
        "They're off for now. First turn off the same sessions in Audio MIDI Setup (Window \u2192 "
        "Show MIDI Studio \u2192 Network icon, then uncheck each session in My Sessions). Two "
        "programs can't use the same port. Then turn these on here.");
    if (read.empty()) {
        Alerts::inform(QStringLiteral("No sessions found"),
                       QStringLiteral("Audio MIDI Setup doesn't have any network MIDI sessions on "
                                      "this computer."));
    } else if (added == 0) {
        Alerts::inform(QStringLiteral("Already imported"),
                       QStringLiteral("The sessions from Audio MIDI Setup are already here."));
    } else {
        Alerts::inform(added == 1 ? QStringLiteral("Imported 1 session")
                                  : QStringLiteral("Imported %1 sessions").arg(added),
                       turnOffFirst);
    }
    return added;
}

bool canImportFrom(const MIDISetupSource& source) {
    return !AudioMIDISetupImport::sessions(source).empty();
}

} // namespace velloway
