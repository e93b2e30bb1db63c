// Where the single-instance socket lives without a runtime folder: in "velloway-<uid>" of the
// temporary folder, trusted only when that folder is this user's own real folder. A later
// launch's request reaches the running one with its activation token, if it had one.

#include "bridge/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace velloway;

class SingleInstanceTest : public QObject {
    Q_OBJECT
public:
    enum class Found { nothing, ownOpenFolder, linkToOwnFolder, othersFolder };
    Q_ENUM(Found)

private slots:
    void aLaterLaunchHandsOverItsActivationToken_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("received");
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("a token") << QStringLiteral("weston-1:2 x")
                                 << QStringLiteral("weston-1:2 x");
        QTest::newRow("a line break, not sent") << QStringLiteral("a\nshow") << QString();
    }
    void aLaterLaunchHandsOverItsActivationToken() {
        QFETCH(QString, token);
        QFETCH(QString, received);
        QTemporaryDir folder;
        const QString socket = folder.filePath(QStringLiteral("velloway.socket"));
        SingleInstance running(socket);
        std::optional<QString> handedOver;
        QVERIFY(running.listen([&](const QString& given) { handedOver = given; }));

        // The later launch waits for its answer, so it asks from a thread of its own.
        bool answered = false;
        QThread* later =
            QThread::create([&] { answered = SingleInstance(socket).askRunningToShow(token); });
        later->start();
        QTRY_VERIFY(later->isFinished());
        delete later;
        QVERIFY(answered);
        QCOMPARE(handedOver, std::optional(received));
    }

    void theFallbackFolderMustBeTheUsersOwn_data() {
        QTest::addColumn<Found>("found");
        QTest::addColumn<bool>("used");
        QTest::newRow("no folder yet") << Found::nothing << true;
        QTest::newRow("own folder open to all") << Found::ownOpenFolder << true;
        QTest::newRow("a link to an own folder") << Found::linkToOwnFolder << false;
        QTest::newRow("another user's folder") << Found::othersFolder << false;
    }
    void theFallbackFolderMustBeTheUsersOwn() {
        QFETCH(Found, found);
        QFETCH(bool, used);
        QTemporaryDir temporary;
        qputenv("TMPDIR", temporary.path().toLocal8Bit());
        qunsetenv("XDG_RUNTIME_DIR");
        const QString folder = temporary.filePath(QStringLiteral("velloway-%1").arg(::getuid()));
        const QByteArray path = QFile::encodeName(folder);
        switch (found) {
        case Found::nothing:
            break;
        case Found::ownOpenFolder:
        case Found::othersFolder:
            QVERIFY(::mkdir(path.constData(), 0700) == 0);
            QVERIFY(::chmod(path.constData(), 0777) == 0);
            if (found == Found::othersFolder) {
                if (::geteuid() != 0) {
                    QSKIP("only root can give a folder to another user");
                }
                QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
            }
            break;
        case Found::linkToOwnFolder:
            QVERIFY(QDir().mkdir(temporary.filePath("elsewhere")));
            QVERIFY(QFile::link(temporary.filePath("elsewhere"), folder));
            break;
        }

        const SingleInstance instance;
        qunsetenv("TMPDIR");
        QCOMPARE(instance.socketPath().startsWith(folder + "/"), used);
        if (used) {
            struct stat status {};
            QVERIFY(::lstat(path.constData(), &status) == 0);
            QCOMPARE(status.st_mode & 0777, 0700u);
        } else {
            QVERIFY(instance.socketPath().isEmpty());
        }
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
