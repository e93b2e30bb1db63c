#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velloway {

// Why a file could not be read: the system's error number (errno).
struct FileReadFailure {
    int error = 0;
};

// The whole content of the file at `path`, or why it cannot be read.
std::variant<std::string, FileReadFailure> readFile(const std::filesystem::path& path);

// The whole content of the file at `path`, or none when it cannot be read for any reason.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Why a file could not be written, for a log line.
struct FileWriteFailure {
    std::string description;
};

// Replaces the file at `path` so that a reader, even after a crash, sees either the old
// content whole or `contents` whole: the bytes go to a temporary file in the same folder,
// are flushed to disk, and the temporary file is then renamed over `path`. A symbolic link
// at `path` stays: the file it leads to is the one replaced. The new file keeps the old
// one's permissions; a new file gets the ones the user's umask leaves of 0666. On failure
// the old file is left as it was and the temporary file is removed.
std::optional<FileWriteFailure> writeFileAtomically(const std::filesystem::path& path,
                                                    std::string_view contents);

} // namespace velloway
