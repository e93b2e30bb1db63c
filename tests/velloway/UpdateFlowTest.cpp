// The updater against a real HTTP server on 127.0.0.1: the feed check and what it reports,
// and the download of an accepted release up to the checks, as a user sees them in alerts.

#include "LocalWebServer.h"
#include "ReleaseFixture.h"
#include "updater/UpdateSession.h"
#include "updater/Updater.h"

#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

using namespace velloway;
using namespace velloway::test;

namespace {

QByteArray feedFor(const QString& version, const QString& archiveURL = {},
                   const QString& signature = {}, qint64 length = 0) {
    QJsonObject feed{{"version", version}, {"url", "https://example.net/Velloway.zip"}};
    if (!archiveURL.isEmpty()) {
        QJsonObject update{{"url", archiveURL}, {"signature", signature}};
        if (length > 0) {
            update["length"] = length;
        }
        feed["update"] = update;
    }
    return QJsonDocument(feed).toJson();
}

// While alive, the process may write no file larger than `bytes`: a disk that fills up.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        const rlimit limit{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

// Waits until `done` holds, turning the event loop meanwhile.
bool eventually(const std::function<bool()>& done, int seconds = 30) {
    return QTest::qWaitFor(done, seconds * 1000);
}

} // namespace

class UpdateFlowTest : public QObject {
    Q_OBJECT
public:
    // What goes wrong on the way to an install.
    enum class Trouble {
        none,
        otherKey,
        cutShort,
        feedLengthSmaller,
        plainHTTPElsewhere,
        fullDisk
    };
    Q_ENUM(Trouble)

private slots:
    void initTestCase() {
        // Downloads land in a temporary folder of this test's own.
        qputenv("TMPDIR", temporaries_.path().toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
    }

    void checkReportsWhatTheSiteAnswered_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("available");
        QTest::newRow("a newer release") << 200 << feedFor("2.0") << "Velloway 2.0 is available"
                                         << "You have version 1.0.…" << true;
        QTest::newRow("the same version") << 200 << feedFor("1.0") << "You're up to date"
                                          << "Velloway 1.0 is the newest version." << false;
        QTest::newRow("nothing published") << 404 << QByteArray() << "Couldn't check for updates"
                                           << "No release has been published yet." << false;
        QTest::newRow("a server error") << 500 << feedFor("2.0") << "Couldn't check for updates"
                                        << "The update site answered with an error (500)." << false;
        QTest::newRow("a feed that is not JSON")
            << 200 << QByteArray("<html>") << "Couldn't check for updates"
            << "The update site answered with an error (200)." << false;
        QTest::newRow("a feed cut short") << -1 << feedFor("2.0") << "Couldn't check for updates"
                                          << "Connection closed" << false;
    }
    void checkReportsWhatTheSiteAnswered() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, alert);
        QFETCH(QString, text);
        QFETCH(bool, available);
        LocalWebServer site;
        if (status < 0) {
            site.answerCutShort("/downloads/latest.json", body, body.size() / 2);
        } else {
            site.answer("/downloads/latest.json", status, body);
        }
        auto updater = updaterFor(site);
        AlertAnswerer answerer([](const QString&) { return QStringLiteral("Later"); });

        updater->check(true);
        QVERIFY(updater->checking.get());
        updater->check(true); // a second check while one runs asks nothing
        QVERIFY(eventually([&] { return !answerer.seen.empty(); }));

        QCOMPARE(site.requests("/downloads/latest.json"), 1);
        QCOMPARE(answerer.seen.front().message, alert);
        QVERIFY2(text.endsWith(QChar(0x2026))
                     ? answerer.seen.front().text.startsWith(text.chopped(1))
                     : answerer.seen.front().text == text,
                 qPrintable(answerer.seen.front().text));
        QCOMPARE(updater->available.get().has_value(), available);
        QCOMPARE(updater->lastError.get().has_value(), alert == "Couldn't check for updates");
    }

    void aReleaseWithoutUpdateFileIsOnlyOfferedAsADownload() {
        LocalWebServer site;
        site.answer("/downloads/latest.json", 200, feedFor("2.0"));
        auto updater = updaterFor(site);
        AlertAnswerer answerer([](const QString&) { return QStringLiteral("Later"); });
        updater->check(true);
        QVERIFY(eventually([&] { return !answerer.seen.empty(); }));
        QCOMPARE(answerer.seen.front().buttons, QStringList({"Download", "Later"}));
    }

    void aSiteThatNeverAnswersRunsIntoTheTimeOut() {
        LocalWebServer site;
        site.neverAnswer("/downloads/latest.json");
        auto updater = updaterFor(site);
        updater->check(false);
        QVERIFY(eventually([&] { return !updater->checking.get(); }, 40));
        QCOMPARE(updater->lastError.get(), std::optional<QString>("The request timed out."));
    }

    // Each ends in "Couldn't install the update" with the reason, the running copy untouched
    // and no downloaded file left behind. A download that did not arrive whole is never called
    // a forgery.
    void aFailedInstallSaysWhyAndChangesNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<Trouble>("trouble");
        QTest::addColumn<QString>("reason"); // "*" stands for the archive's size
        QTest::newRow("archive not found") << 404 << Trouble::none << "The download failed (404).";
        QTest::newRow("signed by another key")
            << 200 << Trouble::otherKey
            << "The download couldn't be verified as a genuine Velloway release.";
        QTest::newRow("cut short by the server") << 200 << Trouble::cutShort << "Connection closed";
        QTest::newRow("larger than the feed says")
            << 200 << Trouble::feedLengthSmaller
            << "The download is larger than the release (over 1000 bytes).";
        QTest::newRow("plain http to another machine")
            << 200 << Trouble::plainHTTPElsewhere
            << "The update's address isn't secure: it must use https.";
        QTest::newRow("the disk is full")
            << 200 << Trouble::fullDisk << "Couldn't save the download: File too large";
    }
    void aFailedInstallSaysWhyAndChangesNothing() {
        QFETCH(int, status);
        QFETCH(Trouble, trouble);
        QFETCH(QString, reason);
        ReleaseFixture release;
        release.makeBundle(release.runningCopy(), "1.0");
        release.makeBundle(release.path("tree/Velloway"), "2.0");
        // Noise that does not compress makes the archive larger than the full disk allows.
        QByteArray noise(300'000, 0);
        for (char& byte : noise) {
            byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
        }
        QFile padding(release.path("tree/Velloway/padding"));
        QVERIFY(padding.open(QIODevice::WriteOnly));
        padding.write(noise);
        padding.close();
        const QString zip = release.zip(release.path("tree"));
        QFile archive(zip);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QByteArray bytes = archive.readAll();
        LocalWebServer site;
        const QString signature = release.signatureOf(
            zip, trouble == Trouble::otherKey ? Signing::newKeyPair().secretKey : QByteArray());
        const QString archiveURL = trouble == Trouble::plainHTTPElsewhere
                                       ? "http://example.net/Velloway-2.0.zip"
                                       : site.site().toString() + "Velloway-2.0.zip";
        site.answer("/downloads/latest.json", 200,
                    feedFor("2.0", archiveURL, signature,
                            trouble == Trouble::feedLengthSmaller ? 1000 : 0));
        if (trouble == Trouble::cutShort) {
            site.answerCutShort("/Velloway-2.0.zip", bytes, bytes.size() / 2);
        } else {
            site.answer("/Velloway-2.0.zip", status, bytes);
        }
        std::optional<FileSizeLimit> disk;
        if (trouble == Trouble::fullDisk) {
            disk.emplace(100'000);
        }
        const auto before = contentsOf(release.path("apps"));
        auto updater = updaterFor(site, release);
        AlertAnswerer answerer([](const QString& message) {
            return message.endsWith("is available") ? QStringLiteral("Install and Relaunch")
                                                    : QStringLiteral("OK");
        });

        updater->check(true);
        QVERIFY(eventually([&] { return answerer.seen.size() == 2; }));
        QCOMPARE(answerer.seen[1].message, QString("Couldn't install the update"));
        QCOMPARE(answerer.seen[1].text,
                 reason + "\n\nNothing was changed. You can download the new version and install "
                          "it by hand instead.");
        QCOMPARE(answerer.seen[1].buttons, QStringList({"Download Manually", "OK"}));
        QVERIFY(eventually([&] { return updater->session() == nullptr; }));
        disk.reset();
        QCOMPARE(contentsOf(release.path("apps")), before);
        QCOMPARE(namesStartingWith(temporaries_.path(), "VLW-update-"), QStringList());
    }

    // Escape while downloading, or the application ending then: no alert, no file left.
    void aDownloadEndedEarlyEndsQuietly_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Escape") << true;
        QTest::newRow("the application ending") << false;
    }
    void aDownloadEndedEarlyEndsQuietly() {
        QFETCH(bool, byEscape);
        ReleaseFixture release;
        release.makeBundle(release.runningCopy(), "1.0");
        LocalWebServer site;
        site.answer("/downloads/latest.json", 200,
                    feedFor("2.0", site.site().toString() + "Velloway-2.0.zip", "c2ln"));
        site.answerSlowly("/Velloway-2.0.zip", QByteArray(200'000, 'z'), 100, 100);
        auto updater = updaterFor(site, release);
        AlertAnswerer answerer(
            [](const QString&) { return QStringLiteral("Install and Relaunch"); });
        updater->check(true);
        QVERIFY(eventually([&] {
            return updater->session() && updater->session()->panel() &&
                   !namesStartingWith(temporaries_.path(), "VLW-update-").isEmpty();
        }));
        QDialog* panel = updater->session()->panel();
        QCOMPARE(panel->windowTitle(), QString("Updating Velloway"));
        QVERIFY(panel->findChild<QPushButton*>()->isEnabled());

        if (byEscape) {
            QTest::keyClick(panel, Qt::Key_Escape);
            QVERIFY(eventually([&] { return updater->session() == nullptr; }));
        } else {
            updater.reset();
        }
        // What was still under way ends and removes its download from the temporary folder.
        QVERIFY2(eventually([&] {
                     return namesStartingWith(temporaries_.path(), "VLW-update-").isEmpty();
                 }),
                 qPrintable(namesStartingWith(temporaries_.path(), "VLW-update-").join(' ')));
        QCOMPARE(answerer.seen.size(), std::size_t{1}); // the offer, and no alert after it
    }

    // The application ending (quit, logout, a termination signal) while a genuine download is
    // checked: the copy staged meanwhile goes, and the running copy stays.
    void endingWhileCheckingLeavesNothingBehind() {
        ReleaseFixture release;
        release.makeBundle(release.runningCopy(), "1.0");
        release.makeBundle(release.path("tree/Velloway"), "2.0");
        const QString zip = release.zip(release.path("tree"));
        QFile archive(zip);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        LocalWebServer site;
        site.answer(
            "/downloads/latest.json", 200,
            feedFor("2.0", site.site().toString() + "Velloway-2.0.zip", release.signatureOf(zip)));
        site.answer("/Velloway-2.0.zip", 200, archive.readAll());
        const auto before = contentsOf(release.path("apps"));
        auto updater = updaterFor(site, release);
        AlertAnswerer answerer(
            [](const QString&) { return QStringLiteral("Install and Relaunch"); });
        updater->check(true);
        // Seen before the result of the check is handled, which would change the line.
        QVERIFY(eventually([&] {
            const auto* session = updater->session();
            const auto* label =
                session && session->panel() ? session->panel()->findChild<QLabel*>() : nullptr;
            return label && label->text() == "Checking the download\u2026";
        }));
        updater.reset();
        QCOMPARE(contentsOf(release.path("apps")), before);
        QCOMPARE(namesStartingWith(release.path("apps"), ".velloway-update-"), QStringList());
        QCOMPARE(namesStartingWith(temporaries_.path(), "VLW-update-"), QStringList());
    }

private:
    std::unique_ptr<Updater> updaterFor(const LocalWebServer& site,
                                        const ReleaseFixture& release = ReleaseFixture()) {
        return std::make_unique<Updater>(QJsonObject{{"VLWUpdateURL", site.site().toString()},
                                                     {"VLWUpdatePublicKey", release.publicKey()},
                                                     {"CFBundleIdentifier", releaseID},
                                                     {"CFBundleShortVersionString", "1.0"}},
                                         release.runningCopy());
    }

    QTemporaryDir temporaries_;
};

QTEST_MAIN(UpdateFlowTest)
#include "UpdateFlowTest.moc"
