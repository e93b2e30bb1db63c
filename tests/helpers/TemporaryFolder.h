#pragma once

#include <filesystem>
#include <string>

namespace velloway::test {

// A new empty folder under the system's temporary folder, removed with all its content
// when the object goes away.
class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `contents` to a new or truncated file, creating nothing else.
void writeFile(const std::filesystem::path& path, const std::string& contents);

} // namespace velloway::test
