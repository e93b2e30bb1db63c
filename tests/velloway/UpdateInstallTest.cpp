// Installing a release in place: the archive's signature, the checks of the unpacked copy,
// the swap, and whether the running copy can be replaced where it is. Every refusal leaves
// the running copy byte for byte as it was and names the check that refused.

#include "updater/UpdateInstall.h"

#include "ReleaseFixture.h"
#include "support/LinuxWording.h"
#include "updater/Updater.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace velloway;
using namespace velloway::test;

namespace {

// How a row changes the sealed 2.0 bundle "tree/Velloway" before it is archived.
using Change = std::function<void(ReleaseFixture&, const QString& bundle)>;

struct StageRow {
    const char* name;
    Change change;
    QStringList extraEntries;
    QString expectedVersion;
    QString failure; // the whole description, or its beginning when it ends in "…"
};

const std::vector<StageRow>& stageRows() {
    static const std::vector<StageRow> rows{
        {"another identifier",
         [](ReleaseFixture& release, const QString& bundle) {
             release.makeBundle(bundle, "2.0", "org.example.Other");
         },
         {},
         "2.0",
         "The download contains a different app (org.example.Other)."},
        {"version compared as text",
         {},
         {},
         "v2.0",
         "The download contains version 2.0, not v2.0."},
        {"no app folder",
         [](ReleaseFixture&, const QString& bundle) { QFile::remove(bundle + "/Info.json"); },
         {},
         "2.0",
         "The download doesn't contain the app."},
        {"a file added after sealing",
         [](ReleaseFixture&, const QString& bundle) {
             ReleaseFixture::write(bundle + "/bin/extra", "added");
         },
         {},
         "2.0",
         "CodeResources check failed: bin/extra is not listed"},
        {"a file changed after sealing",
         [](ReleaseFixture&, const QString& bundle) {
             ReleaseFixture::write(bundle + "/bin/velloway", "#!/bin/sh\necho changed\n");
         },
         {},
         "2.0",
         "CodeResources check failed: bin/velloway was changed"},
        {"a file removed after sealing",
         [](ReleaseFixture&, const QString& bundle) { QFile::remove(bundle + "/bin/vellowayd"); },
         {},
         "2.0",
         "CodeResources check failed: bin/vellowayd is missing"},
        {"sealed by another key",
         [](ReleaseFixture& release, const QString& bundle) {
             release.makeBundle(bundle, "2.0", releaseID, Signing::newKeyPair().secretKey);
         },
         {},
         "2.0",
         "CodeResources check failed: CodeResources is not signed by the release key"},
        {"an entry climbing out with ../",
         {},
         {"../escaped=boom"},
         "2.0",
         "The download holds an entry that points outside its folder (../escaped)."},
        {"an absolute entry",
         {},
         {"/tmp/velloway-absolute-entry=boom"},
         "2.0",
         "The download holds an entry that points outside its folder "
         "(/tmp/velloway-absolute-entry)."},
        {"a symlink pointing outside",
         {},
         {"Velloway/bin/escape->../../../escaped"},
         "2.0",
         "The download holds an entry that points outside its folder (Velloway/bin/escape)."},
        {"an absolute symlink",
         {},
         {"Velloway/etc->/etc"},
         "2.0",
         "The download holds an entry that points outside its folder (Velloway/etc)."},
        // Each link's text stays inside; together they lead above the folder.
        {"a chain of links climbing out",
         {},
         {"a/b/s->..", "t->a/b/s/../.."},
         "2.0",
         "The download holds an entry that points outside its folder (t)."},
        {"an entry written through a link",
         {},
         {"Velloway/up->..", "Velloway/up/planted=boom"},
         "2.0",
         "Unpacking failed: …"},
    };
    return rows;
}

bool matches(const QString& description, const QString& expected) {
    return expected.endsWith(QChar(0x2026)) ? description.startsWith(expected.chopped(1))
                                            : description == expected;
}

// Makes `folder` a read-only mount of itself; false where this process may not mount (the
// test command runs this test in a mount namespace of its own when it is root).
bool mountReadOnly(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    return ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) ==
               0;
}

// The arguments process `pid` was started with.
QList<QByteArray> argumentsOf(const QString& pid) {
    QFile file("/proc/" + pid + "/cmdline");
    return file.open(QIODevice::ReadOnly) ? file.readAll().split('\0') : QList<QByteArray>();
}

// The parent of process `pid`: the second field after the parenthesised name in its stat line.
QByteArray parentOf(const QString& pid) {
    QFile file("/proc/" + pid + "/stat");
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray stat = file.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1);
}

// Whether the relauncher of `program` is in its wait for process `old`: still the script it
// started as (its arguments name both), running a child of its own, a step of the wait.
bool waitingRelauncher(const QString& program, qint64 old) {
    QSet<QByteArray> relaunchers;
    QSet<QByteArray> parents;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QList<QByteArray> arguments = argumentsOf(pid);
        if (arguments.contains(QFile::encodeName(program)) &&
            arguments.contains(QByteArray::number(old))) {
            relaunchers.insert(pid.toUtf8());
        }
        parents.insert(parentOf(pid));
    }
    return relaunchers.intersects(parents);
}

} // namespace

class UpdateInstallTest : public QObject {
    Q_OBJECT
private slots:
    void verifiesTheArchiveAgainstTheKey_data() {
        QTest::addColumn<int>("row");
        for (int row = 0; row < 6; ++row) {
            const char* names[] = {"genuine",          "line breaks around both texts",
                                   "another key",      "signature not Base64",
                                   "one changed byte", "key of the wrong length"};
            QTest::newRow(names[row]) << row;
        }
    }
    void verifiesTheArchiveAgainstTheKey() {
        QFETCH(int, row);
        ReleaseFixture release;
        const QString zip = release.path("release.zip");
        ReleaseFixture::write(zip, QByteArray(4096, 'z'));
        QString signature = release.signatureOf(zip);
        QString key = release.publicKey();
        bool genuine = false;
        switch (row) {
        case 0:
            genuine = true;
            break;
        case 1:
            signature += "\n";
            key = " " + key + "\r\n";
            genuine = true;
            break;
        case 2:
            signature = release.signatureOf(zip, Signing::newKeyPair().secretKey);
            break;
        case 3:
            signature = "not*Base64!";
            break;
        case 4:
            ReleaseFixture::write(zip, QByteArray(4095, 'z') + 'y');
            break;
        case 5:
            key = QString::fromLatin1(QByteArray(31, 'k').toBase64());
            break;
        }
        QCOMPARE(UpdateInstall::verify(zip, signature, key), genuine);
    }

    void refusesWhatIsNotTheAnnouncedRelease_data() {
        QTest::addColumn<int>("row");
        for (int row = 0; row < static_cast<int>(stageRows().size()); ++row) {
            QTest::newRow(stageRows()[row].name) << row;
        }
    }
    void refusesWhatIsNotTheAnnouncedRelease() {
        QFETCH(int, row);
        const StageRow& stage = stageRows()[row];
        ReleaseFixture release;
        release.makeBundle(release.runningCopy(), "1.0");
        const auto before = contentsOf(release.path("apps"));
        const QString bundle = release.path("tree/Velloway");
        release.makeBundle(bundle, "2.0");
        if (stage.change) {
            stage.change(release, bundle);
        }
        const QString zip = release.zip(release.path("tree"), stage.extraEntries);

        const auto result = UpdateInstall::stage(zip, release.runningCopy(), releaseID,
                                                 stage.expectedVersion, release.publicKey());

        const auto* failure = std::get_if<UpdateInstall::Failure>(&result);
        QVERIFY(failure);
        QVERIFY2(matches(failure->description, stage.failure), qPrintable(failure->description));
        QCOMPARE(contentsOf(release.path("apps")), before); // no staging folder left either
        QVERIFY(!QFile::exists(release.path("escaped")));
        QVERIFY(!QFile::exists("/tmp/velloway-absolute-entry"));
    }

    void anArchiveThatIsNoZIPIsRefusedByTheUnpacker() {
        ReleaseFixture release;
        release.makeBundle(release.runningCopy(), "1.0");
        const QString zip = release.path("not-a.zip");
        ReleaseFixture::write(zip, "this is not a ZIP archive");
        const auto result =
            UpdateInstall::stage(zip, release.runningCopy(), releaseID, "2.0", release.publicKey());
        const auto* failure = std::get_if<UpdateInstall::Failure>(&result);
        QVERIFY(failure);
        QVERIFY2(failure->description.startsWith("Unpacking failed: "),
                 qPrintable(failure->description));
        QCOMPARE(namesStartingWith(release.path("apps"), ".velloway-update-"), QStringList());
    }

    void aGenuineReleaseIsStagedBesideAndSwappedIntoPlace() {
        ReleaseFixture release;
        release.makeBundle(release.runningCopy(), "1.0");
        release.makeBundle(release.path("tree/Velloway-2.0"), "2.0"); // any folder name
        const QString zip = release.zip(release.path("tree"));

        const auto result =
            UpdateInstall::stage(zip, release.runningCopy(), releaseID, "2.0", release.publicKey());
        const auto* staged = std::get_if<UpdateInstall::Staged>(&result);
        QVERIFY(staged);
        QCOMPARE(QFileInfo(staged->app).fileName(), QString("Velloway"));
        QCOMPARE(QFileInfo(staged->folder).absolutePath(), release.path("apps"));
        QVERIFY(QFileInfo(staged->app + "/bin/velloway").isExecutable());

        QCOMPARE(UpdateInstall::replace(release.runningCopy(), *staged), std::nullopt);
        QFile info(release.runningCopy() + "/Info.json");
        QVERIFY(info.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(info.readAll())["CFBundleShortVersionString"],
                 QJsonValue("2.0"));
        QCOMPARE(QDir(release.path("apps"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Velloway"}); // the old copy went with the staging folder
    }

    // A link at the top that names the app folder is never taken for it: the swap would put
    // a link to the discarded staging folder in place of the app.
    void aTopLevelLinkIsNeverTakenAsTheApp() {
        ReleaseFixture release;
        release.makeBundle(release.runningCopy(), "1.0");
        release.makeBundle(release.path("tree/Velloway"), "2.0");
        const QString zip = release.zip(release.path("tree"), {"0-link->Velloway"});
        const auto result =
            UpdateInstall::stage(zip, release.runningCopy(), releaseID, "2.0", release.publicKey());
        const auto* staged = std::get_if<UpdateInstall::Staged>(&result);
        QVERIFY(staged);
        QVERIFY(!QFileInfo(staged->app).isSymLink());
        QCOMPARE(UpdateInstall::replace(release.runningCopy(), *staged), std::nullopt);
        QVERIFY(!QFileInfo(release.runningCopy()).isSymLink());
        QVERIFY(QFileInfo(release.runningCopy() + "/Info.json").isFile());
    }

    // What an update left when the application ended in the middle of it goes at the next
    // start; only this user's entries of those names go.
    void leftoversOfEarlierUpdatesAreRemoved() {
        ReleaseFixture release;
        release.makeBundle(release.runningCopy(), "1.0");
        QTemporaryDir temporary;
        qputenv("TMPDIR", temporary.path().toLocal8Bit());
        QVERIFY(QDir().mkpath(release.path("apps/.velloway-update-ab12CD/unpacked/Velloway")));
        ReleaseFixture::write(temporary.filePath("VLW-update-1234.zip"), "partial");
        ReleaseFixture::write(temporary.filePath("other.zip"), "someone else's");
        UpdateInstall::removeLeftovers(release.runningCopy());
        qunsetenv("TMPDIR");
        QCOMPARE(QDir(release.path("apps"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Velloway"});
        QCOMPARE(QDir(temporary.path()).entryList(QDir::Files), QStringList{"other.zip"});
    }

    void aFailedSwapKeepsTheRunningCopy() {
        ReleaseFixture release;
        release.makeBundle(release.path("tree/Velloway"), "2.0");
        const QString zip = release.zip(release.path("tree"));
        release.makeBundle(release.runningCopy(), "1.0");
        const auto result =
            UpdateInstall::stage(zip, release.runningCopy(), releaseID, "2.0", release.publicKey());
        QVERIFY(std::holds_alternative<UpdateInstall::Staged>(result));
        const auto& staged = std::get<UpdateInstall::Staged>(result);
        const auto error = UpdateInstall::replace(release.path("apps/Gone"), staged);
        QVERIFY(error && !error->isEmpty());
        QVERIFY(!QFile::exists(staged.folder));
    }

    // The relaunch waits for the old process to end, then runs the bundle's program with
    // nothing of the old process open but standard input, output and error.
    void theRelaunchWaitsAndStartsTheNewCopyWithoutInheritedFiles() {
        ReleaseFixture release;
        const QString program = release.runningCopy() + "/bin/velloway";
        QDir().mkpath(release.runningCopy() + "/bin");
        ReleaseFixture::write(program, "#!/usr/bin/python3\nimport os, sys\n"
                                       "open(sys.argv[0] + '.seen', 'w').write("
                                       "' '.join(os.listdir('/proc/self/fd')))\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 200); // not close-on-exec
        QProcess old;
        old.start("sleep", {"600"}); // ends only when the test ends it
        QVERIFY(old.waitForStarted());

        QVERIFY(UpdateInstall::startRelaunch(old.processId(), release.runningCopy()));
        // While the old process runs, the relauncher polls: it runs a step of its wait
        // (a child of its own) and has not started the new copy.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return QFile::exists(program + ".seen") ||
                       waitingRelauncher(program, old.processId());
            },
            30'000));
        QVERIFY(!QFile::exists(program + ".seen"));
        old.kill();
        QVERIFY(old.waitForFinished(30'000));
        QVERIFY(QTest::qWaitFor([&] { return QFile(program + ".seen").size() > 0; }, 30'000));
        QFile list(program + ".seen");
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QStringList descriptors = QString::fromUtf8(list.readAll()).split(' ');
        QVERIFY2(!descriptors.contains(QString::number(leaked)), qPrintable(descriptors.join(' ')));
        ::close(leaked);
    }

    // A copy in a folder the user can't write to, or on a read-only mount, is offered as a
    // download; anywhere else it installs in place.
    void theOfferFollowsWhetherTheCopyCanBeReplaced() {
        ReleaseFixture release;
        release.makeBundle(release.runningCopy(), "1.0");
        const Updater::Latest latest{
            "2.0", "", "https://example.net/Velloway-2.0.zip", "",
            Updater::UpdateFile{"https://example.net/Velloway-2.0.zip", "c2ln", std::nullopt}};
        const QJsonObject properties{{"VLWUpdateURL", "https://example.net/"},
                                     {"VLWUpdatePublicKey", release.publicKey()},
                                     {"CFBundleShortVersionString", "1.0"}};
        Updater updater(properties, release.runningCopy());
        QVERIFY(updater.canInstall(latest));
        AlertAnswerer later([](const QString&) { return QStringLiteral("Later"); });
        updater.offer(latest);
        QCOMPARE(later.seen.at(0).buttons, QStringList({"Install and Relaunch", "Later"}));

        if (::geteuid() == 0) {
            if (!mountReadOnly(release.path("apps"))) {
                QSKIP("no mount namespace of its own to make a read-only mount in");
            }
        } else {
            QFile::setPermissions(release.path("apps"), QFile::ReadOwner | QFile::ExeOwner);
        }
        QVERIFY(!UpdateInstall::canReplace(release.runningCopy()));
        QVERIFY(!updater.canInstall(latest));
        updater.offer(latest);
        QCOMPARE(later.seen.at(1).buttons, QStringList({"Download", "Later"}));
        QVERIFY(later.seen.at(1).text.endsWith(QString::fromStdString(
            LinuxWording::manualUpdateHint + LinuxWording::oneClickUpdateHint)));
        if (::geteuid() == 0) {
            ::umount(QFile::encodeName(release.path("apps")).constData());
        } else {
            QFile::setPermissions(release.path("apps"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    // On a file system that can't exchange two entries in one step (here FUSE, through
    // bindfs) the swap would fail after the whole download: the offer is the download, with
    // the reason.
    void aFileSystemWithoutExchangeIsOfferedTheDownload() {
        ReleaseFixture release;
        release.makeBundle(release.path("disk/Velloway"), "1.0");
        QVERIFY(QDir().mkpath(release.path("apps")));
        if (QProcess::execute("bindfs", {release.path("disk"), release.path("apps")}) != 0) {
            QSKIP("bindfs can't mount here (no FUSE)");
        }
        const auto unmount = qScopeGuard([&] {
            QProcess::execute("fusermount", {"-u", release.path("apps")});
        });
        QCOMPARE(UpdateInstall::replaceProblem(release.runningCopy()),
                 std::optional(UpdateInstall::ReplaceProblem::noExchange));
        const Updater::Latest latest{
            "2.0", "", "https://example.net/Velloway-2.0.zip", "",
            Updater::UpdateFile{"https://example.net/Velloway-2.0.zip", "c2ln", std::nullopt}};
        Updater updater(QJsonObject{{"VLWUpdateURL", "https://example.net/"},
                                    {"VLWUpdatePublicKey", release.publicKey()},
                                    {"CFBundleShortVersionString", "1.0"}},
                        release.runningCopy());
        AlertAnswerer later([](const QString&) { return QStringLiteral("Later"); });
        updater.offer(latest);
        QCOMPARE(later.seen.at(0).buttons, QStringList({"Download", "Later"}));
        QVERIFY2(later.seen.at(0).text.contains("can't swap folders in one step"),
                 qPrintable(later.seen.at(0).text));
        QCOMPARE(QDir(release.path("disk"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Velloway"}); // the probe left nothing behind
    }
};

QTEST_MAIN(UpdateInstallTest)
#include "UpdateInstallTest.moc"
