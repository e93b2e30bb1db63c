#pragma once

#include "updater/CodeResources.h"
#include "updater/Signing.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace velloway::test {

inline const QString releaseID = QStringLiteral("io.github.velloway.Velloway");

// Release bundles signed with a key of the test's own: the running copy in "apps/Velloway"
// and archives of new versions made from folder trees.
struct ReleaseFixture {
    QTemporaryDir folder;
    Signing::KeyPair key = Signing::newKeyPair();

    QString publicKey() const { return QString::fromLatin1(key.publicKey.toBase64()); }
    QString path(const QString& name) const { return folder.filePath(name); }
    QString runningCopy() const { return path("apps/Velloway"); }

    // A bundle at `at`: Info.json, two programs, sealed with `sealKey` (the release key when
    // empty).
    void makeBundle(const QString& at, const QString& version, const QString& id = releaseID,
                    QByteArray sealKey = {}) const {
        QDir().mkpath(at + "/bin");
        write(at + "/Info.json", QJsonDocument(QJsonObject{{"CFBundleIdentifier", id},
                                                           {"CFBundleShortVersionString", version},
                                                           {"VLWUpdatePublicKey", publicKey()}})
                                     .toJson());
        write(at + "/bin/velloway", "#!/bin/sh\necho velloway " + version.toUtf8() + "\n");
        write(at + "/bin/vellowayd", "#!/bin/sh\necho vellowayd\n");
        for (const char* program : {"/bin/velloway", "/bin/vellowayd"}) {
            QFile::setPermissions(at + program, QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther);
        }
        QString error;
        QVERIFY2(CodeResources::write(at, sealKey.isEmpty() ? key.secretKey : sealKey, error),
                 qPrintable(error));
    }

    // A ZIP of the tree under `root` plus crafted entries (see tools/craft_zip.py).
    QString zip(const QString& root, const QStringList& extras = {}) const {
        static int made = 0;
        const QString out = path(QStringLiteral("archive-%1.zip").arg(++made));
        const int status =
            QProcess::execute(QStringLiteral(VELLOWAY_CRAFT_ZIP), QStringList{out, root} + extras);
        [&] { QCOMPARE(status, 0); }();
        return out;
    }

    QString signatureOf(const QString& file, const QByteArray& secretKey = {}) const {
        QFile archive(file);
        archive.open(QIODevice::ReadOnly);
        return QString::fromLatin1(
            Signing::sign(archive.readAll(), secretKey.isEmpty() ? key.secretKey : secretKey)
                .toBase64());
    }

    static void write(const QString& file, const QByteArray& content) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }
};

// Every entry under `root`, a file with its bytes, to show that a refusal changed nothing.
inline QMap<QString, QByteArray> contentsOf(const QString& root) {
    QMap<QString, QByteArray> contents;
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        QFile file(entry.filePath());
        const QString path = QDir(root).relativeFilePath(entry.filePath());
        contents[path] = entry.isDir() || !file.open(QIODevice::ReadOnly) ? QByteArray("(folder)")
                                                                          : file.readAll();
    }
    return contents;
}

// The names in `folder` that begin with `prefix`.
inline QStringList namesStartingWith(const QString& folder, const QString& prefix) {
    return QDir(folder).entryList({prefix + "*"},
                                  QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Answers every alert that opens, with the button `choose` names for its message, and keeps
// what each said: message, informative text and button titles.
class AlertAnswerer {
public:
    explicit AlertAnswerer(std::function<QString(const QString&)> choose)
        : choose_(std::move(choose)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(10);
    }
    struct Seen {
        QString message;
        QString text;
        QStringList buttons;
    };
    std::vector<Seen> seen;

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        Seen alert{box->text(), box->informativeText(), {}};
        for (auto* button : box->buttons()) {
            alert.buttons << button->text();
        }
        const QString chosen = choose_(alert.message);
        seen.push_back(alert);
        for (auto* button : box->buttons()) {
            if (button->text() == chosen) {
                button->click();
                return;
            }
        }
        box->reject();
    }

    std::function<QString(const QString&)> choose_;
    QTimer timer_;
};

} // namespace velloway::test
