#include "transport/PortOwner.h"

#include "support/FileIO.h"

#include <charconv>
#include <filesystem>
#include <set>
#include <sstream>

namespace velloway {

namespace {

// The inodes of the sockets bound to `port` in one /proc/net table, whose lines read
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...", with the
// local address as "<hex address>:<hex port>".
void collectSocketInodes(const std::filesystem::path& table, std::uint16_t port,
                         std::set<std::string>& inodes) {
    const auto contents = readWholeFile(table);
    if (!contents) {
        return;
    }
    std::istringstream lines(*contents);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const auto colon = local.rfind(':');
        unsigned localPort = 0;
        if (colon == std::string::npos || inode.empty() || inode == "0" ||
            std::from_chars(local.data() + colon + 1, local.data() + local.size(), localPort, 16)
                    .ec != std::errc{}) {
            continue;
        }
        if (localPort == port) {
            inodes.insert(inode);
        }
    }
}

// The process whose descriptors include one of the sockets `inodes`, read as "socket:[inode]"
// links under /proc/<id>/fd.
std::optional<pid_t> processWithSocket(const std::set<std::string>& inodes) {
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        pid_t id = 0;
        const std::string name = process.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), id).ec != std::errc{}) {
            continue;
        }
        std::error_code unreadable;
        for (const auto& descriptor :
             std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code notALink;
            const std::string target = std::filesystem::read_symlink(descriptor, notALink);
            if (target.starts_with("socket:[") &&
                inodes.contains(target.substr(8, target.size() - 9))) {
                return id;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<PortOwner> findUDPPortOwner(std::uint16_t port) {
    std::set<std::string> inodes;
    collectSocketInodes("/proc/net/udp", port, inodes);
    collectSocketInodes("/proc/net/udp6", port, inodes);
    if (inodes.empty()) {
        return std::nullopt;
    }
    const auto process = processWithSocket(inodes);
    if (!process) {
        return std::nullopt;
    }
    auto program = readWholeFile("/proc/" + std::to_string(*process) + "/comm").value_or("");
    while (!program.empty() && program.back() == '\n') {
        program.pop_back();
    }
    if (program.empty()) {
        return std::nullopt;
    }
    return PortOwner{program, *process};
}

} // namespace velloway
