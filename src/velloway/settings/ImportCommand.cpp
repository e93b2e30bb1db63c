#include "settings/ImportCommand.h"

#include "hosting/SessionManager.h"
#include "support/LinuxWording.h"
#include "ui/Alerts.h"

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
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    if (read.empty()) {
        Alerts::inform(QStringLiteral("No sessions found"), text(LinuxWording::importNothingFound));
    } else if (added == 0) {
        Alerts::inform(QStringLiteral("Already imported"), text(LinuxWording::importAlreadyHere));
    } else {
        Alerts::inform(added == 1 ? QStringLiteral("Imported 1 session")
                                  : QStringLiteral("Imported %1 sessions").arg(added),
                       text(LinuxWording::importTurnOffFirst));
    }
    return added;
}

bool canImportFrom(const MIDISetupSource& source) {
    return !AudioMIDISetupImport::sessions(source).empty();
}

} // namespace velloway
