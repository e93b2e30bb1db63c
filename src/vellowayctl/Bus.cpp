#include "Bus.h"

#include "control/ControlNames.h"

#include <cstring>

namespace velloway::ctl {

namespace {

bool startsWith(const char* text, const char* prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

nlohmann::json readBasic(sd_bus_message* message, char type) {
    union {
        std::uint8_t byte;
        int boolean;
        std::int16_t int16;
        std::uint16_t uint16;
        std::int32_t int32;
        std::uint32_t uint32;
        std::int64_t int64;
        std::uint64_t uint64;
        double number;
        const char* text;
    } value{};
    if (sd_bus_message_read_basic(message, type, &value) <= 0) {
        throw Failure(refusedStatus, "The program's answer can't be read.");
    }
    switch (type) {
    case 'y':
        return value.byte;
    case 'b':
        return value.boolean != 0;
    case 'n':
        return value.int16;
    case 'q':
        return value.uint16;
    case 'i':
    case 'h':
        return value.int32;
    case 'u':
        return value.uint32;
    case 'x':
        return value.int64;
    case 't':
        return value.uint64;
    case 'd':
        return value.number;
    default:
        return value.text;
    }
}

} // namespace

Bus::Bus() {
    if (sd_bus_open_user(&bus_) < 0) {
        bus_ = nullptr;
        throw Failure(notRunningStatus, notRunningText);
    }
}

Bus::~Bus() {
    sd_bus_flush_close_unref(bus_);
}

const char* Bus::busName() {
    return ControlNames::busName;
}

const char* Bus::interfaceOf(const std::string& path) {
    return path == ControlNames::managerPath ? ControlNames::managerInterface
                                             : ControlNames::sessionInterface;
}

void Bus::fail(int result, sd_bus_error& error) {
    if (result >= 0) {
        sd_bus_error_free(&error);
        return;
    }
    const std::string name = error.name ? error.name : "";
    const std::string text = error.message ? error.message : std::strerror(-result);
    sd_bus_error_free(&error);
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.NoReply" ||
        name == "org.freedesktop.DBus.Error.Disconnected") {
        throw Failure(notRunningStatus, notRunningText);
    }
    if (name == "org.freedesktop.DBus.Error.UnknownObject" ||
        name == "org.freedesktop.DBus.Error.UnknownMethod") {
        throw Failure(refusedStatus, "There's no such session.");
    }
    throw Failure(refusedStatus, text);
}

nlohmann::json Bus::read(sd_bus_message* message) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0) {
        throw Failure(refusedStatus, "The program's answer can't be read.");
    }
    if (type != SD_BUS_TYPE_ARRAY && type != SD_BUS_TYPE_STRUCT && type != SD_BUS_TYPE_VARIANT) {
        return readBasic(message, type);
    }
    const std::string inside = contents;
    sd_bus_message_enter_container(message, type, inside.c_str());
    nlohmann::json value;
    if (type == SD_BUS_TYPE_VARIANT) {
        value = read(message);
    } else if (type == SD_BUS_TYPE_ARRAY && inside.starts_with("{")) {
        value = nlohmann::json::object();
        while (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY,
                                              inside.substr(1, inside.size() - 2).c_str()) > 0) {
            const nlohmann::json key = read(message);
            value[key.is_string() ? key.get<std::string>() : key.dump()] = read(message);
            sd_bus_message_exit_container(message);
        }
    } else {
        value = nlohmann::json::array();
        while (sd_bus_message_at_end(message, false) == 0) {
            value.push_back(read(message));
        }
    }
    sd_bus_message_exit_container(message);
    return value;
}

void Bus::update(const std::string& path, const std::map<std::string, std::string>& changes) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, busName(), path.c_str(), interfaceOf(path),
                                           "Update");
    const Message owned(call);
    if (r >= 0) {
        r = sd_bus_message_open_container(call, 'a', "{ss}");
    }
    for (const auto& [key, value] : changes) {
        if (r >= 0) {
            r = sd_bus_message_append(call, "{ss}", key.c_str(), value.c_str());
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(call);
    }
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0) {
        r = sd_bus_call(bus_, call, 0, &error, &reply);
    }
    const Message ownedReply(reply);
    fail(r, error);
}

nlohmann::json Bus::properties(const std::string& path) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_call_method(bus_, busName(), path.c_str(), "org.freedesktop.DBus.Properties",
                           "GetAll", &error, &reply, "s", interfaceOf(path));
    fail(r, error);
    const Message owned(reply);
    return read(reply);
}

void Bus::watch(const std::function<void()>& ready,
                const std::function<bool(const std::string&, const nlohmann::json&)>& changed) {
    struct Watch {
        const std::function<bool(const std::string&, const nlohmann::json&)>& changed;
        bool going = true;
        bool ownerGone = false;
    } state{changed};
    const auto onSignal = [](sd_bus_message* message, void* data, sd_bus_error*) -> int {
        auto& watch = *static_cast<Watch*>(data);
        const char* member = sd_bus_message_get_member(message);
        if (std::strcmp(member, "NameOwnerChanged") == 0) {
            const char* name = nullptr;
            const char* old = nullptr;
            const char* now = nullptr;
            if (sd_bus_message_read(message, "sss", &name, &old, &now) > 0 && now[0] == '\0') {
                watch.ownerGone = true;
                watch.going = false;
            }
            return 0;
        }
        if (std::strcmp(member, "PropertiesChanged") == 0) {
            const char* interface = nullptr;
            sd_bus_message_read(message, "s", &interface);
            nlohmann::json values = read(message);
            for (const nlohmann::json& name : read(message)) {
                values[name.get<std::string>()] = nullptr; // changed, value not sent
            }
            watch.going = watch.changed(sd_bus_message_get_path(message), values);
            return 0;
        }
        const char* path = nullptr;
        sd_bus_message_read(message, "o", &path);
        if (path != nullptr && startsWith(path, ControlNames::sessionsPath)) {
            watch.going = watch.changed(path, nullptr);
        }
        return 0;
    };
    const std::string sender = std::string("sender='") + busName() + "'";
    const std::string rules[] = {
        "type='signal'," + sender + ",interface='org.freedesktop.DBus.Properties'",
        "type='signal'," + sender + ",interface='org.freedesktop.DBus.ObjectManager'",
        std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                    "arg0='") +
            busName() + "'",
    };
    for (const std::string& rule : rules) {
        if (sd_bus_add_match(bus_, nullptr, rule.c_str(), onSignal, &state) < 0) {
            throw Failure(refusedStatus, "Can't listen for changes on the session bus.");
        }
    }
    // Only once listening: a program that stops before this is seen as not running, and no
    // change made after it is missed.
    properties(ControlNames::managerPath);
    ready();
    while (state.going) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            throw Failure(notRunningStatus, notRunningText);
        }
        if (r == 0) {
            sd_bus_wait(bus_, UINT64_MAX);
        }
    }
    if (state.ownerGone) {
        throw Failure(notRunningStatus, "Velloway has stopped.");
    }
}

} // namespace velloway::ctl
