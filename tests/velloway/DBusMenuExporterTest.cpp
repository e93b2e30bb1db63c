// The tray menu's labels as a StatusNotifierItem host reads them from dbusmenu, where "_" marks
// a mnemonic: every character of a name shows as written.

#include "tray/DBusMenuExporter.h"

#include <QtTest>

using namespace velloway;

class DBusMenuExporterTest : public QObject {
    Q_OBJECT
private slots:
    void labelsShowEveryCharacterAsWritten_data() {
        QTest::addColumn<QString>("actionText");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << "Quit Velloway"
                               << "Quit Velloway";
        QTest::newRow("an escaped ampersand") << "Rock && Roll"
                                              << "Rock & Roll";
        QTest::newRow("an underscore") << "my_studio"
                                       << "my__studio";
        QTest::newRow("a mnemonic") << "&Settings"
                                    << "_Settings";
        QTest::newRow("both at the end") << "a_&&"
                                         << "a__&";
        QTest::newRow("a lone ampersand at the end") << "R&"
                                                     << "R&";
    }
    void labelsShowEveryCharacterAsWritten() {
        QFETCH(QString, actionText);
        QFETCH(QString, label);
        QCOMPARE(DBusMenuExporter::label(actionText), label);
    }
};

QTEST_MAIN(DBusMenuExporterTest)
#include "DBusMenuExporterTest.moc"
