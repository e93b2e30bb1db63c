#include "updater/CodeResources.h"

#include "updater/Signing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <variant>

namespace velloway::CodeResources {

namespace {

using Digests = std::map<QString, QByteArray>; // by path, sorted

std::optional<QByteArray> digestOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return std::nullopt;
    }
    return hash.result().toHex();
}

// The digests of the folder's files, or the path of the first entry that is neither a folder
// nor a readable regular file.
std::variant<Digests, QString> digestsIn(const QString& folder) {
    const QDir root(folder);
    Digests digests;
    QDirIterator entries(folder,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        const QString path = root.relativeFilePath(entry.filePath());
        if (entry.isDir() && !entry.isSymLink()) {
            continue;
        }
        const auto digest =
            entry.isFile() && !entry.isSymLink() ? digestOf(entry.filePath()) : std::nullopt;
        if (!digest) {
            return path;
        }
        if (path != fileName) {
            digests[path] = *digest;
        }
    }
    return digests;
}

QByteArray textOf(const Digests& digests) {
    QByteArray text;
    for (const auto& [path, digest] : digests) {
        text += digest + "  " + path.toUtf8() + '\n';
    }
    return text;
}

Digests parse(const QByteArray& text) {
    Digests digests;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype gap = line.indexOf("  ");
        if (gap > 0) {
            digests[QString::fromUtf8(line.mid(gap + 2))] = line.left(gap);
        }
    }
    return digests;
}

QString differenceBetween(const Digests& listed, const Digests& found) {
    for (const auto& [path, digest] : found) {
        const auto entry = listed.find(path);
        if (entry == listed.end()) {
            return QStringLiteral("%1 is not listed").arg(path);
        }
        if (entry->second != digest) {
            return QStringLiteral("%1 was changed").arg(path);
        }
    }
    for (const auto& [path, digest] : listed) {
        if (!found.contains(path)) {
            return QStringLiteral("%1 is missing").arg(path);
        }
    }
    return QStringLiteral("its listing is not in order");
}

} // namespace

std::optional<QByteArray> listing(const QString& folder) {
    const auto digests = digestsIn(folder);
    if (const auto* found = std::get_if<Digests>(&digests)) {
        return textOf(*found);
    }
    return std::nullopt;
}

bool write(const QString& folder, const QByteArray& secretKey, QString& error) {
    const auto files = listing(folder);
    if (!files) {
        error =
            QStringLiteral("%1 holds something other than folders and readable files").arg(folder);
        return false;
    }
    const QByteArray signature = Signing::sign(*files, secretKey);
    if (signature.isEmpty()) {
        error = QStringLiteral("the signing key is not an Ed25519 secret key");
        return false;
    }
    QFile seal(QDir(folder).filePath(fileName));
    if (!seal.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        seal.write(signature.toBase64() + '\n' + *files) < 0 || !seal.flush()) {
        error = seal.errorString();
        return false;
    }
    return true;
}

std::optional<QString> problemWith(const QString& folder, const QByteArray& publicKey) {
    QFile seal(QDir(folder).filePath(fileName));
    if (!seal.open(QIODevice::ReadOnly)) {
        return QStringLiteral("%1 is missing").arg(fileName);
    }
    const QByteArray content = seal.readAll();
    const qsizetype lineEnd = content.indexOf('\n');
    const auto signature = Signing::decodeBase64(QString::fromLatin1(content.left(lineEnd)));
    const QByteArray listed = content.mid(lineEnd + 1);
    // The signature first: nothing the seal says counts before it holds.
    if (lineEnd < 0 || !signature || !Signing::verify(listed, *signature, publicKey)) {
        return QStringLiteral("%1 is not signed by the release key").arg(fileName);
    }
    const auto found = digestsIn(folder);
    if (const auto* odd = std::get_if<QString>(&found)) {
        return QStringLiteral("%1 is not a regular file").arg(*odd);
    }
    const auto& digests = std::get<Digests>(found);
    if (textOf(digests) == listed) {
        return std::nullopt;
    }
    return differenceBetween(parse(listed), digests);
}

} // namespace velloway::CodeResources
