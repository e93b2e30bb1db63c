#pragma once

#include "tray/DBusTrayTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <map>

namespace velloway {

// Serves a QMenu over D-Bus as com.canonical.dbusmenu, the menu a StatusNotifierItem host
// shows: every action of the menu with its label, state, check mark, shortcut and image. A host
// opening the menu makes the QMenu emit aboutToShow (its owner rebuilds it there), closing it emits
// aboutToHide, and a click triggers the action. Changes to the actions are announced while the
// menu is shown by the host too. Submenus are not served: the tray's menu has none.
class DBusMenuExporter : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuExporter(QMenu& menu, QObject* parent = nullptr);

    // Serves the menu at `path` on `bus`; false when the path is taken.
    bool exportOn(QDBusConnection bus, const QString& path);

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // An action's label in dbusmenu's notation, where "_" marks the mnemonic: Qt's "&&" is a
    // literal "&", a single "&" marks the mnemonic, and a literal "_" is doubled.
    static QString label(const QString& actionText);

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   velloway::DBusMenuLayout& layout);
    velloway::DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                            const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const velloway::DBusMenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    void ItemsPropertiesUpdated(const velloway::DBusMenuItemPropertiesList& updatedProps,
                                const velloway::DBusMenuRemovedPropertiesList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int idOf(QAction* action);
    QAction* actionOf(int id) const;
    QVariantMap properties(QAction& action) const;
    // Filters `all` to `names`; all when `names` is empty.
    static QVariantMap only(const QVariantMap& all, const QStringList& names);
    void handle(int id, const QString& eventId);
    void announce();
    // Tells the caller that `id` names no entry.
    void refuse(int id);
    void setShownByHost(bool shown);

    QMenu& menu_;
    std::map<int, QPointer<QAction>> actions_;
    int nextId_ = 1;
    uint revision_ = 1;
    bool layoutChanged_ = false;
    bool shownByHost_ = false;
    QSet<int> changed_;
    QTimer announcement_;
};

} // namespace velloway
