// Opening at login as an XDG autostart entry.

#include "bridge/LoginItem.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace velloway;
using Status = LoginItem::Status;

namespace {

// An executable file at `path` inside `folder`.
QString makeProgram(const QTemporaryDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeOwner);
    return path;
}

void writeEntry(const LoginItem& item, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(item.entryPath()).absolutePath());
    QFile file(item.entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// The entry's Exec= line as written, or nothing.
QString execLine(const LoginItem& item) {
    QFile file(item.entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    const auto lines = QString::fromUtf8(file.readAll()).split('\n');
    const auto exec = std::ranges::find_if(
        lines, [](const QString& line) { return line.startsWith(QStringLiteral("Exec=")); });
    return exec == lines.end() ? QString() : *exec;
}

} // namespace

class LoginItemTest : public QObject {
    Q_OBJECT
private slots:
    // `inQuotes`: the Exec= value after the temporary folder, as the desktop entry format
    // wants it. Inside double quotes " ` $ and \ take a backslash and % is doubled; then the
    // string escape doubles every backslash once more.
    void execValueNamesTheProgramBack_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inQuotes");
        QTest::newRow("plain") << "bin/velloway"
                               << "bin/velloway";
        QTest::newRow("space") << "My Apps/Velloway/bin/velloway"
                               << "My Apps/Velloway/bin/velloway";
        QTest::newRow("quote and dollar") << R"(a "b" $HOME/velloway)"
                                          << R"(a \\"b\\" \\$HOME/velloway)";
        QTest::newRow("backslash and backquote") << R"(x\y `z`/velloway)"
                                                 << R"(x\\\\y \\`z\\`/velloway)";
        QTest::newRow("percent") << "100% MIDI/velloway"
                                 << "100%% MIDI/velloway";
    }
    void execValueNamesTheProgramBack() {
        QFETCH(QString, name);
        QFETCH(QString, inQuotes);
        QTemporaryDir folder;
        QVERIFY2(!folder.path().contains(QRegularExpression(R"([^A-Za-z0-9/._-])")),
                 qPrintable("the temporary folder needs quoting itself: " + folder.path()));
        const QString program = makeProgram(folder, name);
        const LoginItem item(folder.filePath("autostart"), program);
        QCOMPARE(item.set(true), std::nullopt);
        QCOMPARE(execLine(item), "Exec=\"" + folder.path() + "/" + inQuotes + "\"");
        QCOMPARE(item.status(), Status::enabled); // read back through the file's escapes
    }

    void statusFollowsTheEntry_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("status");
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nType=Application\nExec=%1\n"
                                              "Hidden=true\n")
                                << int(Status::notRegistered);
        QTest::newRow("program gone")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=/nowhere/velloway\n")
            << int(Status::notRegistered);
        QTest::newRow("exec in another group")
            << QByteArray("[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=%1\n")
            << int(Status::notRegistered);
        QTest::newRow("another entry's program, with arguments")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=%1 --minimized\n")
            << int(Status::enabled);
        QTest::newRow("hidden=false")
            << QByteArray("[Desktop Entry]\nExec=%1\nHidden=false\n") << int(Status::enabled);
    }
    void statusFollowsTheEntry() {
        QFETCH(QByteArray, entry);
        QFETCH(int, status);
        QTemporaryDir folder;
        const QString program = makeProgram(folder, "velloway");
        const LoginItem item(folder.filePath("autostart"), program);
        writeEntry(item, QString::fromUtf8(entry).arg(program).toUtf8());
        QCOMPARE(int(item.status()), status);
    }

    void switchingOffRemovesTheEntry() {
        QTemporaryDir folder;
        const LoginItem item(folder.filePath("autostart"), makeProgram(folder, "velloway"));
        QCOMPARE(item.status(), Status::notRegistered);
        QCOMPARE(item.set(true), std::nullopt);
        QCOMPARE(item.status(), Status::enabled);
        QCOMPARE(item.set(false), std::nullopt);
        QVERIFY(!QFile::exists(item.entryPath()));
        QCOMPARE(item.status(), Status::notRegistered);
        QCOMPARE(item.set(false), std::nullopt); // already off
    }

    void unknownProgramIsNotFound() {
        QTemporaryDir folder;
        const LoginItem item(folder.filePath("autostart"), QString());
        QCOMPARE(item.status(), Status::notFound);
        QVERIFY(item.set(true).has_value());
    }

    void unwritableFolderSaysWhy() {
        QTemporaryDir folder;
        // A file where the folder should be: no user, root included, can create it.
        QFile blocker(folder.filePath("autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const LoginItem item(folder.filePath("autostart"), makeProgram(folder, "velloway"));
        const auto failure = item.set(true);
        QVERIFY(failure.has_value());
        QVERIFY2(failure->contains(folder.filePath("autostart")), qPrintable(*failure));
        QCOMPARE(item.status(), Status::notRegistered);
    }
};

QTEST_APPLESS_MAIN(LoginItemTest)
#include "LoginItemTest.moc"
