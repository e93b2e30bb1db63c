#include "bridge/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace velloway {

namespace {

const QString entryName = QStringLiteral("velloway.desktop");

// The keys of the [Desktop Entry] group of `path`, with the string escapes (\s \n \t \r \\)
// resolved; empty when the file cannot be read.
QMap<QString, QString> readDesktopEntry(const QString& path) {
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return keys;
    }
    QTextStream in(&file);
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const auto equals = line.indexOf('=');
        if (!inMainGroup || line.startsWith('#') || equals < 0) {
            continue;
        }
        QString value;
        const QString raw = line.mid(equals + 1).trimmed();
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const QChar escaped = raw[++i];
            value += escaped == 's'   ? QChar(' ')
                     : escaped == 'n' ? QChar('\n')
                     : escaped == 't' ? QChar('\t')
                     : escaped == 'r' ? QChar('\r')
                                      : escaped;
        }
        keys.insert(line.left(equals).trimmed(), value);
    }
    return keys;
}

} // namespace

LoginItem::LoginItem(QString autostartFolder, QString programPath)
    : folder_(std::move(autostartFolder)), program_(std::move(programPath)) {}

LoginItem LoginItem::forRunningProgram() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return LoginItem(QDir(config).absoluteFilePath("autostart"),
                     QCoreApplication::applicationFilePath());
}

QString LoginItem::entryPath() const {
    return QDir(folder_).absoluteFilePath(entryName);
}

LoginItem::Status LoginItem::status() const {
    if (program_.isEmpty()) {
        return Status::notFound;
    }
    if (!QFileInfo::exists(entryPath())) {
        return Status::notRegistered;
    }
    const auto keys = readDesktopEntry(entryPath());
    const bool hidden = keys.value("Hidden").compare("true", Qt::CaseInsensitive) == 0;
    const QFileInfo program(programOf(keys.value("Exec")));
    const bool runnable = program.isAbsolute() && program.isFile() && program.isExecutable();
    return !hidden && runnable ? Status::enabled : Status::notRegistered;
}

std::optional<QString> LoginItem::set(bool on) const {
    if (!on) {
        QFile entry(entryPath());
        if (entry.exists() && !entry.remove()) {
            return QStringLiteral("Couldn't remove %1: %2.").arg(entryPath(), entry.errorString());
        }
        return std::nullopt;
    }
    if (program_.isEmpty()) {
        return QStringLiteral("The path of the running program is unknown.");
    }
    if (!QDir().mkpath(folder_)) {
        return QStringLiteral("Couldn't create the folder %1.").arg(folder_);
    }
    QSaveFile entry(entryPath());
    if (!entry.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return QStringLiteral("Couldn't write %1: %2.").arg(entryPath(), entry.errorString());
    }
    QTextStream out(&entry);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Velloway\n"
        << "Comment=Hosts and joins network MIDI sessions in the background\n"
        << "Exec=" << execValue(program_) << "\n"
        << "Icon=velloway\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    if (!entry.commit()) {
        return QStringLiteral("Couldn't write %1: %2.").arg(entryPath(), entry.errorString());
    }
    return std::nullopt;
}

QString LoginItem::execValue(const QString& program) {
    // Quoting: inside double quotes, " ` $ and \ take a backslash; % is doubled. Then the
    // string escape of the file format doubles every backslash once more.
    QString quoted;
    for (const QChar c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c == '%' ? QStringLiteral("%%") : QString(c);
    }
    quoted.replace('\\', QStringLiteral("\\\\"));
    return '"' + quoted + '"';
}

QString LoginItem::programOf(const QString& execValue) {
    const QString value = execValue.trimmed();
    if (!value.startsWith('"')) {
        return value.section(' ', 0, 0).replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    // Here the file format's own escapes are already resolved; a backslash escapes the
    // next character inside the quotes.
    QString program;
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value[i] == '"') {
            return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
        }
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        program += value[i];
    }
    return {}; // no closing quote
}

} // namespace velloway
