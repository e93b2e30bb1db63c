#include "tray/DBusMenuExporter.h"

#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusMessage>
#include <QGuiApplication>

namespace velloway {

namespace {

constexpr int menuImageSize = 16;

QByteArray png(const QIcon& icon) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(menuImageSize, menuImageSize).save(&buffer, "PNG");
    return bytes;
}

// A shortcut as dbusmenu spells it: one list per key press, the modifiers ("Control", "Alt",
// "Shift", "Super") before the key.
QList<QStringList> dbusShortcut(const QKeySequence& sequence) {
    QList<QStringList> presses;
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination combination = sequence[static_cast<uint>(i)];
        QStringList press;
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        const std::pair<Qt::KeyboardModifier, const char*> names[] = {
            {Qt::ControlModifier, "Control"},
            {Qt::AltModifier, "Alt"},
            {Qt::ShiftModifier, "Shift"},
            {Qt::MetaModifier, "Super"}};
        for (const auto& [modifier, name] : names) {
            if (modifiers.testFlag(modifier)) {
                press.append(QLatin1String(name));
            }
        }
        press.append(QKeySequence(combination.key()).toString(QKeySequence::PortableText));
        presses.append(press);
    }
    return presses;
}

} // namespace

DBusMenuExporter::DBusMenuExporter(QMenu& menu, QObject* parent) : QObject(parent), menu_(menu) {
    registerDBusTrayTypes();
    announcement_.setSingleShot(true);
    announcement_.setInterval(0);
    connect(&announcement_, &QTimer::timeout, this, &DBusMenuExporter::announce);
    menu_.installEventFilter(this);
}

bool DBusMenuExporter::exportOn(QDBusConnection bus, const QString& path) {
    return bus.registerObject(path, this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                  QDBusConnection::ExportAllProperties);
}

QString DBusMenuExporter::textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
}

QString DBusMenuExporter::label(const QString& actionText) {
    QString result;
    for (qsizetype i = 0; i < actionText.size(); ++i) {
        const QChar character = actionText[i];
        if (character == QLatin1Char('&') && i + 1 < actionText.size()) {
            ++i;
            result += actionText[i] == QLatin1Char('&') ? QStringLiteral("&")
                                                        : QStringLiteral("_") + actionText[i];
        } else if (character == QLatin1Char('_')) {
            result += QStringLiteral("__");
        } else {
            result += character;
        }
    }
    return result;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayout& layout) {
    layout = {};
    if (parentId != 0) {
        QAction* action = actionOf(parentId);
        if (action == nullptr) {
            refuse(parentId);
            return revision_;
        }
        layout.id = parentId;
        layout.properties = only(properties(*action), propertyNames);
        return revision_;
    }
    layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    if (recursionDepth != 0) {
        for (QAction* action : menu_.actions()) {
            layout.children.append(
                DBusMenuLayout{idOf(action), only(properties(*action), propertyNames), {}});
        }
    }
    return revision_;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                                const QStringList& propertyNames) {
    DBusMenuItemPropertiesList result;
    for (const int id : ids) {
        if (QAction* action = actionOf(id)) {
            result.append(DBusMenuItemProperties{id, only(properties(*action), propertyNames)});
        } else if (id == 0) {
            result.append(DBusMenuItemProperties{0, {}});
        }
    }
    return result;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    QAction* action = actionOf(id);
    if (action == nullptr) {
        refuse(id);
        return QDBusVariant(QVariant(0));
    }
    const QVariant value = properties(*action).value(name);
    if (!value.isValid()) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property ") + name);
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(value);
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    if (id != 0 && actionOf(id) == nullptr) {
        refuse(id);
        return;
    }
    handle(id, eventId);
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
    QList<int> unknown;
    for (const DBusMenuEvent& event : events) {
        if (event.id != 0 && actionOf(event.id) == nullptr) {
            unknown.append(event.id);
        } else {
            handle(event.id, event.name);
        }
    }
    return unknown;
}

bool DBusMenuExporter::AboutToShow(int id) {
    if (id != 0) {
        if (actionOf(id) == nullptr) {
            refuse(id);
        }
        return false;
    }
    emit menu_.aboutToShow();
    return layoutChanged_ || !changed_.isEmpty();
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    QList<int> updatesNeeded;
    for (const int id : ids) {
        if (id != 0 && actionOf(id) == nullptr) {
            idErrors.append(id);
        } else if (id == 0) {
            emit menu_.aboutToShow();
            if (layoutChanged_ || !changed_.isEmpty()) {
                updatesNeeded.append(0);
            }
        }
    }
    return updatesNeeded;
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &menu_) {
        switch (event->type()) {
        case QEvent::ActionAdded:
            layoutChanged_ = true;
            announcement_.start();
            break;
        case QEvent::ActionRemoved:
            for (auto at = actions_.begin(); at != actions_.end();) {
                at = at->second == static_cast<QActionEvent*>(event)->action() ? actions_.erase(at)
                                                                               : std::next(at);
            }
            layoutChanged_ = true;
            announcement_.start();
            break;
        case QEvent::ActionChanged:
            changed_.insert(idOf(static_cast<QActionEvent*>(event)->action()));
            announcement_.start();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

int DBusMenuExporter::idOf(QAction* action) {
    for (const auto& [id, known] : actions_) {
        if (known == action) {
            return id;
        }
    }
    const int id = nextId_++;
    actions_.emplace(id, action);
    return id;
}

QAction* DBusMenuExporter::actionOf(int id) const {
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second.data();
}

QVariantMap DBusMenuExporter::properties(QAction& action) const {
    QVariantMap result{{QStringLiteral("visible"), action.isVisible()}};
    if (action.isSeparator()) {
        result.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return result;
    }
    result.insert(QStringLiteral("label"), label(action.text()));
    result.insert(QStringLiteral("enabled"), action.isEnabled());
    if (action.isCheckable()) {
        const bool exclusive =
            action.actionGroup() != nullptr && action.actionGroup()->isExclusive();
        result.insert(QStringLiteral("toggle-type"),
                      exclusive ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        result.insert(QStringLiteral("toggle-state"), action.isChecked() ? 1 : 0);
    }
    if (!action.shortcut().isEmpty()) {
        result.insert(QStringLiteral("shortcut"),
                      QVariant::fromValue(dbusShortcut(action.shortcut())));
    }
    if (!action.icon().isNull()) {
        result.insert(QStringLiteral("icon-data"), png(action.icon()));
    }
    return result;
}

QVariantMap DBusMenuExporter::only(const QVariantMap& all, const QStringList& names) {
    if (names.isEmpty()) {
        return all;
    }
    QVariantMap chosen;
    for (const QString& name : names) {
        if (all.contains(name)) {
            chosen.insert(name, all.value(name));
        }
    }
    return chosen;
}

void DBusMenuExporter::handle(int id, const QString& eventId) {
    if (id == 0) {
        if (eventId == QLatin1String("opened")) {
            setShownByHost(true);
        } else if (eventId == QLatin1String("closed")) {
            setShownByHost(false);
        }
        return;
    }
    if (eventId == QLatin1String("clicked")) {
        // After the reply: what the action does may open a window or a dialog of its own.
        QAction* action = actionOf(id);
        if (action->isEnabled()) {
            QTimer::singleShot(0, action, &QAction::trigger);
        }
    }
}

void DBusMenuExporter::setShownByHost(bool shown) {
    if (shown == shownByHost_) {
        return;
    }
    shownByHost_ = shown;
    if (shown) {
        emit menu_.aboutToShow();
    } else {
        emit menu_.aboutToHide();
    }
}

void DBusMenuExporter::refuse(int id) {
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu entry %1").arg(id));
}

void DBusMenuExporter::announce() {
    if (layoutChanged_) {
        layoutChanged_ = false;
        changed_.clear();
        emit LayoutUpdated(++revision_, 0);
        return;
    }
    DBusMenuItemPropertiesList updated;
    for (const int id : std::as_const(changed_)) {
        if (QAction* action = actionOf(id)) {
            updated.append(DBusMenuItemProperties{id, properties(*action)});
        }
    }
    changed_.clear();
    if (!updated.isEmpty()) {
        emit ItemsPropertiesUpdated(updated, {});
    }
}

} // namespace velloway
