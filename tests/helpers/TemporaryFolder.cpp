/*
 * Makes a uniquely named folder on disk, deletes it with its content on destruction, and writes
 * whole files, throwing when creating or writing fails.
 */
#include "helpers/TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace velloway::test {

TemporaryFolder::TemporaryFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velloway-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern must be writable and holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("couldn't create a temporary folder from " + pattern);
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    if (!file.flush()) {
        throw std::runtime_error("couldn't write " + path.string());
    }
}

} // namespace velloway::test
