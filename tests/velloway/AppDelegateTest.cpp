// The application's launch, quit, settings window and tray menu, on the offscreen platform
// with a real engine on loopback.

#include "AppFixture.h"
#include "midi/DurableMIDIService.h"

#include <QMenu>
#include <QMenuBar>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace velloway;
using namespace velloway::test;

namespace {

std::set<UUID> enabledSet(const AppDelegate& delegate) {
    const auto ids = delegate.manager()->enabledSessionIDs();
    return {ids.begin(), ids.end()};
}

QAction* actionNamed(QMenu& menu, const QString& prefix) {
    for (QAction* action : menu.actions()) {
        if (action->text().startsWith(prefix)) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

class AppDelegateTest : public QObject {
    Q_OBJECT
private slots:
    void launchTurnsOnMarkedAndRestoredSessions() {
        AppWorld world;
        world.skipFirstLaunch();
        const auto a = sessionOnFreePort("A", true);
        const auto b = sessionOnFreePort("B", true);
        const auto c = sessionOnFreePort("C");
        const auto d = sessionOnFreePort("D");
        world.writeSessions({a, b, c, d});
        QSettings().setValue("restoreSessionsAfterUpdate",
                             QStringList{QString::fromStdString(c.id.text()), "not-a-uuid",
                                         QString::fromStdString(UUID::random().text())});
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        QCOMPARE(enabledSet(*delegate), (std::set<UUID>{a.id, b.id, c.id}));
        QVERIFY(!QSettings().contains("restoreSessionsAfterUpdate"));
        QVERIFY(delegate->settingsWindow() == nullptr);
    }

    void firstLaunchShowsSettingsAndOpensAtLogin() {
        AppWorld world;
        {
            auto first = world.delegate();
            first->applicationDidFinishLaunching();
            QVERIFY(first->settingsWindow() && first->settingsWindow()->isVisible());
            QCOMPARE(world.loginItem().status(), LoginItem::Status::enabled);
        }
        auto second = world.delegate();
        second->applicationDidFinishLaunching();
        QVERIFY(second->settingsWindow() == nullptr);
    }

    void aBrokenSettingsFileIsKeptAsideAndSaidBeforeAnythingElse() {
        AppWorld world;
        world.skipFirstLaunch();
        const auto file = world.store().url();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "{\"sessions\": [ {\"name\": ";
        QStringList seen;
        answerNextAlert("OK", &seen);
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        QCOMPARE(seen.value(0), QString("Velloway couldn't read its settings"));
        QVERIFY2(seen.value(1).startsWith("Couldn't read " + QString::fromStdString(file.string())),
                 qPrintable(seen.value(1)));
        QVERIFY(seen.value(1).contains("it is kept as"));
        QVERIFY(std::filesystem::exists(world.store().unreadableCopyURL()));
        QVERIFY(delegate->manager()->config().get().sessions.empty());
    }

    // A settings file that can no longer be written is said once, with the reason, however
    // many edits fail after it; the edits stay in the running program.
    void aSaveThatFailsIsSaidOnce() {
        AppWorld world;
        world.skipFirstLaunch();
        world.writeSessions({sessionOnFreePort("Live")});
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        const auto file = world.store().url();
        std::filesystem::remove(file);
        std::filesystem::create_directory(file); // the file's place taken: it cannot be written
        QStringList seen;
        answerNextAlert("OK", &seen);
        delegate->manager()->addSession();
        QTRY_COMPARE(seen.value(0), QString("Velloway couldn't save its settings"));
        QVERIFY2(!seen.value(1).isEmpty(), "the reason is given");
        // Any further alert is noted and closed, by a watcher that ends with the test.
        QStringList more;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, [&more] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                more << box->text();
                box->close();
            }
        });
        watcher.start(10);
        delegate->manager()->addSession();
        QTest::qWait(500);
        QVERIFY2(more.isEmpty(), qPrintable(more.join(" | ")));
        QCOMPARE(delegate->manager()->config().get().sessions.size(), std::size_t{3});
        std::filesystem::remove(file);
    }

    void quitAsksOnlyWhileSessionsRun() {
        AppWorld world;
        world.skipFirstLaunch();
        const auto session = sessionOnFreePort("Live");
        world.writeSessions({session});
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();

        delegate->confirmQuit(); // nothing on: no question
        QCOMPARE(world.terminated, 1);

        delegate->manager()->setEnabled(session.id, true);
        QStringList seen;
        answerNextAlert("Cancel", &seen);
        delegate->confirmQuit();
        QCOMPARE(world.terminated, 1);
        QCOMPARE(seen, (QStringList{"Quit Velloway?",
                                    "Network MIDI sessions stop until the app is opened again. "
                                    "To turn off one session, click it in the menu instead.",
                                    "Quit", "Cancel"}));
        QVERIFY(delegate->manager()->isEnabled(session.id));

        answerNextAlert("Quit");
        delegate->confirmQuit();
        QCOMPARE(world.terminated, 2);
    }

    void terminationStopsEverySessionWithoutAsking() {
        AppWorld world;
        world.skipFirstLaunch();
        const auto session = sessionOnFreePort("Live", true);
        world.writeSessions({session});
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY(!UDPSocketPair::canBind(session.port)); // the session holds its port
        delegate->applicationShouldTerminate();
        QVERIFY(UDPSocketPair::canBind(session.port)); // closed before it returned
    }

    void closingTheWindowKeepsSessionsAndTheWindow() {
        AppWorld world;
        const auto session = sessionOnFreePort("Live", true);
        world.writeSessions({session});
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching(); // first launch: the window opens
        SettingsWindow* window = delegate->settingsWindow();
        QVERIFY(window->isVisible());
        window->move(123, 145);
        window->close();
        QVERIFY(!window->isVisible());
        QVERIFY(delegate->manager()->isEnabled(session.id));
        QVERIFY(!UDPSocketPair::canBind(session.port));
        delegate->showSettings();
        QCOMPARE(delegate->settingsWindow(), window);
        QVERIFY(window->isVisible());
        QVERIFY(QSettings().contains("SettingsWindow"));
    }

    void mainMenuHasItsShortcuts() {
        AppWorld world;
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        QStringList shortcuts;
        for (QAction* menu : delegate->settingsWindow()->menuBar()->actions()) {
            for (QAction* item : menu->menu()->actions()) {
                if (!item->shortcut().isEmpty()) {
                    shortcuts << item->text() + "=" + item->shortcut().toString();
                }
            }
        }
        for (const char* expected :
             {"Settings\u2026=Ctrl+,", "Hide Velloway=Ctrl+H", "Quit Velloway=Ctrl+Q",
              "Undo=Ctrl+Z", "Redo=Ctrl+Shift+Z", "Cut=Ctrl+X", "Copy=Ctrl+C", "Paste=Ctrl+V",
              "Select All=Ctrl+A", "Close=Ctrl+W", "Minimize=Ctrl+M"}) {
            QVERIFY2(shortcuts.contains(expected), qPrintable(shortcuts.join(", ")));
        }
    }

    void trayMenuSwitchesSessionsAndFollowsTheStateWhileOpen() {
        AppWorld world;
        world.skipFirstLaunch();
        const auto session = sessionOnFreePort("Studio");
        world.writeSessions({session});
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        QMenu& menu = delegate->statusItem()->menu();
        menu.popup(QPoint(10, 10));
        QTRY_VERIFY(delegate->statusItem()->menuIsOpen());

        QAction* item = actionNamed(menu, "Studio");
        QVERIFY(item);
        QVERIFY(!item->isChecked());
        QCOMPARE(item->toolTip(), QString("Click to turn \u201CStudio\u201D on"));
        item->trigger();
        QTRY_VERIFY(delegate->manager()->isEnabled(session.id));
        // The open menu follows: same item, now checked, with the tooltip to turn it off.
        QTRY_COMPARE(item->toolTip(), QString("Click to turn \u201CStudio\u201D off"));
        QCOMPARE(actionNamed(menu, "Studio"), item);
        QVERIFY(item->isChecked());

        delegate->updater().available.set(Updater::Latest{.version = "9.1",
                                                          .notes = {},
                                                          .url = "https://example.org/d",
                                                          .page = {},
                                                          .update = std::nullopt});
        QVERIFY(actionNamed(menu, "Install Update 9.1\u2026"));
        QVERIFY(menu.isVisible());

        item->trigger();
        QTRY_VERIFY(!delegate->manager()->isEnabled(session.id));
        QTRY_VERIFY(!item->isChecked());
        menu.hide();
        QVERIFY(!delegate->statusItem()->menuIsOpen());
    }

    // The MIDI system's server stops and starts again under the running app: the menu and the
    // icon's tooltip say so while it is away.
    void trayMenuSaysWhileMIDIIsUnavailable() {
        AppWorld world;
        world.skipFirstLaunch();
        ComingAndGoingMIDI server;
        world.openPorts = server.openPorts();
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        auto* status = delegate->statusItem();
        const QString unavailable =
            "MIDI is unavailable (no server is running). The sessions keep running; their MIDI "
            "ports come back by themselves when JACK or the ALSA sequencer answers.";

        server.setRunning(false);
        QTRY_VERIFY_WITH_TIMEOUT(status->item().toolTip().endsWith("\n" + unavailable), 10000);
        status->rebuild();
        QAction* midi = actionNamed(status->menu(), "MIDI is unavailable");
        QVERIFY(midi);
        QVERIFY(!midi->isEnabled());
        QCOMPARE(midi->toolTip(), unavailable);

        server.setRunning(true);
        QTRY_VERIFY_WITH_TIMEOUT(!status->item().toolTip().contains("MIDI"), 10000);
        status->rebuild();
        QVERIFY(!actionNamed(status->menu(), "MIDI is unavailable"));
    }

    void trayIconTooltipAndOpenAtLoginItem() {
        AppWorld world;
        world.skipFirstLaunch();
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        auto* status = delegate->statusItem();
        QCOMPARE(status->item().toolTip(),
                 "Velloway: " + QString::fromStdString(delegate->manager()->headline().get()));
        status->rebuild();
        QAction* login = actionNamed(status->menu(), "Open at Login");
        QVERIFY(!login->isChecked());
        login->trigger();
        QCOMPARE(world.loginItem().status(), LoginItem::Status::enabled);
        status->rebuild();
        QVERIFY(login->isChecked());
        login->trigger();
        QCOMPARE(world.loginItem().status(), LoginItem::Status::notRegistered);
    }

    void openAtLoginFailureIsShown() {
        AppWorld world;
        world.skipFirstLaunch();
        QFile blocker(world.folder.filePath("autostart")); // a file where the folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        delegate->statusItem()->rebuild();
        QStringList seen;
        answerNextAlert("OK", &seen);
        actionNamed(delegate->statusItem()->menu(), "Open at Login")->trigger();
        QCOMPARE(seen.value(0), QString("Couldn't change Open at Login"));
        QVERIFY2(seen.value(1).contains(world.folder.filePath("autostart")),
                 qPrintable(seen.value(1)));
    }
};

QTEST_MAIN(AppDelegateTest)
#include "AppDelegateTest.moc"
