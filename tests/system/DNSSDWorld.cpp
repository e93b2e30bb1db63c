#include "DNSSDWorld.h"

#include "helpers/Command.h"

#include <cctype>
#include <net/if.h>
#include <set>

namespace velloway::test::dnssd {

namespace {

// The names of the network interfaces of this process's namespace.
std::set<std::string> interfaceNames() {
    std::set<std::string> names;
    struct if_nameindex* interfaces = if_nameindex();
    for (const struct if_nameindex* entry = interfaces; entry && entry->if_index != 0; ++entry) {
        names.insert(entry->if_name);
    }
    if_freenameindex(interfaces);
    return names;
}

// avahi-browse writes "\032" for a space, "\." for a dot, "\\" for a backslash.
std::string unescaped(const std::string& text) {
    const auto digit = [&](std::size_t at) {
        return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
    };
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            result += text[i];
        } else if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            result += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            result += text[++i];
        }
    }
    return result;
}

} // namespace

// avahi-browse --terminate can wait forever for a resolver it started while the daemon had
// just restarted (seen after the daemon restart tests, with the daemon answering everyone
// else): it is ended after a while, and what it printed until then counts.
std::vector<SeenByAvahi> browseWithAvahi() {
    const auto browse = runCommand("timeout 10 avahi-browse --parsable --resolve --terminate "
                                   "_apple-midi._udp 2>/dev/null");
    constexpr int timedOut = 124;
    EXPECT_TRUE(browse.exitCode == 0 || browse.exitCode == timedOut) << "avahi-browse failed";
    std::vector<SeenByAvahi> seen;
    for (const std::string& line : split(browse.output, '\n')) {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        const auto parts = split(line, ';');
        if (parts.size() >= 9 && parts[0] == "=") {
            seen.push_back({parts[1], parts[2], unescaped(parts[3]), parts[7],
                            static_cast<std::uint16_t>(std::stoi(parts[8]))});
        }
    }
    return seen;
}

std::vector<SeenByAvahi> seenByAvahi(const std::string& name) {
    auto seen = browseWithAvahi();
    std::erase_if(seen, [&](const SeenByAvahi& entry) { return entry.name != name; });
    return seen;
}

std::unique_ptr<BackgroundProcess> publishService(const std::string& name, std::uint16_t port,
                                                  const std::string& host) {
    std::vector<std::string> arguments{"avahi-publish", "--service"};
    if (!host.empty()) {
        arguments.insert(arguments.end(), {"--host", host});
    }
    arguments.insert(arguments.end(), {name, "_apple-midi._udp", std::to_string(port)});
    auto process = std::make_unique<BackgroundProcess>(arguments);
    EXPECT_TRUE(process->waitForOutput("Established under name '" + name + "'"))
        << "avahi-publish: " << process->output();
    return process;
}

std::unique_ptr<BackgroundProcess> publishAddress(const std::string& host,
                                                  const std::string& address) {
    auto process = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"avahi-publish", "--address", "--no-reverse", host, address});
    EXPECT_TRUE(process->waitForOutput("Established under name '" + host + "'"))
        << "avahi-publish: " << process->output();
    return process;
}

bool serviceScript(const std::string& command) {
    return shell(std::string(VELLOWAY_DNSSD_SCRIPT) + " " + command);
}

bool shell(const std::string& command) {
    return runCommand(command + " >&2").exitCode == 0;
}

testing::AssertionResult insidePrivateNetwork() {
    std::set<std::string> expected(privateInterfaces.begin(), privateInterfaces.end());
    expected.insert("lo");
    if (interfaceNames() == expected) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "The DNS-SD tests must run inside their private network, so that nothing they "
              "advertise reaches a real one: scripts/services/dnssd.sh start, then "
              "scripts/services/dnssd.sh run <test binary>.";
}

StoppedAvahiDaemon::StoppedAvahiDaemon()
    : stopped_(shell("kill -STOP \"$(cat /run/avahi-daemon/pid)\"")) {}

StoppedAvahiDaemon::~StoppedAvahiDaemon() {
    EXPECT_TRUE(shell("kill -CONT \"$(cat /run/avahi-daemon/pid)\""));
}

void DNSSDTest::SetUp() {
    ASSERT_TRUE(insidePrivateNetwork());
}

} // namespace velloway::test::dnssd
