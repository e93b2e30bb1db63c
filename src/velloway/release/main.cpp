// velloway-release: the signing steps of the release tool (scripts/release.sh). Keys are
// Ed25519 key pairs; a key file holds the Base64 secret key and is readable by its owner only.
//
//   velloway-release new-key KEYFILE            writes a new key, prints its public key
//   velloway-release public-key KEYFILE         prints the public key
//   velloway-release sign KEYFILE FILE          prints the Base64 signature of FILE
//   velloway-release seal KEYFILE FOLDER        writes FOLDER/CodeResources
//   velloway-release info ID VERSION SITE KEYFILE
//                                               prints the bundle's Info.json
//   velloway-release feed VERSION URL SIGNATURE LENGTH
//                                               prints downloads/latest.json; LENGTH is the
//                                               archive's size in bytes

#include "updater/CodeResources.h"
#include "updater/Signing.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace {

using namespace velloway;

constexpr int usageStatus = 2;

int fail(const QString& text) {
    std::cerr << "velloway-release: " << text.toStdString() << std::endl;
    return 1;
}

void print(const QByteArray& text) {
    std::cout << text.toStdString() << std::endl;
}

std::optional<QByteArray> readSecretKey(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const auto key = Signing::decodeBase64(QString::fromLatin1(file.readAll()));
    return key && Signing::publicKeyOf(*key).size() > 0 ? key : std::nullopt;
}

int newKey(const QString& path) {
    // O_EXCL: an existing key is never overwritten; 0600 from the start, so no moment where
    // others could read it.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return fail(QStringLiteral("can't create %1: %2").arg(path, qt_error_string(errno)));
    }
    const Signing::KeyPair pair = Signing::newKeyPair();
    const QByteArray text = pair.secretKey.toBase64() + '\n';
    const bool written =
        ::write(descriptor, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(descriptor);
    if (!written) {
        return fail(QStringLiteral("can't write %1").arg(path));
    }
    print(pair.publicKey.toBase64());
    return 0;
}

int withKey(const QString& path, const std::function<int(const QByteArray&)>& use) {
    const auto key = readSecretKey(path);
    if (!key) {
        return fail(QStringLiteral("%1 is not a readable signing key").arg(path));
    }
    return use(*key);
}

int signFile(const QByteArray& key, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("can't read %1: %2").arg(path, file.errorString()));
    }
    print(Signing::sign(file.readAll(), key).toBase64());
    return 0;
}

int seal(const QByteArray& key, const QString& folder) {
    QString error;
    return CodeResources::write(folder, key, error) ? 0 : fail(error);
}

int info(const QStringList& values, const QByteArray& key) {
    const QJsonObject properties{
        {"CFBundleIdentifier", values[0]},
        {"CFBundleShortVersionString", values[1]},
        {"VLWUpdateURL", values[2]},
        {"VLWUpdatePublicKey", QString::fromLatin1(Signing::publicKeyOf(key).toBase64())}};
    print(QJsonDocument(properties).toJson(QJsonDocument::Indented).trimmed());
    return 0;
}

// The archive's size goes in as "length", the bound the updater holds the download to.
int feed(const QStringList& values) {
    bool whole = false;
    const qint64 length = values[3].toLongLong(&whole);
    if (!whole || length < 1) {
        return fail(QStringLiteral("'%1' is not a size in bytes").arg(values[3]));
    }
    const QJsonObject update{
        {"url", values[1]}, {"signature", values[2]}, {"length", static_cast<double>(length)}};
    const QJsonObject latest{{"version", values[0]}, {"url", values[1]}, {"update", update}};
    print(QJsonDocument(latest).toJson(QJsonDocument::Indented).trimmed());
    return 0;
}

int usage() {
    std::cerr << "usage: velloway-release new-key KEYFILE | public-key KEYFILE | sign KEYFILE "
                 "FILE | seal KEYFILE FOLDER | info ID VERSION SITE KEYFILE | feed VERSION URL "
                 "SIGNATURE LENGTH"
              << std::endl;
    return usageStatus;
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const QString command = arguments.value(0);
    const QStringList values = arguments.mid(1);
    if (command == "new-key" && values.size() == 1) {
        return newKey(values[0]);
    }
    if (command == "public-key" && values.size() == 1) {
        return withKey(values[0], [](const QByteArray& key) {
            print(Signing::publicKeyOf(key).toBase64());
            return 0;
        });
    }
    if (command == "sign" && values.size() == 2) {
        return withKey(values[0], [&](const QByteArray& key) { return signFile(key, values[1]); });
    }
    if (command == "seal" && values.size() == 2) {
        return withKey(values[0], [&](const QByteArray& key) { return seal(key, values[1]); });
    }
    if (command == "info" && values.size() == 4) {
        return withKey(values[3], [&](const QByteArray& key) { return info(values, key); });
    }
    if (command == "feed" && values.size() == 4) {
        return feed(values);
    }
    return usage();
}
