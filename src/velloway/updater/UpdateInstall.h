#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// Turns a downloaded release archive whose signature holds into a checked copy of the
// application beside the running one, swaps it into place and starts the new copy once the
// old process has ended. A bundle is the relocatable folder "Velloway/" with "bin/velloway",
// "Info.json" and its seal "CodeResources". Functions without state; staging blocks and runs
// off the GUI thread, the swap and the relaunch on it.
namespace velloway::UpdateInstall {

struct Failure {
    enum class Kind { wrongApp, wrongVersion, tool, notGenuine, noApp, unsafeEntry, system };
    Kind kind;
    QString description;

    static Failure wrongApp(const QString& found);
    static Failure wrongVersion(const QString& found, const QString& expected);
    static Failure tool(const QString& name, const QString& output);
    static Failure notGenuine();
    static Failure noApp();
    static Failure unsafeEntry(const QString& name);
    static Failure system(const QString& description);
};

struct Staged {
    QString app;    // the new bundle, already named like the running one
    QString folder; // the private staging folder beside the running bundle that holds it
    // Deletes the staging folder and everything in it, ignoring errors.
    void discard() const;
};

// Why the bundle at `bundle` can't be replaced in place, if it can't: it or the folder that
// holds it is not writable (or lies on a read-only mount), or that folder's file system can't
// exchange two entries in one step, which the swap needs (NFS, FUSE, exFAT).
enum class ReplaceProblem { notWritable, noExchange };
std::optional<ReplaceProblem> replaceProblem(const QString& bundle);
bool canReplace(const QString& bundle);

// Removes what earlier updates of this user left behind: staging folders beside `bundle` and
// downloads in the temporary folder. For the start of the application, while no update runs.
void removeLeftovers(const QString& bundle);

// Whether `signature` (Base64) is a valid Ed25519 signature of the whole file `zip` under
// `publicKey` (Base64, 32 bytes). White space around either text is ignored.
bool verify(const QString& zip, const QString& signature, const QString& publicKey);

// Unpacks the archive (libarchive, in-process) into a private folder beside `replacing` and
// checks the new copy: no entry and no link leading outside the folder, judged by real paths,
// the first top-level folder (never a link) with an "Info.json" taken as the app,
// its identifier and version exactly `bundleID` and `version`, and its seal made by
// `publicKey` (the running copy's key, never one from the download). Anything created is
// deleted again on failure.
std::variant<Staged, Failure> stage(const QString& zip, const QString& replacing,
                                    const QString& bundleID, const QString& version,
                                    const QString& publicKey);

// Exchanges the staged copy and the running bundle in one step, then discards the staging
// folder (which then holds the old copy); the system's description of the error when the
// exchange fails, in which case the running bundle is untouched.
std::optional<QString> replace(const QString& bundle, const Staged& staged);

// Starts a script that waits for `process` to end, then runs the bundle's "bin/velloway".
bool startRelaunch(qint64 process, const QString& bundle);

} // namespace velloway::UpdateInstall
