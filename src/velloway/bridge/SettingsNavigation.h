#pragma once

#include "config/Config.h"

#include <QObject>
#include <optional>

namespace velloway {

// What the settings window's sidebar can select: a session by its id, or the general pane.
struct SidebarItem {
    enum class Kind { session, general };

    Kind kind = Kind::general;
    UUID id{}; // the session's id; nil for general

    static SidebarItem session(const UUID& id) { return {Kind::session, id}; }
    static SidebarItem general() { return {}; }

    bool operator==(const SidebarItem&) const = default;
};

// The settings window's selection and the rules that move it by themselves. It outlives the
// window, so reopening the window shows the last selection.
class SettingsNavigation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<SidebarItem>& selection() const { return selection_; }
    void select(const std::optional<SidebarItem>& item);

    // The configured session the selection names; none when it names general, nothing, or a
    // session that no longer exists.
    std::optional<SessionConfig> selectedSession(const AppConfig& config) const;

    // The window came on screen: an empty selection takes the first session, if any.
    void cameOnScreen(const AppConfig& config);
    // After a deletion or an import: the first session, or general when there is none.
    void selectFirstSessionOrGeneral(const AppConfig& config);

signals:
    void selectionChanged();

private:
    std::optional<SidebarItem> selection_;
};

} // namespace velloway
