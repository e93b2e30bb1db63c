#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <systemd/sd-bus.h>

namespace velloway::ctl {

// Exit statuses.
inline constexpr int refusedStatus = 1;
inline constexpr int usageStatus = 2;
inline constexpr int notRunningStatus = 3;

inline const std::string notRunningText = "Velloway isn't running. Start it with `vellowayd` or "
                                          "`systemctl --user start vellowayd`.";

// Ends the command with `status`, after saying `message` on standard error.
struct Failure : std::runtime_error {
    Failure(int exitStatus, const std::string& message)
        : std::runtime_error(message), status(exitStatus) {}
    int status;
};

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// The running program's control on the user's session bus, as a client.
class Bus {
public:
    // Connects to the user's session bus; fails with the not-running status without one.
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Calls `member` of the manager or of the session at `path`; a refusal or a missing
    // program is a Failure with the program's words.
    template <typename... Arguments>
    Message call(const std::string& path, const char* member, const char* signature,
                 Arguments... arguments) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_, busName(), path.c_str(), interfaceOf(path), member,
                                         &error, &reply, signature, arguments...);
        fail(r, error);
        return Message(reply);
    }
    // Calls the session's Update with `changes` (setting name to its text).
    void update(const std::string& path, const std::map<std::string, std::string>& changes);
    // Every property of the object at `path` as JSON values, by name.
    nlohmann::json properties(const std::string& path);
    // Calls `ready()` once listening, then `changed(path, properties)` for every change the
    // program announces until it answers false; objects added or removed come as the path and
    // null.
    void watch(const std::function<void()>& ready,
               const std::function<bool(const std::string&, const nlohmann::json&)>& changed);

    // The value the reply holds next, as JSON (structures as arrays, dictionaries as objects).
    static nlohmann::json read(sd_bus_message* message);

private:
    static const char* busName();
    static const char* interfaceOf(const std::string& path);
    // Throws the Failure for an error reply; frees `error`.
    static void fail(int result, sd_bus_error& error);

    sd_bus* bus_ = nullptr;
};

} // namespace velloway::ctl
