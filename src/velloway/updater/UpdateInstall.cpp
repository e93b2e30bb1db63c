#include "updater/UpdateInstall.h"

#include "updater/CodeResources.h"
#include "updater/Signing.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velloway::UpdateInstall {

namespace {

const QString unpackerName = QStringLiteral("Unpacking");

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A name that would land outside the folder it is unpacked into: absolute, or with a ".."
// step. Archives made on Windows may separate with backslashes.
bool leavesFolder(const QString& name) {
    QString path = name;
    path.replace('\\', '/');
    return path.startsWith('/') || path.split('/').contains(QStringLiteral(".."));
}

struct ReadArchive {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriteDisk {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

Failure unpackerFailure(archive* failed) {
    const char* message = archive_error_string(failed);
    return Failure::tool(unpackerName, message ? QString::fromLocal8Bit(message)
                                               : QStringLiteral("unknown error"));
}

// Copies the data of the entry just read from `reader` to `writer`.
bool copyData(archive* reader, archive* writer) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return true;
        }
        if (status < ARCHIVE_WARN ||
            archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
            return false;
        }
    }
}

// Unpacks the ZIP archive into the existing folder `into`, whose path holds no link (its real
// path). Names that leave the folder are refused before anything is written, and libarchive
// refuses to write through a link it made; modes keep their permission bits but never set-id
// bits, and nothing is given another owner.
std::optional<Failure> extract(const QString& zip, const QString& into) {
    const std::unique_ptr<archive, ReadArchive> reader(archive_read_new());
    const std::unique_ptr<archive, WriteDisk> writer(archive_write_disk_new());
    archive_read_support_format_zip(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(reader.get(), QFile::encodeName(zip).constData(), 65536) !=
        ARCHIVE_OK) {
        return unpackerFailure(reader.get());
    }
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            return std::nullopt;
        }
        if (status < ARCHIVE_WARN) {
            return unpackerFailure(reader.get());
        }
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry)
                                                   ? archive_entry_pathname_utf8(entry)
                                                   : archive_entry_pathname(entry));
        if (name.isEmpty() || leavesFolder(name)) {
            return Failure::unsafeEntry(name);
        }
        archive_entry_set_pathname(entry, QFile::encodeName(QDir(into).filePath(name)).constData());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            return unpackerFailure(writer.get());
        }
        if (archive_entry_size(entry) > 0 && !copyData(reader.get(), writer.get())) {
            return unpackerFailure(writer.get());
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            return unpackerFailure(writer.get());
        }
    }
}

// Whether the link at `path` resolves, through every link on the way, to a place inside
// `root` (a real path). A link that resolves nowhere is refused too.
bool resolvesInside(const QString& path, const QString& root) {
    const QString real = QFileInfo(path).canonicalFilePath();
    return !real.isEmpty() && (real == root || real.startsWith(root + '/'));
}

// Every link is judged by where it really leads, not by its text: "a/b/s -> .." plus
// "t -> a/b/s/../.." reads harmless yet leads above the folder.
std::optional<Failure> refuseLinksOutside(const QString& folder) {
    QDirIterator entries(folder,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        if (entry.isSymLink() && !resolvesInside(entry.filePath(), folder)) {
            return Failure::unsafeEntry(QDir(folder).relativeFilePath(entry.filePath()));
        }
    }
    return std::nullopt;
}

std::variant<QString, Failure> unpack(const QString& zip, const QString& into) {
    if (!QDir().mkdir(into)) {
        return Failure::system(QStringLiteral("Couldn't make the folder %1.").arg(into));
    }
    const QString real = QFileInfo(into).canonicalFilePath();
    if (const auto failure = extract(zip, real)) {
        return *failure;
    }
    if (const auto unsafe = refuseLinksOutside(real)) {
        return *unsafe;
    }
    return real;
}

// The first top-level folder, by name, that holds an "Info.json"; a link is never taken.
std::optional<QString> appIn(const QString& unpacked) {
    const QDir folder(unpacked);
    for (const QString& name : folder.entryList(
             QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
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

// Whether the file system of `folder` swaps two entries in one step, tried on two scratch
// entries of a private folder made there (NFS, FUSE and exFAT answer that they can't).
bool exchangesInOneStep(const QString& folder) {
    QByteArray scratch = QFile::encodeName(folder + "/.velloway-probe-XXXXXX");
    if (::mkdtemp(scratch.data()) == nullptr) {
        return false;
    }
    const QByteArray first = scratch + "/a";
    const QByteArray second = scratch + "/b";
    const bool made =
        ::mkdir(first.constData(), 0700) == 0 && ::mkdir(second.constData(), 0700) == 0;
    const bool exchanged = made && ::renameat2(AT_FDCWD, first.constData(), AT_FDCWD,
                                               second.constData(), RENAME_EXCHANGE) == 0;
    QDir(QFile::decodeName(scratch)).removeRecursively();
    return exchanged;
}

// Removes the entries of `folder` matching `pattern` that this user owns: what an update
// left behind when the application ended or crashed in the middle of it.
void removeOwnEntries(const QString& folder, const QString& pattern) {
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::System)) {
        if (entry.ownerId() != ::getuid()) {
            continue;
        }
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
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

std::optional<ReplaceProblem> replaceProblem(const QString& bundle) {
    const QString parent = QFileInfo(bundle).absolutePath();
    // access() also answers "not writable" for a read-only mount, even to root.
    if (::access(QFile::encodeName(parent).constData(), W_OK) != 0 ||
        ::access(QFile::encodeName(bundle).constData(), W_OK) != 0) {
        return ReplaceProblem::notWritable;
    }
    if (!exchangesInOneStep(parent)) {
        return ReplaceProblem::noExchange;
    }
    return std::nullopt;
}

bool canReplace(const QString& bundle) {
    return !replaceProblem(bundle);
}

void removeLeftovers(const QString& bundle) {
    removeOwnEntries(QFileInfo(bundle).absolutePath(), QStringLiteral(".velloway-update-*"));
    removeOwnEntries(QDir::tempPath(), QStringLiteral("VLW-update-*.zip"));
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
