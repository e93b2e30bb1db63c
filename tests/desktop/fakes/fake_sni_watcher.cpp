// Stands in for the StatusNotifierWatcher of a KDE or AppIndicator desktop on a private
// session bus. It owns org.kde.StatusNotifierWatcher and serves /StatusNotifierWatcher with
// RegisterStatusNotifierItem(s), RegisterStatusNotifierHost(s), the properties
// RegisteredStatusNotifierItems, IsStatusNotifierHostRegistered (always true: it is the host
// too, and owns org.kde.StatusNotifierHost-<pid>) and ProtocolVersion (0), and the signals
// StatusNotifierItemRegistered(s), StatusNotifierItemUnregistered(s) and
// StatusNotifierHostRegistered().
//
// Usage: fake_sni_watcher COMMAND-FIFO
//
// Commands are lines written to COMMAND-FIFO, a named pipe it makes (or opens) before it
// says "ready" and keeps open, so a writer never blocks or fails while it runs. They act
// on the item registered last, and use its menu as a host showing it does:
//   dump            opens the menu (AboutToShow and "opened" on the root and on every
//                   submenu) and prints the item and the menu (below); the menu stays open
//   close           closes the menu ("closed" on the root)
//   click LABEL     opens the menu, clicks the item labelled LABEL (a mnemonic's "_" may be
//                   left out) and closes the menu
//   activate X Y    calls the item's Activate(X, Y)
// SIGUSR1 is "dump", SIGUSR2 is "activate 0 0".
//
// Standard output, one line per event, flushed:
//   ready
//   item registered: <service> <path>
//   item unregistered: <service> <path>
//   item signal: <name>              NewTitle, NewIcon, NewToolTip, NewStatus, ...
//   menu signal: <name>              LayoutUpdated or ItemsPropertiesUpdated
//   host registered: <service>
//   closed | close failed: <error>
//   clicked: <label> | click failed: <error>
//   activated | activate failed: <error>
//   unknown command: <line>
// and for "dump":
//   dump begin
//   item: <service> <path>           or "no item"
//   id: / title: / status: / category: / icon name: <value>
//   icon pixmap: <n> images, largest <w>x<h>   or "icon pixmap: none"
//   tooltip title: / tooltip text: <value>
//   item is menu: true|false
//   menu path: <path>
//   menu: "<label>" enabled=<0|1> visible=<0|1>[ toggle=<type> state=<n>][ submenu] id=<n>
//   menu: separator visible=<0|1> id=<n>
//   (items of a submenu are indented two spaces per level after "menu: ")
//   dump end
// A failed call prints "item error: <error>" or "menu error: <error>" in the dump.
#include "FakeProgram.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using velloway::test::say;

namespace {

constexpr int callLimitMilliseconds = 10000;
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

struct Item {
    QString service;
    QString path;
    QString id() const { return service + path; }
};

struct MenuEntry {
    int id = 0;
    int depth = 0;
    QVariantMap properties;
};

struct Menu {
    QString service;
    QString path;
    std::vector<MenuEntry> entries;
};

QString flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// One (ia{sv}av) layout node and its children, depth first.
void readLayout(const QDBusArgument& node, int depth, std::vector<MenuEntry>& entries) {
    MenuEntry entry;
    entry.depth = depth;
    node.beginStructure();
    node >> entry.id >> entry.properties;
    entries.push_back(entry);
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        readLayout(qvariant_cast<QDBusArgument>(child.variant()), depth + 1, entries);
    }
    node.endArray();
    node.endStructure();
}

QString describe(const MenuEntry& entry) {
    const QVariantMap& properties = entry.properties;
    QString line = QStringLiteral("menu: ") + QString(2 * (entry.depth - 1), QLatin1Char(' '));
    const bool visible = properties.value(QStringLiteral("visible"), true).toBool();
    if (properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")) {
        return line + QStringLiteral("separator visible=%1 id=%2").arg(flag(visible)).arg(entry.id);
    }
    line +=
        QStringLiteral("\"%1\" enabled=%2 visible=%3")
            .arg(properties.value(QStringLiteral("label")).toString(),
                 flag(properties.value(QStringLiteral("enabled"), true).toBool()), flag(visible));
    const QString toggle = properties.value(QStringLiteral("toggle-type")).toString();
    if (!toggle.isEmpty()) {
        line += QStringLiteral(" toggle=%1 state=%2")
                    .arg(toggle)
                    .arg(properties.value(QStringLiteral("toggle-state"), -1).toInt());
    }
    if (properties.value(QStringLiteral("children-display")).toString() ==
        QLatin1String("submenu")) {
        line += QStringLiteral(" submenu");
    }
    return line + QStringLiteral(" id=%1").arg(entry.id);
}

class Watcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit Watcher(const QDBusConnection& bus) : bus_(bus) {
        vanished_.setConnection(bus);
        vanished_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(&vanished_, &QDBusServiceWatcher::serviceUnregistered, this,
                [this](const QString& service) { forget(service); });
    }

    QStringList registeredItems() const {
        QStringList ids;
        for (const Item& item : items_) {
            ids.append(item.id());
        }
        return ids;
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    void command(const QString& line) {
        const QString name = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (name == QLatin1String("dump")) {
            dump();
        } else if (name == QLatin1String("activate")) {
            activate(rest.section(QLatin1Char(' '), 0, 0).toInt(),
                     rest.section(QLatin1Char(' '), 1, 1).toInt());
        } else if (name == QLatin1String("click") && !rest.isEmpty()) {
            click(rest);
        } else if (name == QLatin1String("close") && rest.isEmpty()) {
            close();
        } else if (!line.isEmpty()) {
            say(QStringLiteral("unknown command: ") + line);
        }
    }

    void dump() {
        say(QStringLiteral("dump begin"));
        if (items_.empty()) {
            say(QStringLiteral("no item"));
        } else {
            dumpItem(items_.back());
        }
        say(QStringLiteral("dump end"));
    }

    void activate(int x, int y) {
        if (items_.empty()) {
            say(QStringLiteral("activate failed: no item"));
            return;
        }
        const Item& item = items_.back();
        QDBusMessage call = QDBusMessage::createMethodCall(item.service, item.path, itemInterface,
                                                           QStringLiteral("Activate"));
        call << x << y;
        const QDBusMessage reply = bus_.call(call, QDBus::Block, callLimitMilliseconds);
        say(reply.type() == QDBusMessage::ErrorMessage
                ? QStringLiteral("activate failed: ") + reply.errorMessage()
                : QStringLiteral("activated"));
    }

    void click(const QString& label) {
        if (items_.empty()) {
            say(QStringLiteral("click failed: no item"));
            return;
        }
        QString problem;
        const std::optional<Menu> menu = openMenu(items_.back(), problem);
        if (!menu) {
            say(QStringLiteral("click failed: ") + problem);
            return;
        }
        for (const MenuEntry& entry : menu->entries) {
            QString entryLabel = entry.properties.value(QStringLiteral("label")).toString();
            if (entry.depth == 0 ||
                (entryLabel != label && entryLabel.remove(QLatin1Char('_')) != label)) {
                continue;
            }
            const QDBusMessage reply = event(*menu, entry.id, QStringLiteral("clicked"));
            event(*menu, 0, QStringLiteral("closed"));
            say(reply.type() == QDBusMessage::ErrorMessage
                    ? QStringLiteral("click failed: ") + reply.errorMessage()
                    : QStringLiteral("clicked: ") + label);
            return;
        }
        event(*menu, 0, QStringLiteral("closed"));
        say(QStringLiteral("click failed: no menu item \"%1\"").arg(label));
    }

    void close() {
        if (items_.empty()) {
            say(QStringLiteral("close failed: no item"));
            return;
        }
        QString problem;
        const std::optional<Menu> menu = menuOf(items_.back(), problem);
        const QDBusMessage reply =
            menu ? event(*menu, 0, QStringLiteral("closed")) : QDBusMessage();
        if (!menu || reply.type() == QDBusMessage::ErrorMessage) {
            say(QStringLiteral("close failed: ") + (menu ? reply.errorMessage() : problem));
        } else {
            say(QStringLiteral("closed"));
        }
    }

public slots:
    void RegisterStatusNotifierItem(const QString& serviceOrPath) {
        // The argument is a bus name (the item is at /StatusNotifierItem) or an object path
        // on the caller's own connection.
        Item item;
        if (serviceOrPath.startsWith(QLatin1Char('/'))) {
            item.service = message().service();
            item.path = serviceOrPath;
        } else {
            item.service = serviceOrPath;
            item.path = QStringLiteral("/StatusNotifierItem");
        }
        const bool known =
            std::erase_if(items_, [&item](const Item& old) { return old.id() == item.id(); }) > 0;
        items_.push_back(item);
        vanished_.addWatchedService(item.service);
        if (!known) {
            for (const char* name : {"NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon",
                                     "NewToolTip", "NewStatus"}) {
                bus_.connect(item.service, item.path, itemInterface, QLatin1String(name), this,
                             SLOT(itemSignal(QDBusMessage)));
            }
            for (const char* name : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
                bus_.connect(item.service, QString(), menuInterface, QLatin1String(name), this,
                             SLOT(menuSignal(QDBusMessage)));
            }
        }
        say(QStringLiteral("item registered: %1 %2").arg(item.service, item.path));
        emit StatusNotifierItemRegistered(item.id());
    }

    void RegisterStatusNotifierHost(const QString& service) {
        say(QStringLiteral("host registered: ") + service);
        emit StatusNotifierHostRegistered();
    }

private slots:
    void itemSignal(const QDBusMessage& message) {
        say(QStringLiteral("item signal: ") + message.member());
    }
    void menuSignal(const QDBusMessage& message) {
        say(QStringLiteral("menu signal: ") + message.member());
    }

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    void forget(const QString& service) {
        for (auto at = items_.begin(); at != items_.end();) {
            if (at->service == service) {
                const Item gone = *at;
                at = items_.erase(at);
                say(QStringLiteral("item unregistered: %1 %2").arg(gone.service, gone.path));
                emit StatusNotifierItemUnregistered(gone.id());
            } else {
                ++at;
            }
        }
        vanished_.removeWatchedService(service);
    }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return bus_.call(message, QDBus::Block, callLimitMilliseconds);
    }

    // Where the item's menu is, without its entries.
    std::optional<Menu> menuOf(const Item& item, QString& problem) {
        const QDBusMessage menuPath =
            call(item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {itemInterface, QStringLiteral("Menu")});
        if (menuPath.type() == QDBusMessage::ErrorMessage) {
            problem = menuPath.errorMessage();
            return std::nullopt;
        }
        Menu menu;
        menu.service = item.service;
        menu.path = qdbus_cast<QDBusVariant>(menuPath.arguments().value(0))
                        .variant()
                        .value<QDBusObjectPath>()
                        .path();
        if (menu.path.isEmpty() || menu.path == QLatin1String("/")) {
            problem = QStringLiteral("the item has no menu");
            return std::nullopt;
        }
        return menu;
    }

    QDBusMessage event(const Menu& menu, int id, const QString& name) {
        return call(menu.service, menu.path, menuInterface, QStringLiteral("Event"),
                    {id, name, QVariant::fromValue(QDBusVariant(0)), 0u});
    }

    bool fetchLayout(Menu& menu, QString& problem) {
        const QDBusMessage layout = call(menu.service, menu.path, menuInterface,
                                         QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (layout.type() == QDBusMessage::ErrorMessage || layout.arguments().size() != 2) {
            problem = layout.errorMessage();
            return false;
        }
        menu.entries.clear();
        readLayout(qvariant_cast<QDBusArgument>(layout.arguments().at(1)), 0, menu.entries);
        return true;
    }

    // The menu as a host shows it: the root is about to show and opened, then every submenu,
    // so a program filling its menus as they open has filled them all.
    std::optional<Menu> openMenu(const Item& item, QString& problem) {
        std::optional<Menu> menu = menuOf(item, problem);
        if (!menu) {
            return std::nullopt;
        }
        call(menu->service, menu->path, menuInterface, QStringLiteral("AboutToShow"), {0});
        event(*menu, 0, QStringLiteral("opened"));
        if (!fetchLayout(*menu, problem)) {
            return std::nullopt;
        }
        bool hasSubmenus = false;
        for (const MenuEntry& entry : menu->entries) {
            if (entry.depth > 0 &&
                entry.properties.value(QStringLiteral("children-display")).toString() ==
                    QLatin1String("submenu")) {
                call(menu->service, menu->path, menuInterface, QStringLiteral("AboutToShow"),
                     {entry.id});
                event(*menu, entry.id, QStringLiteral("opened"));
                hasSubmenus = true;
            }
        }
        if (hasSubmenus && !fetchLayout(*menu, problem)) {
            return std::nullopt;
        }
        return menu;
    }

    void dumpItem(const Item& item) {
        say(QStringLiteral("item: %1 %2").arg(item.service, item.path));
        const QDBusMessage reply =
            call(item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("GetAll"), {itemInterface});
        if (reply.type() == QDBusMessage::ErrorMessage) {
            say(QStringLiteral("item error: ") + reply.errorMessage());
            return;
        }
        const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        const auto text = [&properties](const char* name) {
            return properties.value(QLatin1String(name)).toString();
        };
        say(QStringLiteral("id: ") + text("Id"));
        say(QStringLiteral("title: ") + text("Title"));
        say(QStringLiteral("status: ") + text("Status"));
        say(QStringLiteral("category: ") + text("Category"));
        say(QStringLiteral("icon name: ") + text("IconName"));
        say(describePixmaps(properties.value(QStringLiteral("IconPixmap"))));

        // ToolTip is (sa(iiay)ss): icon name, icon pixmaps, title, text.
        QString tooltipTitle;
        QString tooltipText;
        const QVariant tooltip = properties.value(QStringLiteral("ToolTip"));
        if (tooltip.canConvert<QDBusArgument>()) {
            const QDBusArgument argument = qvariant_cast<QDBusArgument>(tooltip);
            QString iconName;
            argument.beginStructure();
            argument >> iconName;
            skipPixmaps(argument);
            argument >> tooltipTitle >> tooltipText;
            argument.endStructure();
        }
        say(QStringLiteral("tooltip title: ") + tooltipTitle);
        say(QStringLiteral("tooltip text: ") + tooltipText);
        say(QStringLiteral("item is menu: ") +
            (properties.value(QStringLiteral("ItemIsMenu")).toBool() ? QStringLiteral("true")
                                                                     : QStringLiteral("false")));
        say(QStringLiteral("menu path: ") +
            properties.value(QStringLiteral("Menu")).value<QDBusObjectPath>().path());

        QString problem;
        const std::optional<Menu> menu = openMenu(item, problem);
        if (!menu) {
            say(QStringLiteral("menu error: ") + problem);
            return;
        }
        for (const MenuEntry& entry : menu->entries) {
            if (entry.depth > 0) {
                say(describe(entry));
            }
        }
    }

    static void skipPixmaps(const QDBusArgument& argument) {
        argument.beginArray();
        while (!argument.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray data;
            argument.beginStructure();
            argument >> width >> height >> data;
            argument.endStructure();
        }
        argument.endArray();
    }

    // IconPixmap is a(iiay): ARGB images of several sizes.
    static QString describePixmaps(const QVariant& value) {
        int count = 0;
        int largestWidth = 0;
        int largestHeight = 0;
        if (value.canConvert<QDBusArgument>()) {
            const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
            argument.beginArray();
            while (!argument.atEnd()) {
                int width = 0;
                int height = 0;
                QByteArray data;
                argument.beginStructure();
                argument >> width >> height >> data;
                argument.endStructure();
                if (data.size() == width * height * 4 && width * height > 0) {
                    ++count;
                    if (width * height > largestWidth * largestHeight) {
                        largestWidth = width;
                        largestHeight = height;
                    }
                }
            }
            argument.endArray();
        }
        if (count == 0) {
            return QStringLiteral("icon pixmap: none");
        }
        return QStringLiteral("icon pixmap: %1 images, largest %2x%3")
            .arg(count)
            .arg(largestWidth)
            .arg(largestHeight);
    }

    QDBusConnection bus_;
    QDBusServiceWatcher vanished_;
    std::vector<Item> items_;
};

// Reads whole lines from the command pipe and hands them to the watcher.
class CommandPipe : public QObject {
public:
    CommandPipe(int descriptor, Watcher& watcher)
        : descriptor_(descriptor), notifier_(descriptor, QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this, &watcher] {
            char buffer[4096];
            ssize_t count = 0;
            while ((count = ::read(descriptor_, buffer, sizeof buffer)) > 0) {
                pending_.append(buffer, count);
            }
            for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
                const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
                pending_.remove(0, end + 1);
                watcher.command(line);
            }
        });
    }

private:
    int descriptor_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

} // namespace

int main(int argc, char** argv) {
    velloway::test::SignalNotifier signalNotifier({SIGUSR1, SIGUSR2, SIGTERM, SIGINT});
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: fake_sni_watcher COMMAND-FIFO\n", stderr);
        return 2;
    }

    // Open for reading and writing, so the pipe never reports the end when a writer leaves.
    if (::mkfifo(argv[1], 0600) != 0 && errno != EEXIST) {
        std::perror("fake_sni_watcher: mkfifo");
        return 1;
    }
    const int commands = ::open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (commands < 0) {
        std::perror("fake_sni_watcher: open");
        return 1;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake_sni_watcher: no session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    Watcher watcher(bus);
    CommandPipe pipe(commands, watcher);
    signalNotifier.onSignal(&application, [&watcher](int number) {
        if (number == SIGUSR1) {
            watcher.dump();
        } else if (number == SIGUSR2) {
            watcher.activate(0, 0);
        } else {
            QCoreApplication::quit();
        }
    });

    const QString host = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(::getpid());
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")) ||
        !bus.registerService(host)) {
        std::fprintf(stderr, "fake_sni_watcher: couldn't serve the watcher: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    emit watcher.StatusNotifierHostRegistered();
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

#include "fake_sni_watcher.moc"
