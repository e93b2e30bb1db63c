// The updater's pure rules: which update sites are accepted, version order, the feed record.

#include "updater/Updater.h"

#include <QtTest>

using namespace velloway;

class UpdaterRulesTest : public QObject {
    Q_OBJECT
private slots:
    void acceptedSites_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://updates.example.org/velloway" << true;
        QTest::newRow("spaces and tabs around") << " \thttps://example.org \t" << true;
        QTest::newRow("http to localhost") << "http://localhost:8080/" << true;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:9000" << true;
        QTest::newRow("http to a host named after localhost")
            << "http://localhost.example.net/" << false;
        QTest::newRow("http to a host named after 127.0.0.1")
            << "http://127.0.0.1.example.net/" << false;
        QTest::newRow("http to another machine") << "http://example.org" << false;
        QTest::newRow("another scheme") << "ftp://example.org" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no host") << "https://" << false;
    }
    void acceptedSites() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(Updater::acceptedSite(text).has_value(), accepted);
    }

    void versionOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        QTest::newRow("numbers, not text") << "v1.10"
                                           << "1.9" << true;
        QTest::newRow("missing places count as 0") << "1.2"
                                                   << "1.2.0" << false;
        QTest::newRow("equal the other way") << "1.2.0"
                                             << "1.2" << false;
        QTest::newRow("suffix counts as 0") << "1.2.1-beta"
                                            << "1.2.0" << false;
        QTest::newRow("older") << "0.9"
                               << "1.0" << false;
        QTest::newRow("longer and newer") << "1.0.0.1"
                                          << "1" << true;
    }
    void versionOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        QCOMPARE(Updater::isNewer(a, b), newer);
    }

    void feedRecord_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("hasUpdate");
        QTest::newRow("minimal") << QByteArray("{\"version\":\"1.1\",\"url\":\"https://x/d\"}")
                                 << true << false;
        QTest::newRow("with update and unknown keys")
            << QByteArray("{\"version\":\"1.1\",\"url\":\"u\",\"extra\":1,"
                          "\"update\":{\"url\":\"https://x/a.zip\",\"signature\":\"c2ln\"}}")
            << true << true;
        QTest::newRow("no version") << QByteArray("{\"url\":\"u\"}") << false << false;
        QTest::newRow("version of the wrong type")
            << QByteArray("{\"version\":2,\"url\":\"u\"}") << false << false;
        QTest::newRow("update without signature")
            << QByteArray("{\"version\":\"1\",\"url\":\"u\",\"update\":{\"url\":\"a\"}}") << false
            << false;
        QTest::newRow("notes of the wrong type")
            << QByteArray("{\"version\":\"1\",\"url\":\"u\",\"notes\":[]}") << false << false;
        QTest::newRow("not JSON") << QByteArray("<html>") << false << false;
    }
    void feedRecord() {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QFETCH(bool, hasUpdate);
        const auto latest = Updater::Latest::decode(json);
        QCOMPARE(latest.has_value(), readable);
        if (latest) {
            QCOMPARE(latest->update.has_value(), hasUpdate);
        }
    }
};

QTEST_APPLESS_MAIN(UpdaterRulesTest)
#include "UpdaterRulesTest.moc"
