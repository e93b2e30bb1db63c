#include "config/ConfigStore.h"

#include "config/ConfigJSON.h"
#include "support/FileIO.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace velloway {

namespace {

constexpr std::string_view settingsFileName = "sessions.json";
constexpr std::string_view unreadableExtension = "unreadable.json";
constexpr std::string_view saveFailurePrefix = "Velloway: couldn't save settings: ";

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    // Without $HOME, the account's home folder; an empty path (the working folder) if even
    // that is unknown.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// $XDG_CONFIG_HOME, which the XDG rules say to ignore unless it is an absolute path.
std::filesystem::path userConfigFolder() {
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME");
        configHome != nullptr && *configHome == '/') {
        return configHome;
    }
    return homeFolder() / ".config";
}

// One line to standard error, in one write so that it is never interleaved.
void logSaveFailure(std::string_view description) {
    std::string line = std::string(saveFailurePrefix) + std::string(description) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::optional<std::string> createFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return "couldn't create the folder " + folder.string() + ": " + error.message();
    }
    return std::nullopt;
}

} // namespace

ConfigStore::ConfigStore(const std::filesystem::path& directory)
    : url_(directory / settingsFileName) {}

ConfigStore ConfigStore::inUserConfigFolder(std::string_view folderName) {
    return ConfigStore(userConfigFolder() / folderName);
}

ConfigStore ConfigStore::atFile(const std::filesystem::path& file) {
    return ConfigStore(File{}, file);
}

std::filesystem::path ConfigStore::unreadableCopyURL() const {
    return std::filesystem::path(url_).replace_extension(unreadableExtension);
}

bool ConfigStore::exists() const {
    std::error_code error;
    return std::filesystem::exists(url_, error);
}

bool ConfigStore::existsUnreadable() const {
    const auto read = readFile(url_);
    const auto* failure = std::get_if<FileReadFailure>(&read);
    return failure != nullptr && (failure->error == EACCES || failure->error == EPERM);
}

std::optional<std::string> ConfigStore::unusableFileNotice() const {
    if (existsUnreadable()) {
        return "couldn't read " + url_.string() + " (permission denied); it is moved to " +
               unreadableCopyURL().string() + " and Velloway starts without sessions";
    }
    const auto contents = readWholeFile(url_);
    if (!contents) {
        return std::nullopt;
    }
    const auto decoded = ConfigJSON::decode(*contents);
    if (const auto* failure = std::get_if<ConfigDecodeFailure>(&decoded)) {
        return "couldn't read " + url_.string() + " (" + failure->description() +
               "); it is kept as " + unreadableCopyURL().string() +
               " and Velloway starts without sessions";
    }
    return std::nullopt;
}

AppConfig ConfigStore::load() const {
    if (existsUnreadable()) {
        // Out of the next save's way: a rename needs the folder's rights, not the file's.
        std::error_code ignored;
        std::filesystem::rename(url_, unreadableCopyURL(), ignored);
        return {};
    }
    const auto contents = readWholeFile(url_);
    if (!contents) {
        return {};
    }
    auto decoded = ConfigJSON::decode(*contents);
    if (auto* config = std::get_if<AppConfig>(&decoded)) {
        return std::move(*config);
    }
    // Keep the damaged file for the user before the next save replaces it; should this fail,
    // that save tries again and fails rather than lose the file.
    if (const auto failure = keepBrokenFileAside(*contents)) {
        logSaveFailure(failure->description);
    }
    return {};
}

std::optional<ConfigStore::SaveFailure>
ConfigStore::keepBrokenFileAside(const std::string& contents) const {
    const std::filesystem::path copy = unreadableCopyURL();
    if (readWholeFile(copy) == contents) {
        return std::nullopt;
    }
    if (const auto failure = writeFileAtomically(copy, contents)) {
        return SaveFailure{"couldn't keep the unreadable settings aside (" + failure->description +
                           ")"};
    }
    return std::nullopt;
}

std::optional<ConfigStore::SaveFailure> ConfigStore::keepBrokenFileBeforeReplacing() const {
    const auto contents = readWholeFile(url_);
    if (!contents || std::holds_alternative<AppConfig>(ConfigJSON::decode(*contents))) {
        return std::nullopt;
    }
    return keepBrokenFileAside(*contents);
}

std::optional<ConfigStore::SaveFailure> ConfigStore::save(const AppConfig& config) const {
    auto failure = write(config);
    if (failure) {
        logSaveFailure(failure->description);
    }
    return failure;
}

std::optional<ConfigStore::SaveFailure> ConfigStore::write(const AppConfig& config) const {
    // A file named without a folder lives in the working folder, which exists.
    const auto folder = url_.parent_path();
    if (auto failure = folder.empty() ? std::nullopt : createFolder(folder)) {
        return SaveFailure{std::move(*failure)};
    }
    if (auto failure = keepBrokenFileBeforeReplacing()) {
        return failure;
    }
    if (auto failure = writeFileAtomically(url_, ConfigJSON::encode(config))) {
        return SaveFailure{std::move(failure->description)};
    }
    return std::nullopt;
}

} // namespace velloway
