// The settings window as a musician uses it, on the offscreen platform, against a real engine
// on loopback: selection, adding and deleting, the row switch, the fields, the live lists.

#include "AppFixture.h"
#include "settings/CommitField.h"
#include "settings/ModelRows.h"
#include "settings/SessionDetailView.h"
#include "settings/SettingsView.h"
#include "settings/SidebarDelegate.h"
#include "settings/WelcomeView.h"
#include "transport/Advertiser.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QtTest>

using namespace velloway;
using namespace velloway::test;

namespace {

// Registers every session under its name with " (2)" added, as DNS-SD does on a clash.
class RenamingAdvertiser : public Advertiser {
public:
    explicit RenamingAdvertiser(SerialQueue& queue) : queue_(queue) {}
    std::unique_ptr<Advertisement> advertise(const std::string& name, std::uint16_t,
                                             std::function<void(Result)> onResult) override {
        queue_.post([name, onResult] { onResult(name + " (2)"); });
        return std::make_unique<Nothing>();
    }

private:
    struct Nothing : Advertisement {
        void stop() override {}
    };
    SerialQueue& queue_;
};

struct OpenWindow {
    explicit OpenWindow(std::vector<SessionConfig> sessions, bool advertise = false) {
        world.skipFirstLaunch();
        world.writeSessions(std::move(sessions));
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
        SessionDetailView lone(app.manager(), stage.id, [] {});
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
