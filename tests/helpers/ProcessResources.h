#pragma once

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>

namespace velloway::test {

// What a process holds, from /proc.
struct Resources {
    int threads = 0;
    int descriptors = 0;
    long residentKiB = 0;
};

inline Resources resourcesOf(pid_t pid) {
    Resources resources;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "Threads:") {
            words >> resources.threads;
        } else if (key == "VmRSS:") {
            words >> resources.residentKiB;
        }
    }
    if (DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            resources.descriptors += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(folder);
    }
    return resources;
}

} // namespace velloway::test
