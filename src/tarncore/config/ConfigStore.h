#pragma once

#include "config/Config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velloway {

// Keeps the AppConfig in one JSON file, "sessions.json". Loading never fails: a missing or
// broken file gives an empty configuration, and a broken one is first copied aside as
// "sessions.unreadable.json"; one the user may not read is moved there instead (renaming
// needs no right to read it), so that the next save can't overwrite the sessions in it.
// Saving writes through a symbolic link and keeps the file's permissions. A save that fails
// leaves the old file as it was, writes one line to standard error and says why to the caller.
// A broken file is never overwritten before its copy aside is safely written, and an earlier
// copy aside is replaced only by a complete new one. Holds no state besides the file location;
// every call does blocking file input and output on the calling thread.
class ConfigStore {
public:
    // The settings file in `directory`. Nothing is created on disk.
    explicit ConfigStore(const std::filesystem::path& directory);

    // The settings file in the folder `folderName` of the user's configuration folder:
    // $XDG_CONFIG_HOME when it is set to an absolute path, otherwise ~/.config. Nothing is
    // created on disk.
    static ConfigStore inUserConfigFolder(std::string_view folderName);

    // The settings kept in `file` itself, wherever the user chose to keep them; a broken
    // file is copied aside beside it, as "<name>.unreadable.json".
    static ConfigStore atFile(const std::filesystem::path& file);

    // The settings file.
    // The settings file's path (named `url` after the file URL it stands for on macOS).
    const std::filesystem::path& url() const { return url_; }
    // Where a file that could not be decoded is copied before it is overwritten.
    std::filesystem::path unreadableCopyURL() const;

    // True when a file exists at `url`.
    bool exists() const;
    // True when the file exists but this user may not read it: load() moves it aside.
    bool existsUnreadable() const;
    // Why load() will start without the file's sessions, for telling the user before it does:
    // the file can't be read or decoded, and where it goes. None when it is fine or absent.
    std::optional<std::string> unusableFileNotice() const;
    AppConfig load() const;
    // Why a save failed, for the user: "couldn't write …: No space left on device".
    struct SaveFailure {
        std::string description;
    };
    std::optional<SaveFailure> save(const AppConfig& config) const;

private:
    struct File {};
    // Copies `contents` of the broken settings file aside, replacing an earlier copy only once
    // the new one is whole on disk.
    std::optional<SaveFailure> keepBrokenFileAside(const std::string& contents) const;
    std::optional<SaveFailure> write(const AppConfig& config) const;
    // Keeps the file now at `url` aside if it is broken and not kept already.
    std::optional<SaveFailure> keepBrokenFileBeforeReplacing() const;

    ConfigStore(File, std::filesystem::path file) : url_(std::move(file)) {}

    std::filesystem::path url_;
};

} // namespace velloway
