#include "support/FileIO.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velloway {

namespace {

// Closes a file descriptor when it goes out of scope, unless it was released.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }

    int get() const { return descriptor_; }
    bool isOpen() const { return descriptor_ >= 0; }
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool close() {
        const int descriptor = std::exchange(descriptor_, -1);
        return ::close(descriptor) == 0;
    }

private:
    int descriptor_;
};

std::optional<FileWriteFailure> failure(std::string_view what, const std::filesystem::path& path,
                                        int error) {
    return FileWriteFailure{std::string(what) + " " + path.string() + ": " + std::strerror(error)};
}

bool writeAll(int descriptor, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(descriptor, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes, flushes and closes the temporary file; the caller removes it on failure.
std::optional<FileWriteFailure> fillTemporaryFile(FileDescriptor& file,
                                                  const std::filesystem::path& path,
                                                  std::string_view contents) {
    if (!writeAll(file.get(), contents)) {
        return failure("couldn't write", path, errno);
    }
    if (::fsync(file.get()) != 0) {
        return failure("couldn't flush", path, errno);
    }
    if (!file.close()) {
        return failure("couldn't close", path, errno);
    }
    return std::nullopt;
}

// Makes the rename itself durable. Best effort: the new content is already in place, so
// a failure here is no reason to report the write as failed.
void flushFolder(const std::filesystem::path& folder) {
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.isOpen()) {
        ::fsync(directory.get());
    }
}

// The file a symbolic link at `path` leads to (through every link), or `path` itself.
std::filesystem::path linkTarget(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) {
        return path;
    }
    auto target = std::filesystem::weakly_canonical(path, error);
    return error ? path : target;
}

// The user's umask, read from /proc rather than set and reset with umask(), which would race
// with other threads creating files.
mode_t userUmask() {
    const auto status = readWholeFile("/proc/self/status").value_or("");
    const auto at = status.find("Umask:");
    if (at == std::string::npos) {
        return 022;
    }
    return static_cast<mode_t>(std::strtoul(status.c_str() + at + 6, nullptr, 8));
}

// The permissions of the file at `path`, or those a new file gets.
mode_t permissionsFor(const std::filesystem::path& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    return 0666 & ~userUmask();
}

} // namespace

std::variant<std::string, FileReadFailure> readFile(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen()) {
        return FileReadFailure{errno};
    }
    std::string contents;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count == 0) {
            return contents;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FileReadFailure{errno};
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    auto read = readFile(path);
    if (auto* contents = std::get_if<std::string>(&read)) {
        return std::move(*contents);
    }
    return std::nullopt;
}

std::optional<FileWriteFailure> writeFileAtomically(const std::filesystem::path& given,
                                                    std::string_view contents) {
    const std::filesystem::path path = linkTarget(given);
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    std::string temporaryName = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    FileDescriptor file(::mkostemp(temporaryName.data(), O_CLOEXEC));
    if (!file.isOpen()) {
        return failure("couldn't create a temporary file in", folder, errno);
    }
    auto failed = ::fchmod(file.get(), permissionsFor(path)) == 0
                      ? fillTemporaryFile(file, temporaryName, contents)
                      : failure("couldn't set the permissions of", temporaryName, errno);
    if (!failed && ::rename(temporaryName.c_str(), path.c_str()) != 0) {
        failed = failure("couldn't replace", path, errno);
    }
    if (failed) {
        ::unlink(temporaryName.c_str());
        return failed;
    }
    flushFolder(folder);
    return std::nullopt;
}

} // namespace velloway
