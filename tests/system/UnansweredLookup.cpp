// Loaded into vellowayd with LD_PRELOAD: a host-name lookup of a name under
// "unanswered.test" never returns, as one does while the name server swallows every query;
// every other lookup goes to the system's own getaddrinfo.

#include <dlfcn.h>
#include <netdb.h>
#include <string_view>
#include <unistd.h>

namespace {

bool unanswered(const char* node) {
    constexpr std::string_view suffix = ".unanswered.test";
    const std::string_view name = node == nullptr ? std::string_view() : node;
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** results) {
    while (unanswered(node)) {
        ::pause();
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto system = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(node, service, hints, results);
}
