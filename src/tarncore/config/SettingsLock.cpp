#include "config/SettingsLock.h"

#include "support/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace velloway {

namespace {

const std::string unnamedHolder = "another program";

std::filesystem::path lockFileOf(const std::filesystem::path& settingsFile) {
    return settingsFile.parent_path() / (settingsFile.filename().string() + ".lock");
}

std::string describeError(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Creates `folder` and its missing parents for the user alone, as configuration folders are.
std::optional<std::string> createPrivateFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (folder.empty() || std::filesystem::is_directory(folder, ignored)) {
        return std::nullopt;
    }
    if (auto failed = createPrivateFolder(folder.parent_path())) {
        return failed;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        const int error = errno;
        // Someone else may have made it in the meantime.
        if (error != EEXIST || !std::filesystem::is_directory(folder, ignored)) {
            return describeError("couldn't create the folder", folder, error);
        }
    }
    return std::nullopt;
}

bool isProgramName(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c > ' ' && c <= '~'; });
}

// The holder the lock file names as "program pid"; an unnamed one for anything else, such as
// a file its holder has not written yet.
SettingsLock::Holder parseHolder(std::string_view text) {
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    const auto space = text.find(' ');
    if (space == std::string_view::npos) {
        return {unnamedHolder, 0};
    }
    const std::string_view program = text.substr(0, space);
    const std::string_view number = text.substr(space + 1);
    long pid = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
    if (!isProgramName(program) || error != std::errc() || end != number.data() + number.size() ||
        pid <= 0) {
        return {unnamedHolder, 0};
    }
    return {std::string(program), pid};
}

// Names this process in the lock file it holds. A failure is no reason to give the lock up:
// the others then only cannot tell who holds it.
void nameHolder(int descriptor, const std::string& program) {
    const std::string line = program + " " + std::to_string(::getpid()) + "\n";
    [[maybe_unused]] const bool named =
        ::ftruncate(descriptor, 0) == 0 &&
        ::pwrite(descriptor, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
}

} // namespace

SettingsLock::Result SettingsLock::acquire(const std::filesystem::path& settingsFile,
                                           const std::string& program) {
    if (auto failed = createPrivateFolder(settingsFile.parent_path())) {
        return Failure{std::move(*failed)};
    }
    const std::filesystem::path lockFile = lockFileOf(settingsFile);
    // Close-on-exec: a program started from here must not keep the lock alive.
    const int descriptor = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return Failure{describeError("couldn't open the lock file", lockFile, errno)};
    }
    SettingsLock lock(descriptor);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            return parseHolder(readWholeFile(lockFile).value_or(""));
        }
        return Failure{describeError("couldn't lock", lockFile, error)};
    }
    nameHolder(descriptor, program);
    return lock;
}

SettingsLock::SettingsLock(SettingsLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

SettingsLock& SettingsLock::operator=(SettingsLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is released when `previous` goes at the end of this block.
        SettingsLock previous(std::move(*this));
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

SettingsLock::~SettingsLock() {
    // Closing the only descriptor of the open file releases the flock.
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

std::string describeHolder(const SettingsLock::Holder& holder,
                           const std::filesystem::path& settingsFile) {
    const std::string inUse =
        "Velloway's settings (" + settingsFile.string() + ") are in use by " + holder.program;
    if (holder.pid <= 0) {
        return inUse + ". Quit the other Velloway or vellowayd first.";
    }
    const std::string pid = std::to_string(holder.pid);
    return inUse + " (process " + pid + "). Stop it first, for example with: kill " + pid;
}

} // namespace velloway
