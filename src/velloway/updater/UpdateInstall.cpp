#include "updater/UpdateInstall.h"

#include "updater/CodeResources.h"
#include "updater/Signing.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace velloway::UpdateInstall {

namespace {

const QString unzipTool = QStringLiteral("/usr/bin/unzip");

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A name that would land outside the folder it is unpacked into: absolute, or with a ".."
// step. Archives made on Windows may separate with backslashes, which unzip turns into "/".
bool leavesFolder(const QString& name) {
    QString path = name;
    path.replace('\\', '/');
    return path.startsWith('/') || path.split('/').contains(QStringLiteral(".."));
}

std::optional<Failure> refuseUnsafeNames(const QString& zip) {
    const auto names = run(unzipTool, {QStringLiteral("-Z1"), zip});
    if (const auto* failure = std::get_if<Failure>(&names)) {
        return *failure;
    }
    for (const QString& name : std::get<QString>(names).split('\n', Qt::SkipEmptyParts)) {
        if (leavesFolder(name)) {
            return Failure::unsafeEntry(name);
        }
    }
    return std::nullopt;
}

// unzip makes symlinks only after every file is written, so none was written through one;
// a link that points outside the folder is refused here.
std::optional<Failure> refuseLinksOutside(const QString& folder) {
    const QString root = QDir(folder).absolutePath() + '/';
    QDirIterator entries(folder,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        if (entry.isSymLink() && !entry.symLinkTarget().startsWith(root)) {
            return Failure::unsafeEntry(QDir(folder).relativeFilePath(entry.filePath()));
        }
    }
    return std::nullopt;
}

std::variant<QString, Failure> unpack(const QString& zip, const QString& into) {
    if (const auto unsafe = refuseUnsafeNames(zip)) {
        return *unsafe;
    }
    const auto unpacked = run(
        unzipTool, {QStringLiteral("-qq"), QStringLiteral("-n"), zip, QStringLiteral("-d"), into});
    if (const auto* failure = std::get_if<Failure>(&unpacked)) {
        return *failure;
    }
    if (const auto unsafe = refuseLinksOutside(into)) {
        return *unsafe;
    }
    return into;
}

// The first top-level folder, by name, that holds an "Info.json".
std::optional<QString> appIn(const QString& unpacked) {
    const QDir folder(unpacked);
    for (const QString& name :
         folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (QFileInfo(folder.filePath(name + QStringLiteral("/Info.json"))).isFile()) {
            return folder.filePath(name);
        }
    }
    return std::nullopt;
}

QString propertyOf(const QString& app, const QString& key) {
    QFile file(QDir(app).filePath(QStringLiteral("Info.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("unknown");
    }
    const auto value = QJsonDocument::fromJson(file.readAll()).object().value(key);
    return value.isString() ? value.toString() : QStringLiteral("unknown");
}

std::optional<Failure> checkApp(const QString& app, const QString& bundleID, const QString& version,
                                const QString& publicKey) {
    const QString foundID = propertyOf(app, QStringLiteral("CFBundleIdentifier"));
    if (foundID != bundleID) {
        return Failure::wrongApp(foundID);
    }
    const QString foundVersion = propertyOf(app, QStringLiteral("CFBundleShortVersionString"));
    if (foundVersion != version) {
        return Failure::wrongVersion(foundVersion, version);
    }
    const auto key = Signing::decodeBase64(publicKey);
    if (const auto problem = CodeResources::problemWith(app, key.value_or(QByteArray()))) {
        return Failure::tool(QStringLiteral("CodeResources check"), *problem);
    }
    return std::nullopt;
}

std::variant<Staged, Failure> stageInto(const Staged& staging, const QString& zip,
                                        const QString& bundleID, const QString& version,
                                        const QString& publicKey) {
    const auto unpacked = unpack(zip, QDir(staging.folder).filePath(QStringLiteral("unpacked")));
    if (const auto* failure = std::get_if<Failure>(&unpacked)) {
        return *failure;
    }
    const auto found = appIn(std::get<QString>(unpacked));
    if (!found) {
        return Failure::noApp();
    }
    if (std::rename(QFile::encodeName(*found).constData(),
                    QFile::encodeName(staging.app).constData()) != 0) {
        return Failure::system(systemError());
    }
    if (const auto failure = checkApp(staging.app, bundleID, version, publicKey)) {
        return *failure;
    }
    return staging;
}

} // namespace

Failure Failure::wrongApp(const QString& found) {
    return {Kind::wrongApp,
            QStringLiteral("The download contains a different app (%1).").arg(found)};
}
Failure Failure::wrongVersion(const QString& found, const QString& expected) {
    return {Kind::wrongVersion,
            QStringLiteral("The download contains version %1, not %2.").arg(found, expected)};
}
Failure Failure::tool(const QString& name, const QString& output) {
    return {Kind::tool, QStringLiteral("%1 failed: %2").arg(name, output.trimmed())};
}
Failure Failure::notGenuine() {
    return {Kind::notGenuine,
            QStringLiteral("The download couldn't be verified as a genuine Velloway release.")};
}
Failure Failure::noApp() {
    return {Kind::noApp, QStringLiteral("The download doesn't contain the app.")};
}
Failure Failure::unsafeEntry(const QString& name) {
    return {Kind::unsafeEntry,
            QStringLiteral("The download holds an entry that points outside its folder (%1).")
                .arg(name)};
}
Failure Failure::system(const QString& description) {
    return {Kind::system, description};
}

void Staged::discard() const {
    QDir(folder).removeRecursively();
}

bool canReplace(const QString& bundle) {
    const QString parent = QFileInfo(bundle).absolutePath();
    // access() also answers "not writable" for a read-only mount, even to root.
    return ::access(QFile::encodeName(parent).constData(), W_OK) == 0 &&
           ::access(QFile::encodeName(bundle).constData(), W_OK) == 0;
}

std::variant<QString, Failure> run(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(tool, arguments);
    if (!process.waitForStarted(-1)) {
        return Failure::system(process.errorString());
    }
    process.waitForFinished(-1);
    const QString output = QString::fromUtf8(process.readAll());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return Failure::tool(QFileInfo(tool).fileName(), output);
    }
    return output;
}

bool verify(const QString& zip, const QString& signature, const QString& publicKey) {
    const auto signatureBytes = Signing::decodeBase64(signature);
    const auto key = Signing::decodeBase64(publicKey);
    QFile file(zip);
    if (!signatureBytes || !key || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return Signing::verify(file.readAll(), *signatureBytes, *key);
}

std::variant<Staged, Failure> stage(const QString& zip, const QString& replacing,
                                    const QString& bundleID, const QString& version,
                                    const QString& publicKey) {
    const QFileInfo bundle(replacing);
    // Beside the running bundle, so that the swap stays on one file system.
    QByteArray pattern = QFile::encodeName(bundle.absolutePath() + "/.velloway-update-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Failure::system(systemError());
    }
    const QString folder = QFile::decodeName(pattern);
    const Staged staging{QDir(folder).filePath(bundle.fileName()), folder};
    auto result = stageInto(staging, zip, bundleID, version, publicKey);
    if (std::holds_alternative<Failure>(result)) {
        staging.discard();
    }
    return result;
}

std::optional<QString> replace(const QString& bundle, const Staged& staged) {
    const int exchanged = ::renameat2(AT_FDCWD, QFile::encodeName(staged.app).constData(), AT_FDCWD,
                                      QFile::encodeName(bundle).constData(), RENAME_EXCHANGE);
    const QString error = exchanged == 0 ? QString() : systemError();
    staged.discard();
    return exchanged == 0 ? std::nullopt : std::optional(error);
}

bool startRelaunch(qint64 process, const QString& bundle) {
    const QByteArray script = "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"";
    const QByteArray pid = QByteArray::number(process);
    const QByteArray program = QFile::encodeName(QDir(bundle).filePath("bin/velloway"));
    const char* arguments[] = {"/bin/sh",      "-c",   script.constData(), "relaunch", pid.data(),
                               program.data(), nullptr};
    // The script keeps only standard input, output and error, so the new copy inherits no
    // socket or lock of this one; a session of its own, so it outlives this process's group.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int failed = ::posix_spawn(&child, "/bin/sh", &actions, &attributes,
                                     const_cast<char* const*>(arguments), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0;
}

} // namespace velloway::UpdateInstall
