// The settings window as a musician uses it, on the offscreen platform, against a real engine
// on loopback: selection, adding and deleting, the row switch, the fields, the live lists.

#include "AppFixture.h"
#include "settings/AddPeerView.h"
#include "settings/CommitField.h"
#include "settings/GeneralView.h"
#include "settings/ImportCommand.h"
#include "settings/ModelRows.h"
#include "settings/SessionDetailView.h"
#include "settings/SettingsView.h"
#include "settings/SidebarDelegate.h"
#include "settings/WelcomeView.h"
#include "support/LinuxWording.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QtTest>

using namespace velloway;
using namespace velloway::test;

namespace {

// A system network MIDI setup held in memory: one device of the network driver.
struct MemorySetup : MIDISetupSource {
    std::vector<Device> devices() const override {
        std::vector<Entity> entities;
        for (const auto& [name, port] : sessions) {
            entities.push_back({name, {PlainValue::Dictionary{{"port", {double(port)}}}}});
        }
        return {{std::string(AudioMIDISetupImport::networkDriver), entities}};
    }
    PlainValue preference(const std::string&, const std::string&) const override {
        PlainValue::List entries;
        for (const auto& [name, address] : hosts) {
            entries.push_back({PlainValue::Dictionary{{"name", {name}}, {"address", {address}}}});
        }
        return {PlainValue::Dictionary{{"entries", {entries}}}};
    }
    std::vector<std::pair<std::string, std::uint16_t>> sessions;
    std::vector<std::pair<std::string, std::string>> hosts;
};

struct OpenWindow {
    explicit OpenWindow(std::vector<SessionConfig> sessions, bool advertise = false,
                        std::shared_ptr<const MIDISetupSource> setup = nullptr,
                        std::function<std::shared_ptr<MIDIPorts>()> openPorts = nullptr) {
        world.skipFirstLaunch();
        world.writeSessions(std::move(sessions));
        if (openPorts) {
            world.openPorts = std::move(openPorts);
        }
        if (setup) {
            world.midiSetup = std::move(setup);
        }
        if (advertise) {
            world.makeAdvertiser = [](SerialQueue& queue) {
                return std::make_shared<RenamingAdvertiser>(queue);
            };
        }
        delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        delegate->showSettings();
        window()->activateWindow();
    }
    SettingsWindow* window() const { return delegate->settingsWindow(); }
    SettingsView& view() const { return window()->view(); }
    SessionManager& manager() const { return *delegate->manager(); }
    SessionDetailView& pane() const {
        Q_ASSERT(view().sessionPane());
        return *view().sessionPane();
    }
    std::optional<SidebarItem> selection() const { return delegate->navigation().selection(); }
    void select(const SessionConfig& session) const {
        delegate->navigation().select(SidebarItem::session(session.id));
    }
    AppConfig saved() const { return world.store().load(); }

    AppWorld world;
    std::unique_ptr<AppDelegate> delegate;
};

// The labels and buttons of a row widget that are shown, as "text" entries.
QStringList shownTexts(const QWidget& row) {
    QStringList texts;
    for (const auto* label : row.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&row) && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    for (const auto* button : row.findChildren<QPushButton*>()) {
        if (button->isVisibleTo(&row)) {
            texts << "[" + button->text() + "]";
        }
    }
    return texts;
}

QLabel* labelWithText(const QWidget& root, const QString& text) {
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

} // namespace

class SettingsWindowTest : public QObject {
    Q_OBJECT
private slots:
    void firstOpeningWithoutSessionsWelcomesAndReturnAddsOne() {
        AppWorld world;
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching(); // the first launch opens the window
        SettingsView& view = delegate->settingsWindow()->view();
        QCOMPARE(view.detail(), view.welcomePane());
        QVERIFY(!view.deleteButton()->isEnabled());
        QTest::keyClick(view.welcomePane(), Qt::Key_Return);
        const auto sessions = world.store().load().sessions;
        QCOMPARE(sessions.size(), std::size_t(1));
        QCOMPARE(delegate->navigation().selection(),
                 std::optional(SidebarItem::session(sessions[0].id)));
        QVERIFY(view.sessionPane());
        QCOMPARE(view.detail(), view.sessionPane());
        QCOMPARE(view.sidebar()->currentIndex().row(), 0);
        QVERIFY(view.deleteButton()->isEnabled());
    }

    void openingWithSessionsSelectsTheFirstAndAddingSelectsTheNewOne() {
        const auto first = sessionOnFreePort("One");
        OpenWindow app({first, sessionOnFreePort("Two"), sessionOnFreePort("Three")});
        QCOMPARE(app.selection(), std::optional(SidebarItem::session(first.id)));
        QCOMPARE(app.pane().sessionID(), first.id);
        app.view().addButton()->click();
        const auto added = app.saved().sessions.back();
        QCOMPARE(app.saved().sessions.size(), std::size_t(4));
        QCOMPARE(app.pane().sessionID(), added.id);
        QCOMPARE(app.view().sidebar()->currentIndex().row(), 3);
    }

    void deletingAsksAndTheOnlySessionLeavesGeneral() {
        const auto only = sessionOnFreePort("Only");
        OpenWindow app({only});
        QStringList seen;
        answerNextAlert("Cancel", &seen);
        app.view().deleteButton()->click();
        QCOMPARE(seen, (QStringList{"Delete \u201COnly\u201D?",
                                    "Its MIDI ports disappear from your other apps, and its peers "
                                    "are disconnected.",
                                    "Delete", "Cancel"}));
        QCOMPARE(app.saved().sessions.size(), std::size_t(1));
        QCOMPARE(app.selection(), std::optional(SidebarItem::session(only.id)));

        answerNextAlert("Delete");
        app.view().deleteButton()->click();
        QVERIFY(app.saved().sessions.empty());
        QCOMPARE(app.selection(), std::optional(SidebarItem::general()));
        QVERIFY(!app.view().deleteButton()->isEnabled());
        QVERIFY(app.view().detail() != app.view().welcomePane());
    }

    void aSessionDeletedElsewhereShowsWelcomeAndItsPaneSaysSo() {
        const auto stage = sessionOnFreePort("Stage");
        OpenWindow app({stage, sessionOnFreePort("Desk")});
        SessionDetailView lone(
            app.manager(), stage.id, [] {}, std::make_shared<NoMIDISetup>());
        app.manager().removeSession(stage.id);
        QCOMPARE(app.view().detail(), app.view().welcomePane());
        QVERIFY(!app.view().deleteButton()->isEnabled());
        auto* pages = static_cast<QStackedLayout*>(lone.layout());
        QCOMPARE(static_cast<QLabel*>(pages->currentWidget())->text(),
                 QString("This session was deleted."));
    }

    void theRowSwitchTurnsTheSessionOnWithoutSelectingIt() {
        const auto first = sessionOnFreePort("First");
        const auto second = sessionOnFreePort("Second");
        OpenWindow app({first, second});
        QListView* list = app.view().sidebar();
        const QRect row = list->visualRect(app.view().sidebarModel().index(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          SidebarDelegate::switchRect(row).center());
        QVERIFY(app.manager().isEnabled(second.id));
        QCOMPARE(app.selection(), std::optional(SidebarItem::session(first.id)));
        QTRY_COMPARE(
            app.view().sidebarModel().index(1).data(Qt::CheckStateRole).value<Qt::CheckState>(),
            Qt::Checked);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(20, 5));
        QCOMPARE(app.selection(), std::optional(SidebarItem::session(second.id)));
    }

    void fieldsCommitOnReturnAndOnLeavingAndRevertWhenRefused() {
        const auto stage = sessionOnFreePort("Stage");
        const auto desk = sessionOnFreePort("Desk");
        OpenWindow app({stage, desk});
        QVERIFY(QTest::qWaitForWindowActive(app.window()));
        CommitField* name = app.pane().nameField();
        CommitField* port = app.pane().portField();

        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, "   ");
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(name->text(), QString("Stage")); // refused: back to the stored name
        QCOMPARE(app.saved().sessions[0].name, std::string("Stage"));

        name->selectAll();
        QTest::keyClicks(name, "Front");
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(app.saved().sessions[0].name, std::string("Front"));

        port->setFocus(); // leaving the name field with a draft commits it too
        name->setText("Front of House");
        name->setFocus();
        port->setFocus();
        QCOMPARE(app.saved().sessions[0].name, std::string("Front of House"));

        port->selectAll();
        QTest::keyClicks(port, "80");
        QTest::keyClick(port, Qt::Key_Return);
        QCOMPARE(port->text(), QString::number(stage.port));
        QVERIFY(app.pane().portMessage()->isVisibleTo(app.window()));
        QCOMPARE(app.pane().portMessage()->text(), QString("Use a number from 1024 to 65534."));
        port->selectAll();
        QTest::keyClicks(port, QString::number(desk.port + 1));
        QTest::keyClick(port, Qt::Key_Return);
        QVERIFY(app.pane().portMessage()->text().endsWith(" Choose another port."));
        const std::uint16_t free = freePortPair();
        port->selectAll();
        QTest::keyClicks(port, QString::number(free));
        QTest::keyClick(port, Qt::Key_Return);
        QVERIFY(!app.pane().portMessage()->isVisibleTo(app.window()));
        QCOMPARE(app.saved().sessions[0].port, free);

        // A draft left in the field is committed once when the pane goes away.
        app.pane().networkNameField()->setText("FOH");
        app.select(desk);
        QCOMPARE(app.saved().sessions[0].bonjourName, std::string("FOH"));
        QCOMPARE(app.pane().sessionID(), desk.id);
    }

    void aStoredValueArrivingWhileEditingLeavesTheDraftAlone() {
        const auto stage = sessionOnFreePort("Stage");
        OpenWindow app({stage});
        QVERIFY(QTest::qWaitForWindowActive(app.window()));
        CommitField* name = app.pane().nameField();
        name->setFocus();
        name->setText("Typing");
        auto renamed = *app.manager().session(stage.id);
        renamed.name = "Renamed elsewhere";
        app.manager().update(renamed);
        QCOMPARE(name->text(), QString("Typing"));
        QCOMPARE(name->value(), QString("Renamed elsewhere"));
    }

    void aDraftOutlivesAnotherWindowTakingTheFocus() {
        const auto stage = sessionOnFreePort("Stage");
        OpenWindow app({stage});
        QVERIFY(QTest::qWaitForWindowActive(app.window()));
        CommitField* port = app.pane().portField();
        port->setFocus();
        port->selectAll();
        QTest::keyClicks(port, "6000");
        // The user switches to a terminal; a status snapshot arrives meanwhile.
        QWidget terminal;
        terminal.show();
        terminal.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&terminal));
        auto renamed = *app.manager().session(stage.id);
        renamed.name = "Renamed elsewhere";
        app.manager().update(renamed);
        QTRY_COMPARE(app.pane().nameField()->text(), QString("Renamed elsewhere"));
        QCOMPARE(port->text(), QString("6000"));
        QCOMPARE(app.saved().sessions[0].port, stage.port);
        // Back in the window, Return commits what was typed.
        app.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.window()));
        QCOMPARE(QApplication::focusWidget(), port);
        QTest::keyClick(port, Qt::Key_Return);
        QCOMPARE(app.saved().sessions[0].port, std::uint16_t(6000));
    }

    void hidingOrMinimisingKeepsTheDraftAndClosingCommitsIt() {
        const auto stage = sessionOnFreePort("Stage");
        OpenWindow app({stage});
        QVERIFY(QTest::qWaitForWindowActive(app.window()));
        CommitField* name = app.pane().nameField();
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, "Half-ty");
        QAction* hide = nullptr;
        for (QAction* action : app.window()->findChildren<QAction*>()) {
            if (action->text() == "Hide Velloway") {
                hide = action;
            }
        }
        QVERIFY(hide);
        hide->trigger(); // Ctrl+H
        QVERIFY(!app.window()->isVisible());
        app.delegate->showSettings();
        app.window()->showMinimized();
        QTRY_VERIFY(app.window()->isMinimized());
        app.delegate->showSettings();
        QCOMPARE(app.saved().sessions[0].name, std::string("Stage"));
        QCOMPARE(app.pane().nameField()->text(), QString("Half-ty"));
        app.window()->close();
        QCOMPARE(app.saved().sessions[0].name, std::string("Half-ty"));
    }

    void aMaximisedWindowOpensMaximised() {
        AppWorld world;
        world.skipFirstLaunch();
        {
            auto delegate = world.delegate();
            delegate->applicationDidFinishLaunching();
            delegate->showSettings();
            delegate->settingsWindow()->showMaximized();
            QTRY_VERIFY(delegate->settingsWindow()->isMaximized());
            delegate->settingsWindow()->close();
            delegate->showSettings(); // reopened in the same run
            QVERIFY(delegate->settingsWindow()->isMaximized());
            delegate->settingsWindow()->close();
        }
        auto delegate = world.delegate(); // the next run restores the saved state
        delegate->applicationDidFinishLaunching();
        delegate->showSettings();
        QVERIFY(delegate->settingsWindow()->isMaximized());
    }

    void peersAndParticipantsFollowTheEngine() {
        auto stage = sessionOnFreePort("Stage", true);
        auto desk = sessionOnFreePort("Desk", true);
        desk.peers.push_back(
            PeerConfig{UUID::random(), "Stage", PeerTarget::address("127.0.0.1", stage.port)});
        desk.peers.push_back(
            PeerConfig{UUID::random(), "Nowhere", PeerTarget::address("nowhere.invalid", 5004)});
        OpenWindow app({stage, desk});
        app.select(desk);
        ModelRows* peers = app.pane().peerRows();
        QTRY_VERIFY(shownTexts(*peers->rowWidget(0)).contains("[Reconnect]"));
        QVERIFY(shownTexts(*peers->rowWidget(0)).join("|").contains("Connected \u00B7 127.0.0.1"));
        QTRY_VERIFY(shownTexts(*peers->rowWidget(1)).join("|").contains(" \u00B7 next try in 0:0"));
        QVERIFY(shownTexts(*peers->rowWidget(1)).contains("[Try Now]"));
        QVERIFY(shownTexts(*peers->rowWidget(1)).contains("nowhere.invalid:5004"));

        // A configured peer has no "Disconnect"; a party that joined on its own has one.
        QTRY_COMPARE(app.pane().participants().rowCount(), 1);
        QVERIFY(!shownTexts(*app.pane().participantRows()->rowWidget(0)).contains("[Disconnect]"));
        QPointer<QWidget> connectedRow = peers->rowWidget(0);
        app.select(stage);
        QTRY_COMPARE(app.pane().participants().rowCount(), 1);
        QVERIFY(shownTexts(*app.pane().participantRows()->rowWidget(0)).contains("[Disconnect]"));

        // With the session off: no buttons but the bin, no countdown, "The session is off."
        app.select(desk);
        connectedRow = app.pane().peerRows()->rowWidget(0);
        app.manager().setEnabled(desk.id, false);
        QTRY_COMPARE(app.pane().participants().rowCount(), 0);
        QTRY_VERIFY(
            !shownTexts(*app.pane().peerRows()->rowWidget(1)).join("|").contains("next try"));
        for (int row = 0; row < 2; ++row) {
            const QStringList texts = shownTexts(*app.pane().peerRows()->rowWidget(row));
            QVERIFY2(!texts.contains("[Reconnect]") && !texts.contains("[Try Now]"),
                     qPrintable(texts.join("|")));
        }
        QCOMPARE(app.pane().peerRows()->rowWidget(0), connectedRow.data()); // updated in place
        QVERIFY(labelWithText(app.pane(), "The session is off.")->isVisibleTo(&app.pane()));

        // The bin removes the peer from the settings at once.
        app.pane().peerRows()->rowWidget(1)->findChild<QToolButton*>()->click();
        QCOMPARE(app.saved().sessions[1].peers.size(), std::size_t(1));
    }

    void addPeerDialogChoosesFromTheListOrByAddress() {
        const auto desk = sessionOnFreePort("Desk");
        auto setup = std::make_shared<MemorySetup>();
        setup->hosts = {{"Studio Mac", "10.0.0.5:5004"}, {"Same host", "10.0.0.5:5004"}};
        OpenWindow app({desk}, false, setup);
        app.pane().addPeerButton()->click();
        auto* dialog = app.window()->findChild<AddPeerView*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QStringList rows;
        for (const auto& row : dialog->list().rows()) {
            rows << row.text;
        }
        QCOMPARE(rows, (QStringList{"Found on the network", "Looking…",
                                    "From the system's directory of known hosts",
                                    "Studio Mac  (10.0.0.5:5004)"}));
        QVERIFY(!dialog->choose("#looking"));
        QVERIFY(!dialog->addButton()->isEnabled());
        // By address: the typed fields decide; back on the list, only the list does.
        dialog->setMode(AddPeerView::byAddress);
        dialog->hostField()->setText(" 10.1.1.51 ");
        QVERIFY(dialog->addButton()->isEnabled());
        dialog->portField()->setText("0");
        QVERIFY(!dialog->addButton()->isEnabled());
        dialog->portField()->setText("5010");
        dialog->setMode(AddPeerView::onTheNetwork);
        QVERIFY(!dialog->addButton()->isEnabled());
        QVERIFY(dialog->choose("dir:10.0.0.5:5004"));
        QVERIFY(dialog->addButton()->isEnabled());
        QTest::keyClick(dialog, Qt::Key_Return);
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        auto peers = app.saved().sessions[0].peers;
        QCOMPARE(peers.size(), std::size_t(1));
        QCOMPARE(peers[0].name, std::string("Studio Mac"));
        QCOMPARE(peers[0].target, PeerTarget::address("10.0.0.5", 5004));

        // Escape closes without adding; the typed fields then make the second peer.
        app.pane().addPeer();
        QPointer<AddPeerView> second = app.window()->findChildren<AddPeerView*>().last();
        second->setMode(AddPeerView::byAddress);
        second->hostField()->setText("10.1.1.51");
        QTest::keyClick(second, Qt::Key_Escape);
        QTRY_VERIFY(!second || !second->isVisible());
        QCOMPARE(app.saved().sessions[0].peers.size(), std::size_t(1));
        app.pane().addPeer();
        QPointer<AddPeerView> third = app.window()->findChildren<AddPeerView*>().last();
        third->setMode(AddPeerView::byAddress);
        third->hostField()->setText("10.1.1.51");
        third->addButton()->click();
        peers = app.saved().sessions[0].peers;
        QCOMPARE(peers.size(), std::size_t(2));
        QCOMPARE(peers[1].name, std::string("10.1.1.51"));
        QCOMPARE(peers[1].target, PeerTarget::address("10.1.1.51", 5004));
    }

    void withoutASystemDirectoryTheListHasOnlyTheNetwork() {
        OpenWindow app({sessionOnFreePort("Desk")});
        app.pane().addPeer();
        auto* dialog = app.window()->findChild<AddPeerView*>();
        QCOMPARE(dialog->list().rowCount(), 2);                    // the section and "Looking…"
        QVERIFY(!dialog->discoveryWarning()->isVisibleTo(dialog)); // no avahi problem known
    }

    void generalPaneUpdateRow_data() {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("checking");
        QTest::addColumn<QString>("expected"); // "*" stands for the time of the check
        QTest::newRow("no update site")
            << false << false << false << false << false << "This build doesn't check for updates.";
        QTest::newRow("never checked") << true << false << false << false << false << "";
        QTest::newRow("checking") << true << false << false << false << true << "";
        QTest::newRow("up to date")
            << true << false << false << true << false << "Up to date (checked *)";
        QTest::newRow("failed") << true << false << true << true << false
                                << "Last check failed: Host not found";
        QTest::newRow("available wins over an error")
            << true << true << true << true << false << "Version 2.0 is available.";
    }
    void generalPaneUpdateRow() {
        QFETCH(bool, configured);
        QFETCH(bool, available);
        QFETCH(bool, failed);
        QFETCH(bool, checked);
        QFETCH(bool, checking);
        QFETCH(QString, expected);
        AppWorld world;
        world.skipFirstLaunch();
        if (configured) {
            world.bundleProperties = QJsonObject{{"VLWUpdateURL", "https://updates.example.net"}};
            QSettings().setValue("updates.automatic", false); // no check of its own meanwhile
        }
        auto delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        delegate->navigation().select(SidebarItem::general());
        delegate->showSettings();
        GeneralView* pane = delegate->settingsWindow()->view().generalPane();
        QCOMPARE(delegate->settingsWindow()->view().detail(), pane);
        Updater& updater = delegate->updater();
        QCOMPARE(updater.isConfigured(), configured);
        const QDateTime when(QDate(2026, 12, 16), QTime(9, 41));
        if (checked) {
            updater.lastChecked.set(when);
        }
        if (failed) {
            updater.lastError.set(QString("Host not found"));
        }
        if (available) {
            updater.available.set(Updater::Latest{"2.0", "", "https://x/y.tar.gz", "", {}});
        }
        updater.checking.set(checking);
        expected.replace("*", QLocale::system().toString(when.time(), QLocale::ShortFormat));
        QCOMPARE(pane->updateStatusLabel()->text(), expected);
        QCOMPARE(pane->installButton()->isVisibleTo(pane), available);
        QCOMPARE(pane->spinner()->isVisibleTo(pane), checking);
        QCOMPARE(pane->checkNowButton()->isEnabled(), configured && !checking);
        QCOMPARE(pane->automaticChecks()->isEnabled(), configured);
        QVERIFY(!pane->discoverySection()->isVisibleTo(pane));
        QVERIFY(!pane->importSection()); // Linux: nothing to import, nothing offered
    }

    void generalPaneOpenAtLoginFollowsTheEntry() {
        OpenWindow app({sessionOnFreePort("Desk")});
        app.delegate->navigation().select(SidebarItem::general());
        GeneralView* pane = app.view().generalPane();
        QVERIFY(!pane->openAtLogin()->isChecked());
        pane->openAtLogin()->click();
        QCOMPARE(app.world.loginItem().status(), LoginItem::Status::enabled);
        QVERIFY(pane->openAtLogin()->isChecked());
        QVERIFY(app.world.loginItem().set(false) == std::nullopt); // changed elsewhere
        app.delegate->navigation().select(SidebarItem::session(app.saved().sessions[0].id));
        app.delegate->navigation().select(SidebarItem::general());
        QVERIFY(!pane->openAtLogin()->isChecked());
    }

    void importAddsWhatIsNewAndSaysSo() {
        auto existing = sessionOnFreePort("Studio");
        auto setup = std::make_shared<MemorySetup>();
        const std::uint16_t fresh = freePortPair();
        // Two alike are both new: only the sessions configured before count.
        setup->sessions = {{"Studio", existing.port}, {"Live", fresh}, {"Live", fresh}};
        OpenWindow app({existing}, false, setup);
        QStringList seen;
        answerNextAlert("OK", &seen);
        QCOMPARE(importFromAudioMIDISetup(app.manager(), *setup), 2);
        QCOMPARE(seen.mid(0, 1), QStringList{"Imported 2 sessions"});
        QVERIFY(seen[1].startsWith("They're off for now."));
        QCOMPARE(app.saved().sessions.size(), std::size_t(3));
        QVERIFY(!app.manager().isEnabled(app.saved().sessions[1].id));
        seen.clear();
        answerNextAlert("OK", &seen);
        QCOMPARE(importFromAudioMIDISetup(app.manager(), *setup), 0);
        QCOMPARE(
            seen.mid(0, 2),
            (QStringList{"Already imported",
                         "The sessions from the system's network MIDI setup are already here."}));
        // The same name on another port is another session.
        setup->sessions = {{"Studio", freePortPair()}};
        seen.clear();
        answerNextAlert("OK", &seen);
        QCOMPARE(importFromAudioMIDISetup(app.manager(), *setup), 1);
        QCOMPARE(seen.mid(0, 1), QStringList{"Imported 1 session"});
        seen.clear();
        answerNextAlert("OK", &seen);
        QCOMPARE(importFromAudioMIDISetup(app.manager(), NoMIDISetup()), 0);
        QCOMPARE(seen.mid(0, 2),
                 (QStringList{"No sessions found",
                              "The system's network MIDI setup doesn't have any network MIDI "
                              "sessions on this computer."}));
        QVERIFY(app.view().generalPane()->importSection());
        QVERIFY(!canImportFrom(NoMIDISetup()));
    }

    // While no MIDI system answers, the pane says that the session's ports wait for one, and
    // why, until the system answers again.
    void aSessionPaneSaysWhileItsPortsWaitForAMIDISystem() {
        ComingAndGoingMIDI midi;
        OpenWindow app({sessionOnFreePort("Stage")}, false, nullptr, midi.openPorts());
        const QString note =
            QString::fromStdString(LinuxWording::midiUnavailable("no server is running"));
        const auto shown = [&] {
            const QLabel* label = labelWithText(app.pane(), note);
            return label != nullptr && label->isVisibleTo(&app.pane());
        };
        QVERIFY(!shown());
        midi.setRunning(false);
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 10000);
        midi.setRunning(true);
        QTRY_VERIFY_WITH_TIMEOUT(!shown(), 10000);
    }

    void aTakenNetworkNameIsExplained() {
        const auto stage = sessionOnFreePort("Stage", true);
        OpenWindow app({stage}, true);
        const QString note = "Other computers see this session as \u201CStage (2)\u201D because "
                             "\u201CStage\u201D is already taken on the network.";
        QTRY_VERIFY(labelWithText(app.pane(), note) &&
                    labelWithText(app.pane(), note)->isVisibleTo(&app.pane()));
    }
};

QTEST_MAIN(SettingsWindowTest)
#include "SettingsWindowTest.moc"
