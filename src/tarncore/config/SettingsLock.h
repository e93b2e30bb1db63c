#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace velloway {

// Keeps a settings file to one program at a time, so that the desktop application and
// vellowayd never both open its sessions' ports or overwrite each other's saves. The lock
// is an flock() on "<settings file name>.lock" beside the settings file, which names the
// holding program and process. The kernel drops it when the holder ends in any way, so it
// never goes stale, and programs the holder starts do not inherit it. Move-only; releases
// the lock when destroyed.
class SettingsLock {
public:
    // Who holds the settings now.
    struct Holder {
        std::string program;
        long pid = 0; // 0 when the lock file does not name a process
    };
    // The lock file could not be made or locked.
    struct Failure {
        std::string text;
    };
    using Result = std::variant<SettingsLock, Holder, Failure>;

    // Locks `settingsFile` for `program` (e.g. "velloway" or "vellowayd") in this process,
    // creating its folder when needed. Never waits for another holder.
    static Result acquire(const std::filesystem::path& settingsFile, const std::string& program);

    // The exit status of a program that finds the settings held.
    static constexpr int busyExitStatus = 3;

    SettingsLock(SettingsLock&& other) noexcept;
    SettingsLock& operator=(SettingsLock&& other) noexcept;
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;
    ~SettingsLock();

private:
    explicit SettingsLock(int descriptor) : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

// One line for the user: which program holds the settings and how to stop it.
std::string describeHolder(const SettingsLock::Holder& holder,
                           const std::filesystem::path& settingsFile);

} // namespace velloway
