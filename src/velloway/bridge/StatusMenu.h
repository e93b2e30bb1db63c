#pragma once

#include "config/Config.h"
#include "hosting/Status.h"

#include <QString>
#include <optional>
#include <vector>

// What the tray menu shows, worked out from the published state without any widget, so the
// menu's rules can be tested on their own.
namespace velloway::StatusMenu {

enum class Kind {
    headline,
    midi, // while MIDI is unavailable
    separator,
    caption,
    session,
    settings,
    update,
    openAtLogin,
    about,
    quit
};

struct Item {
    Kind kind = Kind::separator;
    QString title;
    std::optional<StatusColor> dot; // a status dot as the item's image
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    QString toolTip;
    std::optional<UUID> session; // the session a session item switches
    QString shortcut;            // as QKeySequence text
    bool downloadImage = false;

    bool operator==(const Item&) const = default;
};

struct State {
    QString headline;
    StatusColor overall = StatusColor::red;
    std::vector<SessionConfig> sessions; // in configuration order
    std::vector<SessionStatus> statuses;
    std::optional<QString> midiProblem;      // why MIDI is unavailable, while it is
    std::optional<QString> availableVersion; // a newer release the updater found
    bool opensAtLogin = false;
};

std::vector<Item> items(const State& state);

} // namespace velloway::StatusMenu
