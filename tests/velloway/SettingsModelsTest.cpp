// The settings window's logic without widgets: the selection rules, the live list models
// against a real engine, the texts worked out from status, and the checked edits.

#include "AppFixture.h"
#include "bridge/AddPeerCandidate.h"
#include "bridge/SessionEdits.h"
#include "bridge/SessionPaneModels.h"
#include "bridge/SettingsNavigation.h"
#include "bridge/SidebarModel.h"
#include "bridge/StatusMenu.h"
#include "bridge/StatusTexts.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QtTest>

using namespace velloway;
using namespace velloway::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<SidebarItem>)

namespace {

// A launched application on `sessions`, with the settings file to read back.
struct Launched {
    explicit Launched(std::vector<SessionConfig> sessions) {
        world.skipFirstLaunch();
        world.writeSessions(std::move(sessions));
        delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
    }
    SessionManager& manager() const { return *delegate->manager(); }
    std::vector<std::string> savedNames() const {
        std::vector<std::string> names;
        for (const auto& session : world.store().load().sessions) {
            names.push_back(session.name);
        }
        return names;
    }
    SessionStatus status(const UUID& id) const { return publishedStatus(manager(), id); }

    AppWorld world;
    std::unique_ptr<AppDelegate> delegate;
};

std::vector<std::string> sidebarNames(const SidebarModel& model) {
    std::vector<std::string> names;
    for (const SidebarRow& row : model.rows()) {
        names.push_back(row.name);
    }
    return names;
}

// The sessions of the tray menu, in its order, as the menu shows them when opened.
std::vector<std::string> menuSessionNames(const AppDelegate& delegate) {
    std::vector<std::string> names;
    delegate.statusItem()->rebuild();
    for (const QAction* action : delegate.statusItem()->menu().actions()) {
        for (const auto& session : delegate.manager()->config().get().sessions) {
            if (action->text().startsWith(QString::fromStdString(session.name))) {
                names.push_back(session.name);
            }
        }
    }
    return names;
}

SessionConfig withName(const std::string& name) {
    return sessionOnFreePort(name);
}

} // namespace

class SettingsModelsTest : public QObject {
    Q_OBJECT
private slots:
    void selectionRules_data() {
        QTest::addColumn<int>("sessions");
        QTest::addColumn<int>("rule"); // 0: came on screen, 1: after delete or import
        QTest::addColumn<bool>("startsEmpty");
        QTest::addColumn<QString>("expected");
        QTest::newRow("opening with sessions selects the first") << 3 << 0 << true << "first";
        QTest::newRow("opening without sessions selects nothing") << 0 << 0 << true << "none";
        QTest::newRow("opening keeps a selection") << 3 << 0 << false << "general";
        QTest::newRow("after delete: first remaining") << 2 << 1 << false << "first";
        QTest::newRow("after deleting the only one: general") << 0 << 1 << false << "general";
    }
    void selectionRules() {
        QFETCH(int, sessions);
        QFETCH(int, rule);
        QFETCH(bool, startsEmpty);
        QFETCH(QString, expected);
        AppConfig config;
        for (int n = 0; n < sessions; ++n) {
            config.sessions.push_back(withName("S" + std::to_string(n)));
        }
        SettingsNavigation navigation;
        if (!startsEmpty) {
            navigation.select(SidebarItem::general());
        }
        const auto before = navigation.selection();
        QSignalSpy changes(&navigation, &SettingsNavigation::selectionChanged);
        (rule == 0) ? navigation.cameOnScreen(config)
                    : navigation.selectFirstSessionOrGeneral(config);
        const auto& selection = navigation.selection();
        if (expected == "none") {
            QVERIFY(!selection);
        } else if (expected == "general") {
            QCOMPARE(selection, std::optional(SidebarItem::general()));
        } else {
            QCOMPARE(selection, std::optional(SidebarItem::session(config.sessions.front().id)));
        }
        QCOMPARE(changes.size(), selection == before ? 0 : 1); // told only of real changes
    }

    void aSelectedSessionThatWentAwayIsNoSelectedSession() {
        AppConfig config{{withName("A"), withName("B")}};
        SettingsNavigation navigation;
        navigation.select(SidebarItem::session(config.sessions[1].id));
        QCOMPARE(navigation.selectedSession(config)->name, std::string("B"));
        config.sessions.pop_back();
        QVERIFY(!navigation.selectedSession(config));
        navigation.select(SidebarItem::general());
        QVERIFY(!navigation.selectedSession(config));
    }

    void sidebarFollowsTheEngineInPlace() {
        const auto alpha = withName("Alpha");
        const auto beta = withName("Beta");
        Launched app({alpha, beta});
        SidebarModel model(app.manager());
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(sidebarNames(model), (std::vector<std::string>{"Alpha", "Beta", "General"}));
        const QPersistentModelIndex betaRow = model.index(1);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);

        app.manager().setEnabled(beta.id, true);
        QTRY_COMPARE(model.data(betaRow, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        QCOMPARE(model.data(betaRow, SidebarModel::summaryRole).toString(),
                 QString::fromStdString(app.status(beta.id).summary()));
        auto renamed = *app.manager().session(beta.id);
        renamed.name = "Beta Two";
        app.manager().update(renamed);
        QCOMPARE(model.data(betaRow).toString(), QString("Beta Two"));
        const auto gamma = app.manager().addSession();
        QCOMPARE(model.rowOf(SidebarItem::session(gamma.id)), std::optional(2));
        QCOMPARE(model.rowOf(SidebarItem::general()), std::optional(3));
        QVERIFY(betaRow.isValid());
        QCOMPARE(betaRow.row(), 1);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(removals.size(), 0);

        // The switch of a row is its check state.
        QVERIFY(model.setData(model.index(0), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(app.manager().isEnabled(alpha.id));
        QVERIFY(!model.setData(model.index(3), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(!(model.flags(model.index(3)) & Qt::ItemIsDragEnabled));
    }

    void droppingRowsReordersTheSettingsAndTheMenu_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("onto"); // dropped on this row instead, or -1
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first to the end")
            << QList<int>{0} << -1 << -1 << QStringList{"Bravo", "Charlie", "Delta", "Alpha"};
        QTest::newRow("last between the first two")
            << QList<int>{3} << 1 << -1 << QStringList{"Alpha", "Delta", "Bravo", "Charlie"};
        QTest::newRow("two rows to the top")
            << QList<int>{1, 3} << 0 << -1 << QStringList{"Bravo", "Delta", "Alpha", "Charlie"};
        QTest::newRow("onto a row: before it")
            << QList<int>{0} << -1 << 2 << QStringList{"Bravo", "Alpha", "Charlie", "Delta"};
        QTest::newRow("below General stays above it")
            << QList<int>{1} << 5 << -1 << QStringList{"Alpha", "Charlie", "Delta", "Bravo"};
    }
    void droppingRowsReordersTheSettingsAndTheMenu() {
        QFETCH(QList<int>, rows);
        QFETCH(int, row);
        QFETCH(int, onto);
        QFETCH(QStringList, expected);
        std::vector<SessionConfig> sessions;
        for (const char* name : {"Alpha", "Bravo", "Charlie", "Delta"}) {
            sessions.push_back(withName(name));
            sessions.back().activateOnLaunch = true; // snapshots keep arriving meanwhile
        }
        Launched app(sessions);
        SidebarModel model(app.manager());
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QModelIndexList indexes;
        for (int dragRow : rows) {
            indexes << model.index(dragRow);
        }
        std::unique_ptr<QMimeData> data(model.mimeData(indexes));
        QVERIFY(model.canDropMimeData(data.get(), Qt::MoveAction, row, 0,
                                      onto >= 0 ? model.index(onto) : QModelIndex()));
        QVERIFY(model.dropMimeData(data.get(), Qt::MoveAction, row, 0,
                                   onto >= 0 ? model.index(onto) : QModelIndex()));
        std::vector<std::string> order;
        for (const QString& name : expected) {
            order.push_back(name.toStdString());
        }
        QCOMPARE(app.savedNames(), order);
        auto withGeneral = order;
        withGeneral.push_back("General");
        QCOMPARE(sidebarNames(model), withGeneral);
        QTRY_VERIFY(menuSessionNames(*app.delegate) == order);
        QTest::qWait(300); // a few snapshots later: nothing lost or doubled
        QCOMPARE(sidebarNames(model), withGeneral);
        QVERIFY(menuSessionNames(*app.delegate) == order);
    }

    void foreignDataIsNotDropped() {
        Launched app({withName("A"), withName("B")});
        SidebarModel model(app.manager());
        QMimeData text;
        text.setText("A");
        QVERIFY(!model.canDropMimeData(&text, Qt::MoveAction, 0, 0, {}));
        QVERIFY(!model.dropMimeData(&text, Qt::MoveAction, 0, 0, {}));
        QCOMPARE(app.savedNames(), (std::vector<std::string>{"A", "B"}));
    }

    void peerDetailLines_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("sessionOn");
        QTest::addColumn<int>("retryIn"); // seconds; 0: no retry date
        QTest::addColumn<QString>("expected");
        QTest::newRow("connected")
            << true << true << 0 << "Connected \u00B7 10.0.0.2 \u00B7 1.5 ms";
        QTest::newRow("waiting") << false << true << 12 << "No answer \u00B7 next try in 0:12";
        QTest::newRow("retry due") << false << true << -1 << "No answer";
        QTest::newRow("session off: no countdown") << false << false << 12 << "No answer";
    }
    void peerDetailLines() {
        QFETCH(bool, connected);
        QFETCH(bool, sessionOn);
        QFETCH(int, retryIn);
        QFETCH(QString, expected);
        const auto now = WallClock::now();
        PeerStatus peer;
        peer.connected = connected;
        peer.detail = "No answer";
        if (connected) {
            peer.address = "10.0.0.2";
            peer.latencyMs = 1.49;
        }
        if (retryIn != 0) {
            peer.retryDate = now + std::chrono::seconds(retryIn);
        }
        QCOMPARE(StatusTexts::peerDetail(peer, sessionOn, now), expected);
    }

    void participantLine() {
        ParticipantStatus participant;
        participant.address = "192.168.1.20:5004";
        QCOMPARE(StatusTexts::participantDetail(participant), QString("192.168.1.20:5004"));
        participant.latencyMs = 12.34;
        QCOMPARE(StatusTexts::participantDetail(participant),
                 QString("192.168.1.20:5004 \u00B7 12.3 ms"));
    }

    void ports_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("expected"); // -1: refused as not a port number
        QTest::newRow("plain") << "5010" << 5010;
        QTest::newRow("spaces and tabs around") << " \t5010 " << 5010;
        QTest::newRow("leading plus") << "+5010" << 5010;
        QTest::newRow("lowest") << "1024" << 1024;
        QTest::newRow("highest") << "65534" << 65534;
        QTest::newRow("below 1024") << "1023" << -1;
        QTest::newRow("65535 leaves no data port") << "65535" << -1;
        QTest::newRow("beyond 16 bits") << "70000" << -1;
        QTest::newRow("far beyond") << "99999999999" << -1;
        QTest::newRow("letters") << "50a4" << -1;
        QTest::newRow("minus") << "-5010" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("a line break is not a space") << "5010\n" << -1;
    }
    void ports() {
        QFETCH(QString, typed);
        QFETCH(int, expected);
        const auto session = withName("Stage");
        Launched app({session});
        SessionEdits edits(app.manager(), session.id);
        const auto before = app.world.store().load();
        QCOMPARE(edits.setPort(typed), expected != -1);
        if (expected == -1) {
            QCOMPARE(edits.portMessage(),
                     std::optional(QString("Use a number from 1024 to 65534.")));
            QCOMPARE(app.world.store().load(), before);
        } else {
            QVERIFY(!edits.portMessage());
            QCOMPARE(app.manager().session(session.id)->port, std::uint16_t(expected));
        }
    }

    void aClashingPortIsRefusedWithTheClashAndAFreeOneClearsIt() {
        const auto stage = withName("Stage");
        auto desk = withName("Desk");
        Launched app({stage, desk});
        SessionEdits edits(app.manager(), desk.id);
        const auto clash = app.manager().portClashes(stage.port + 1, desk.id);
        QVERIFY(clash);
        QVERIFY(!edits.setPort(QString::number(stage.port + 1)));
        QCOMPARE(edits.portMessage(),
                 std::optional(QString::fromStdString(*clash) + " Choose another port."));
        QCOMPARE(app.manager().session(desk.id)->port, desk.port);
        const std::uint16_t free = freePortPair();
        QVERIFY(edits.setPort(QString::number(free)));
        QVERIFY(!edits.portMessage());
        QCOMPARE(app.world.store().load().sessions[1].port, free);
    }

    void namesAreTrimmedAndAnEmptyNameRefused() {
        const auto session = withName("Stage");
        Launched app({session});
        SessionEdits edits(app.manager(), session.id);
        QVERIFY(!edits.rename(" \t\n "));
        QCOMPARE(app.manager().session(session.id)->name, std::string("Stage"));
        QVERIFY(edits.rename("  Front of House\n"));
        QCOMPARE(app.savedNames(), std::vector<std::string>{"Front of House"});
        QVERIFY(edits.setNetworkName("  FOH  "));
        QCOMPARE(app.manager().session(session.id)->bonjourName, std::string("FOH"));
        QVERIFY(edits.setNetworkName("   ")); // empty: advertise under the name
        QCOMPARE(app.manager().session(session.id)->bonjourName, std::string());
        QCOMPARE(app.manager().session(session.id)->networkName(), std::string("Front of House"));
    }

    void editsAfterTheSessionWasDeletedAreDroppedSilently() {
        const auto session = withName("Stage");
        const auto other = withName("Other");
        Launched app({session, other});
        SessionEdits edits(app.manager(), session.id);
        app.manager().removeSession(session.id);
        const auto before = app.world.store().load();
        QVERIFY(edits.rename("Ghost"));
        edits.setActivateOnLaunch(true);
        edits.setWhoMayConnect(JoinPolicy::noOne);
        QCOMPARE(app.world.store().load(), before);
        QCOMPARE(app.savedNames(), std::vector<std::string>{"Other"});
    }

    void peersByAddress_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("expected"); // "name|target", or empty for none
        QTest::newRow("all given") << "Playback"
                                   << "10.1.1.51"
                                   << "5004"
                                   << "Playback|10.1.1.51:5004";
        QTest::newRow("no name: the host's") << ""
                                             << "10.1.1.51"
                                             << "5006"
                                             << "10.1.1.51|10.1.1.51:5006";
        QTest::newRow("spaces around everything") << " FOH\t"
                                                  << " foh.local "
                                                  << " 5008 "
                                                  << "FOH|foh.local:5008";
        QTest::newRow("host only spaces") << "x"
                                          << "  \t"
                                          << "5004"
                                          << "";
        QTest::newRow("port 0") << ""
                                << "h"
                                << "0"
                                << "";
        QTest::newRow("port above 65535") << ""
                                          << "h"
                                          << "65536"
                                          << "";
        QTest::newRow("highest port") << ""
                                      << "h"
                                      << "65535"
                                      << "h|h:65535";
        QTest::newRow("empty port") << ""
                                    << "h"
                                    << ""
                                    << "";
        QTest::newRow("letters in the port") << ""
                                             << "h"
                                             << "50o4"
                                             << "";
        QTest::newRow("IPv6 host") << ""
                                   << "fe80::1"
                                   << "5004"
                                   << "fe80::1|[fe80::1]:5004";
    }
    void peersByAddress() {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, expected);
        const auto peer = AddPeerCandidate::byAddress(name, host, port);
        const QString got =
            peer ? QString::fromStdString(peer->name + "|" + peer->target.description())
                 : QString();
        QCOMPARE(got, expected);
    }

    void peersFromTheList() {
        using Entry = AddPeerCandidate::DirectoryEntry;
        const std::vector<Entry> directory{{"Desk", "10.0.0.5", 5004}, {"Again", "10.0.0.5", 5004}};
        const auto service = AddPeerCandidate::fromTag("bonjour:Studio: Left", directory);
        QVERIFY(service);
        QCOMPARE(service->name, std::string("Studio: Left"));
        QCOMPARE(service->target, PeerTarget::bonjour("Studio: Left"));
        const auto host =
            AddPeerCandidate::fromTag(AddPeerCandidate::directoryTag(directory[1]), directory);
        QVERIFY(host);
        QCOMPARE(host->name, std::string("Desk")); // the first entry with that host and port
        QCOMPARE(host->target, PeerTarget::address("10.0.0.5", 5004));
        QVERIFY(!AddPeerCandidate::fromTag("dir:10.0.0.9:5004", directory));
        QVERIFY(!AddPeerCandidate::fromTag("other:x", directory));
        QVERIFY(AddPeerCandidate::fromTag("bonjour:A", {})->id !=
                AddPeerCandidate::fromTag("bonjour:A", {})->id);
    }

    void activityShowsTheNewest40NewestFirst() {
        const auto session = withName("Stage");
        Launched app({session});
        ActivityLogModel log(app.manager(), session.id);
        QAbstractItemModelTester tester(&log,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Each turn on or off writes a line; go on until there are more than 40.
        for (int flip = 0; app.status(session.id).log.size() <= 41 && flip < 200; ++flip) {
            const bool on = !app.manager().isEnabled(session.id);
            app.manager().setEnabled(session.id, on);
            QTRY_COMPARE(app.status(session.id).enabled, on);
        }
        QTRY_COMPARE(log.rowCount(), 40);
        const auto entries = app.status(session.id).log;
        QVERIFY(entries.size() > 40);
        for (int row = 0; row < 40; ++row) {
            QCOMPARE(log.row(row).id,
                     entries[entries.size() - 1 - static_cast<std::size_t>(row)].id);
        }
        QCOMPARE(log.data(log.index(0)).toString(), QString::fromStdString(entries.back().text));
        QVERIFY(!log.data(log.index(0), ActivityLogModel::timeRole).toString().isEmpty());
    }
};

QTEST_MAIN(SettingsModelsTest)
#include "SettingsModelsTest.moc"
