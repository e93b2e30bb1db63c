#include "bridge/StatusMenu.h"

#include <algorithm>

namespace velloway::StatusMenu {

namespace {

Item item(Kind kind, QString title = {}) {
    Item made;
    made.kind = kind;
    made.title = std::move(title);
    return made;
}

Item disabled(Item made) {
    made.enabled = false;
    return made;
}

Item withShortcut(Item made, QString shortcut) {
    made.shortcut = std::move(shortcut);
    return made;
}

SessionStatus statusOf(const SessionConfig& session, const std::vector<SessionStatus>& statuses) {
    const auto found = std::ranges::find(statuses, session.id, &SessionStatus::id);
    if (found != statuses.end()) {
        return *found;
    }
    SessionStatus unpublished;
    unpublished.id = session.id;
    unpublished.name = session.name;
    return unpublished;
}

// A session's item: its name and summary (menus show one line per item), checked while on.
Item sessionItem(const SessionConfig& session, const SessionStatus& status) {
    const QString name = QString::fromStdString(session.name);
    const QString quoted = QStringLiteral("\u201C%1\u201D").arg(name);
    Item made = item(Kind::session,
                     name + QStringLiteral(" \u2014 ") + QString::fromStdString(status.summary()));
    made.dot = status.color();
    made.checkable = true;
    made.checked = status.enabled;
    made.toolTip = status.enabled ? QStringLiteral("Click to turn %1 off").arg(quoted)
                                  : QStringLiteral("Click to turn %1 on").arg(quoted);
    made.session = session.id;
    return made;
}

Item updateItem(const std::optional<QString>& availableVersion) {
    if (!availableVersion) {
        return item(Kind::update, QStringLiteral("Check for Updates\u2026"));
    }
    Item made =
        item(Kind::update, QStringLiteral("Install Update %1\u2026").arg(*availableVersion));
    made.downloadImage = true;
    return made;
}

} // namespace

std::vector<Item> items(const State& state) {
    Item headline = disabled(item(Kind::headline, state.headline));
    headline.dot = state.overall;
    std::vector<Item> list{headline};
    if (state.midiProblem) {
        Item midi = disabled(item(Kind::midi, QStringLiteral("MIDI is unavailable")));
        midi.toolTip = *state.midiProblem;
        list.push_back(midi);
    }
    list.insert(list.end(),
                {item(Kind::separator),
                 disabled(item(Kind::caption,
                               state.sessions.empty()
                                   ? QStringLiteral("No sessions yet. Open Settings to add one.")
                                   : QStringLiteral("Sessions (click to turn on or off)")))});
    for (const SessionConfig& session : state.sessions) {
        list.push_back(sessionItem(session, statusOf(session, state.statuses)));
    }
    Item login = item(Kind::openAtLogin, QStringLiteral("Open at Login"));
    login.checkable = true;
    login.checked = state.opensAtLogin;
    list.insert(list.end(), {item(Kind::separator),
                             withShortcut(item(Kind::settings, QStringLiteral("Settings\u2026")),
                                          QStringLiteral("Ctrl+,")),
                             updateItem(state.availableVersion), login, item(Kind::separator),
                             item(Kind::about, QStringLiteral("About Velloway")),
                             withShortcut(item(Kind::quit, QStringLiteral("Quit Velloway")),
                                          QStringLiteral("Ctrl+Q"))});
    return list;
}

} // namespace velloway::StatusMenu
