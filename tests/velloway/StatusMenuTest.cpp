// The tray menu's items, worked out from the published state.

#include "bridge/StatusMenu.h"

#include <QtTest>

using namespace velloway;
using Kind = StatusMenu::Kind;

namespace {

SessionConfig session(const std::string& name) {
    SessionConfig config;
    config.id = UUID::random();
    config.name = name;
    return config;
}

SessionStatus runningStatus(const SessionConfig& config) {
    SessionStatus status;
    status.id = config.id;
    status.name = config.name;
    status.enabled = true;
    status.running = true;
    return status;
}

std::vector<Kind> kinds(const std::vector<StatusMenu::Item>& items) {
    std::vector<Kind> list;
    for (const auto& item : items) {
        list.push_back(item.kind);
    }
    return list;
}

// The item of `kind`; without one the test fails, and an empty item stands in.
const StatusMenu::Item& only(const std::vector<StatusMenu::Item>& items, Kind kind) {
    static const StatusMenu::Item missing;
    const auto found = std::ranges::find(items, kind, &StatusMenu::Item::kind);
    if (found == items.end()) {
        QTest::qFail("the menu has no item of the kind asked for", __FILE__, __LINE__);
        return missing;
    }
    return *found;
}

} // namespace

class StatusMenuTest : public QObject {
    Q_OBJECT
private slots:
    void withoutSessionsOnlyTheFixedItems() {
        StatusMenu::State state;
        state.headline = "No sessions set up";
        const auto items = StatusMenu::items(state);
        const std::vector<Kind> expected{
            Kind::headline, Kind::separator,   Kind::caption,   Kind::separator, Kind::settings,
            Kind::update,   Kind::openAtLogin, Kind::separator, Kind::about,     Kind::quit};
        QVERIFY(kinds(items) == expected);
        QCOMPARE(items[0].title, QString("No sessions set up"));
        QVERIFY(!items[0].enabled);
        QCOMPARE(items[0].dot, std::optional(StatusColor::red));
        QCOMPARE(items[2].title, QString("No sessions yet. Open Settings to add one."));
        QVERIFY(!items[2].enabled);
        QCOMPARE(only(items, Kind::settings).shortcut, QString("Ctrl+,"));
        QCOMPARE(only(items, Kind::quit).shortcut, QString("Ctrl+Q"));
        QCOMPARE(only(items, Kind::quit).title, QString("Quit Velloway"));
    }

    void whileMIDIIsUnavailableALineSaysWhyUnderTheHeadline() {
        StatusMenu::State state;
        state.midiProblem = QString("MIDI is unavailable (JACK: no server).");
        const auto items = StatusMenu::items(state);
        QCOMPARE(items[1].kind, Kind::midi);
        QCOMPARE(items[1].title, QString("MIDI is unavailable"));
        QCOMPARE(items[1].toolTip, *state.midiProblem);
        QVERIFY(!items[1].enabled);
        QCOMPARE(items[2].kind, Kind::separator);
    }

    void sessionsInConfigurationOrderWithTheirState() {
        const SessionConfig studio = session("Studio");
        const SessionConfig stage = session("Stage");
        StatusMenu::State state;
        state.sessions = {studio, stage};
        state.statuses = {runningStatus(stage)}; // Studio has no published status yet
        const auto items = StatusMenu::items(state);

        QCOMPARE(items[2].title, QString("Sessions (click to turn on or off)"));
        const auto& first = items[3];
        QCOMPARE(first.kind, Kind::session);
        QCOMPARE(first.session, std::optional(studio.id));
        QVERIFY(first.title.startsWith("Studio \u2014 "));
        QVERIFY(first.checkable && !first.checked);
        QCOMPARE(first.dot, std::optional(StatusColor::off)); // the hollow ring
        QCOMPARE(first.toolTip, QString("Click to turn \u201CStudio\u201D on"));

        const auto& second = items[4];
        QCOMPARE(second.session, std::optional(stage.id));
        QVERIFY(second.checked);
        QCOMPARE(second.dot, std::optional(runningStatus(stage).color()));
        QCOMPARE(second.toolTip, QString("Click to turn \u201CStage\u201D off"));
        QCOMPARE(second.title,
                 "Stage \u2014 " + QString::fromStdString(runningStatus(stage).summary()));
    }

    void updateAndLoginItems_data() {
        QTest::addColumn<std::optional<QString>>("available");
        QTest::addColumn<bool>("atLogin");
        QTest::addColumn<QString>("updateTitle");
        QTest::addColumn<bool>("downloadImage");
        QTest::newRow("nothing found, not at login")
            << std::optional<QString>() << false << "Check for Updates\u2026" << false;
        QTest::newRow("release found, at login")
            << std::optional<QString>("1.4.2") << true << "Install Update 1.4.2\u2026" << true;
    }
    void updateAndLoginItems() {
        QFETCH(std::optional<QString>, available);
        QFETCH(bool, atLogin);
        QFETCH(QString, updateTitle);
        QFETCH(bool, downloadImage);
        StatusMenu::State state;
        state.availableVersion = available;
        state.opensAtLogin = atLogin;
        const auto items = StatusMenu::items(state);
        QCOMPARE(only(items, Kind::update).title, updateTitle);
        QCOMPARE(only(items, Kind::update).downloadImage, downloadImage);
        QVERIFY(only(items, Kind::openAtLogin).checkable);
        QCOMPARE(only(items, Kind::openAtLogin).checked, atLogin);
    }
};

QTEST_APPLESS_MAIN(StatusMenuTest)
#include "StatusMenuTest.moc"
