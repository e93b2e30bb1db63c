#pragma once

#include <QString>
#include <optional>

namespace velloway {

// Opening at login, as an XDG autostart entry: "velloway.desktop" in the user's autostart
// folder, whose Exec is the running program's absolute path.
class LoginItem {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    // `autostartFolder` holds the entry; `programPath` is the program to start, empty when
    // the running program's path is unknown.
    LoginItem(QString autostartFolder, QString programPath);
    // The user's entry ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) for the
    // running program.
    static LoginItem forRunningProgram();

    QString entryPath() const;
    // Enabled when the entry exists, is not hidden and its Exec names an existing program.
    Status status() const;
    // Writes (on) or removes (off) the entry; the reason when that failed.
    std::optional<QString> set(bool on) const;

    // The Exec value that starts `program` with no arguments, quoted and escaped as desktop
    // entries require.
    static QString execValue(const QString& program);
    // The program an Exec value starts: its first argument, unquoted; empty when malformed.
    static QString programOf(const QString& execValue);

private:
    QString folder_;
    QString program_;
};

} // namespace velloway
