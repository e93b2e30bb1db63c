#pragma once

#include <QDBusArgument>
#include <QIcon>
#include <QList>
#include <QString>
#include <QVariantMap>

// The structures that StatusNotifierItem and com.canonical.dbusmenu send over D-Bus, with their
// marshalling. registerDBusTrayTypes() makes them known to Qt D-Bus; call it before exporting
// an object that uses them.
namespace velloway {

// One ARGB32 image, its bytes in network order: (iiay).
struct DBusImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using DBusImageList = QList<DBusImage>;

// A StatusNotifierItem tooltip: (sa(iiay)ss), icon name, images, title and description.
struct DBusToolTip {
    QString iconName;
    DBusImageList images;
    QString title;
    QString description;
};

// One menu entry and its children as GetLayout returns them: (ia{sv}av).
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};

// The properties of one entry, as GetGroupProperties and ItemsPropertiesUpdated carry them:
// (ia{sv}).
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// Names of properties taken off entries: (ias).
struct DBusMenuRemovedProperties {
    int id = 0;
    QStringList names;
};
using DBusMenuRemovedPropertiesList = QList<DBusMenuRemovedProperties>;

// One event of EventGroup: (isvu).
struct DBusMenuEvent {
    int id = 0;
    QString name;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

void registerDBusTrayTypes();

// The icon's images at the sizes trays draw.
DBusImageList dbusImages(const QIcon& icon);

QDBusArgument& operator<<(QDBusArgument& argument, const DBusImage& image);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusImage& image);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& toolTip);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuRemovedProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuRemovedProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);

} // namespace velloway

Q_DECLARE_METATYPE(velloway::DBusImage)
Q_DECLARE_METATYPE(velloway::DBusToolTip)
Q_DECLARE_METATYPE(velloway::DBusMenuLayout)
Q_DECLARE_METATYPE(velloway::DBusMenuItemProperties)
Q_DECLARE_METATYPE(velloway::DBusMenuRemovedProperties)
Q_DECLARE_METATYPE(velloway::DBusMenuEvent)
