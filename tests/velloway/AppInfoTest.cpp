// The running version, from the release folder's Info.json or from the build.

#include "bridge/AppInfo.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace velloway;

class AppInfoTest : public QObject {
    Q_OBJECT
private slots:
    void bundleIsTwoLevelsAboveTheProgram() {
        QCOMPARE(QDir::cleanPath(AppInfo::bundleFolder("/opt/My Apps/Velloway/bin/velloway")),
                 QString("/opt/My Apps/Velloway"));
    }

    void versionFromInfoElseTheBuild_data() {
        QTest::addColumn<QByteArray>("info"); // empty: no Info.json
        QTest::addColumn<QString>("version");
        QTest::newRow("stamped by the release tool")
            << QByteArray("{\"CFBundleShortVersionString\": \"1.4.2\"}") << "1.4.2";
        QTest::newRow("no Info.json") << QByteArray() << "0.1.0-build";
        QTest::newRow("not text") << QByteArray("{\"CFBundleShortVersionString\": 14}")
                                  << "0.1.0-build";
        QTest::newRow("not JSON") << QByteArray("version=1.4") << "0.1.0-build";
    }
    void versionFromInfoElseTheBuild() {
        QFETCH(QByteArray, info);
        QFETCH(QString, version);
        QTemporaryDir bundle;
        if (!info.isEmpty()) {
            QFile file(bundle.filePath("Info.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(info);
        }
        QCOMPARE(AppInfo::versionFrom(AppInfo::readProperties(bundle.path()), "0.1.0-build"),
                 version);
    }
};

QTEST_APPLESS_MAIN(AppInfoTest)
#include "AppInfoTest.moc"
