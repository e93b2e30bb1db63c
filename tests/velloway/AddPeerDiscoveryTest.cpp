// The add-peer dialog and the general pane with real DNS-SD, inside the private avahi world:
// a session another program publishes shows in the list and is added by name, and the
// discovery warnings follow avahi-daemon stopping and starting.

#include "AppFixture.h"
#include "helpers/Command.h"
#include "helpers/TemporaryFolder.h"
#include "settings/AddPeerView.h"
#include "settings/GeneralView.h"
#include "settings/SessionDetailView.h"
#include "system/Vellowayd.h"
#include "transport/BonjourAdvertiser.h"
#include "transport/BonjourBrowser.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace velloway;
using namespace velloway::test;

namespace {

bool dnssdWorld(const std::string& command) {
    return runCommand(std::string(VELLOWAY_DNSSD_SCRIPT) + " " + command).exitCode == 0;
}

// The application with real DNS-SD and its settings window open on `session`.
struct DiscoveringApp {
    explicit DiscoveringApp(const SessionConfig& session) {
        world.skipFirstLaunch();
        world.writeSessions({session});
        world.makeAdvertiser = [](SerialQueue& queue) {
            return std::make_shared<BonjourAdvertiser>(queue);
        };
        world.makeBrowser = [](SerialQueue& queue) {
            return std::make_unique<BonjourBrowser>(queue);
        };
        delegate = world.delegate();
        delegate->applicationDidFinishLaunching();
        delegate->showSettings();
    }
    SettingsView& view() const { return delegate->settingsWindow()->view(); }
    AddPeerView* openAddPeer() const {
        view().sessionPane()->addPeer();
        return delegate->settingsWindow()->findChildren<AddPeerView*>().last();
    }

    AppWorld world;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

class AddPeerDiscoveryTest : public QObject {
    Q_OBJECT
private slots:
    void aPublishedSessionIsListedAndAddedByName() {
        TemporaryFolder folder;
        vellowayd::writeSettings(folder.path() / "far.json",
                                 {vellowayd::session("Far Stage", freePortPair())});
        auto publisher = vellowayd::start(folder.path() / "far.json");
        DiscoveringApp app(sessionOnFreePort("Desk"));
        AddPeerView* dialog = app.openAddPeer();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->choose("bonjour:Far Stage"), 20000);
        QVERIFY(!dialog->list().rowOf("#looking")); // "Looking…" gave way to the names
        dialog->addButton()->click();
        const auto peers = app.world.store().load().sessions[0].peers;
        QCOMPARE(peers.size(), std::size_t(1));
        QCOMPARE(peers[0].name, std::string("Far Stage"));
        QCOMPARE(peers[0].target, PeerTarget::bonjour("Far Stage"));
    }

    void theDiscoveryWarningsFollowTheDaemon() {
        DiscoveringApp app(sessionOnFreePort("Desk", true));
        AddPeerView* dialog = app.openAddPeer();
        GeneralView* general = app.view().generalPane();
        QVERIFY(!dialog->discoveryWarning()->isVisibleTo(dialog));
        QVERIFY(!general->discoverySection()->isVisibleTo(general));

        QVERIFY(dnssdWorld("daemon-stop"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->discoveryWarning()->isVisibleTo(dialog), 20000);
        QVERIFY(general->discoverySection()->isVisibleTo(general));
        QVERIFY(dialog->discoveryWarning()->text().contains("avahi-daemon is not running"));

        QVERIFY(dnssdWorld("daemon-start"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->discoveryWarning()->isVisibleTo(dialog), 20000);
        QVERIFY(!general->discoverySection()->isVisibleTo(general));
    }
};

QTEST_MAIN(AddPeerDiscoveryTest)
#include "AddPeerDiscoveryTest.moc"
