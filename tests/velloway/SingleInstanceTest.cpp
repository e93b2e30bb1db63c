// Where the single-instance socket lives without a runtime folder: in "velloway-<uid>" of the
// temporary folder, trusted only when that folder is this user's own real folder.

#include "bridge/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace velloway;

class SingleInstanceTest : public QObject {
    Q_OBJECT
public:
    enum class Found { nothing, ownOpenFolder, linkToOwnFolder, othersFolder };
    Q_ENUM(Found)

private slots:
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
