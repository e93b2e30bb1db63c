#include "control/BusServer.h"

#include "control/ControlNames.h"
#include "hosting/SessionManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace velloway {

namespace {

constexpr double longestBrowse = 30;
constexpr double shortestBrowse = 0.5;

std::int64_t unixMilliseconds(WallClock::time_point date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

// The names of the properties whose values differ between two pictures of one session.
std::vector<std::string> changedProperties(const ControlSession& old, std::size_t oldPosition,
                                           const ControlSession& now, std::size_t position) {
    const SessionConfig& a = old.settings;
    const SessionConfig& b = now.settings;
    const SessionStatus& s = old.status;
    const SessionStatus& t = now.status;
    const std::pair<const char*, bool> properties[] = {
        {"Position", oldPosition != position},
        {"Name", a.name != b.name},
        {"NetworkName", a.bonjourName != b.bonjourName},
        {"AdvertisedName", s.registeredName != t.registeredName},
        {"Port", a.port != b.port},
        {"WhoMayConnect", a.whoMayConnect != b.whoMayConnect},
        {"ActivateOnLaunch", a.activateOnLaunch != b.activateOnLaunch},
        {"Enabled", s.enabled != t.enabled},
        {"Running", s.running != t.running},
        {"Color", s.color() != t.color()},
        {"Summary", s.summary() != t.summary()},
        {"Peers", a.peers != b.peers || s.peers != t.peers},
        {"Participants", s.participants != t.participants},
        {"Log", s.log != t.log},
    };
    std::vector<std::string> names;
    for (const auto& [name, differs] : properties) {
        if (differs) {
            names.emplace_back(name);
        }
    }
    return names;
}

// A list of names as sd-bus takes it: NULL-terminated.
std::vector<char*> strv(std::vector<std::string>& names) {
    std::vector<char*> list;
    for (auto& name : names) {
        list.push_back(name.data());
    }
    list.push_back(nullptr);
    return list;
}

} // namespace

BusServer::BusServer(SerialQueue& queue, OnMain onMain)
    : queue_(queue), onMain_(std::move(onMain)) {}

BusServer::~BusServer() {
    browseTimers_.clear();
    input_.reset();
    for (auto& [id, call] : pending_) {
        sd_bus_message_unref(call);
    }
    for (sd_bus_slot* slot : slots_) {
        sd_bus_slot_unref(slot);
    }
    if (bus_ != nullptr) {
        sd_bus_flush_close_unref(bus_);
    }
}

// No method is marked unprivileged, so sd-bus also checks that each caller runs as this
// program's user, whatever the bus lets through.
std::optional<std::string> BusServer::open() {
    static const sd_bus_vtable managerTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD_WITH_ARGS("AddSession",
                                SD_BUS_ARGS("s", name, "s", port, "s", whoMayConnect, "b", on),
                                SD_BUS_RESULT("o", session, "s", id), method, 0),
        SD_BUS_METHOD_WITH_ARGS("MoveSession", SD_BUS_ARGS("s", id, "u", position),
                                SD_BUS_NO_RESULT, method, 0),
        SD_BUS_METHOD_WITH_ARGS("Browse", SD_BUS_ARGS("d", seconds), SD_BUS_RESULT("as", sessions),
                                method, 0),
        SD_BUS_PROPERTY("Sessions", "a(sso)", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Headline", "s", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Color", "s", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("MIDISystem", "s", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("MIDIProblem", "s", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable sessionTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD_WITH_ARGS("Delete", SD_BUS_NO_ARGS, SD_BUS_NO_RESULT, method, 0),
        SD_BUS_METHOD_WITH_ARGS("Rename", SD_BUS_ARGS("s", name), SD_BUS_NO_RESULT, method, 0),
        SD_BUS_METHOD_WITH_ARGS("SetNetworkName", SD_BUS_ARGS("s", name), SD_BUS_NO_RESULT, method,
                                0),
        SD_BUS_METHOD_WITH_ARGS("SetPort", SD_BUS_ARGS("s", port), SD_BUS_NO_RESULT, method, 0),
        SD_BUS_METHOD_WITH_ARGS("SetWhoMayConnect", SD_BUS_ARGS("s", policy), SD_BUS_NO_RESULT,
                                method, 0),
        SD_BUS_METHOD_WITH_ARGS("SetActivateOnLaunch", SD_BUS_ARGS("b", on), SD_BUS_NO_RESULT,
                                method, 0),
        SD_BUS_METHOD_WITH_ARGS("Update", SD_BUS_ARGS("a{ss}", changes), SD_BUS_NO_RESULT, method,
                                0),
        SD_BUS_METHOD_WITH_ARGS("SetEnabled", SD_BUS_ARGS("b", on), SD_BUS_NO_RESULT, method, 0),
        SD_BUS_METHOD_WITH_ARGS("AddPeer", SD_BUS_ARGS("s", name, "s", host, "s", port),
                                SD_BUS_RESULT("s", id), method, 0),
        SD_BUS_METHOD_WITH_ARGS("AddNetworkPeer", SD_BUS_ARGS("s", service), SD_BUS_RESULT("s", id),
                                method, 0),
        SD_BUS_METHOD_WITH_ARGS("RemovePeer", SD_BUS_ARGS("s", peer), SD_BUS_NO_RESULT, method, 0),
        SD_BUS_METHOD_WITH_ARGS("RetryPeer", SD_BUS_ARGS("s", peer), SD_BUS_NO_RESULT, method, 0),
        SD_BUS_METHOD_WITH_ARGS("Disconnect", SD_BUS_ARGS("u", participant), SD_BUS_NO_RESULT,
                                method, 0),
        SD_BUS_PROPERTY("Id", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Position", "u", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Name", "s", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("NetworkName", "s", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("AdvertisedName", "s", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Port", "q", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("WhoMayConnect", "s", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("ActivateOnLaunch", "b", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Enabled", "b", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Running", "b", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Color", "s", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Summary", "s", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Peers", "a(sssbsdsx)", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Participants", "a(ussdb)", property, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Log", "a(xs)", property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END,
    };

    // The user's own session bus only: its policy lets no other user's call through.
    if (int r = sd_bus_open_user_with_description(&bus_, "velloway-control"); r < 0) {
        bus_ = nullptr;
        return std::string("no session bus (") + std::strerror(-r) + ")";
    }
    const auto added = [this](int r, sd_bus_slot* slot) {
        if (r >= 0) {
            slots_.push_back(slot);
        }
        return r;
    };
    sd_bus_slot* slot = nullptr;
    int r = added(sd_bus_add_object_manager(bus_, &slot, ControlNames::managerPath), slot);
    if (r >= 0) {
        r = added(sd_bus_add_object_vtable(bus_, &slot, ControlNames::managerPath,
                                           ControlNames::managerInterface, managerTable, this),
                  slot);
    }
    if (r >= 0) {
        r = added(sd_bus_add_fallback_vtable(bus_, &slot, ControlNames::sessionsPath,
                                             ControlNames::sessionInterface, sessionTable,
                                             findSession, this),
                  slot);
    }
    if (r >= 0) {
        r = added(
            sd_bus_add_node_enumerator(bus_, &slot, ControlNames::sessionsPath, listSessions, this),
            slot);
    }
    if (r < 0) {
        return std::string("cannot serve the objects (") + std::strerror(-r) + ")";
    }
    if (r = sd_bus_request_name(bus_, ControlNames::busName, 0); r < 0) {
        return std::string("cannot own the name ") + ControlNames::busName + " (" +
               std::strerror(-r) + ")";
    }
    input_.emplace(queue_.context(), ::dup(sd_bus_get_fd(bus_)));
    pump();
    waitForInput();
    return std::nullopt;
}

void BusServer::pump() {
    if (bus_ == nullptr) {
        return;
    }
    int r = 0;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) {
        // The bus went away: serve nothing more.
        input_.reset();
        return;
    }
    sd_bus_flush(bus_);
}

void BusServer::waitForInput() {
    if (!input_) {
        return;
    }
    input_->async_wait(asio::posix::stream_descriptor::wait_read,
                       [self = weak_from_this()](const std::error_code& error) {
                           const auto server = self.lock();
                           if (error || !server) {
                               return;
                           }
                           server->pump();
                           server->waitForInput();
                       });
}

void BusServer::show(ControlState state) {
    if (state == state_) {
        return;
    }
    ControlState old = std::exchange(state_, std::move(state));
    if (bus_ != nullptr) {
        announce(old);
        sd_bus_flush(bus_);
    }
}

void BusServer::announce(const ControlState& old) {
    const auto position = [](const ControlState& state, const UUID& id) {
        return static_cast<std::size_t>(
            std::ranges::find_if(state.sessions,
                                 [&id](const ControlSession& s) { return s.settings.id == id; }) -
            state.sessions.begin());
    };
    for (const ControlSession& gone : old.sessions) {
        if (!state_.find(gone.settings.id)) {
            sd_bus_emit_object_removed(bus_, ControlNames::sessionPath(gone.settings.id).c_str());
        }
    }
    for (std::size_t at = 0; at < state_.sessions.size(); ++at) {
        const ControlSession& session = state_.sessions[at];
        const std::string path = ControlNames::sessionPath(session.settings.id);
        const ControlSession* before = old.find(session.settings.id);
        if (!before) {
            sd_bus_emit_object_added(bus_, path.c_str());
            continue;
        }
        auto names = changedProperties(*before, position(old, session.settings.id), session, at);
        if (!names.empty()) {
            auto list = strv(names);
            sd_bus_emit_properties_changed_strv(bus_, path.c_str(), ControlNames::sessionInterface,
                                                list.data());
        }
    }
    std::vector<std::string> names;
    const auto listed = [](const ControlState& state) {
        std::vector<std::pair<UUID, std::string>> list;
        for (const ControlSession& s : state.sessions) {
            list.emplace_back(s.settings.id, s.settings.name);
        }
        return list;
    };
    if (listed(old) != listed(state_)) {
        names.emplace_back("Sessions");
    }
    if (old.headline != state_.headline) {
        names.emplace_back("Headline");
    }
    if (old.overall != state_.overall) {
        names.emplace_back("Color");
    }
    if (old.midi != state_.midi) {
        names.emplace_back("MIDISystem");
        names.emplace_back("MIDIProblem");
    }
    if (!names.empty()) {
        auto list = strv(names);
        sd_bus_emit_properties_changed_strv(bus_, ControlNames::managerPath,
                                            ControlNames::managerInterface, list.data());
    }
}

int BusServer::findSession(sd_bus*, const char* path, const char*, void* data, void** found,
                           sd_bus_error*) {
    auto* server = static_cast<BusServer*>(data);
    const auto id = ControlNames::sessionID(path);
    if (!id || !server->state_.find(*id)) {
        return 0;
    }
    *found = server;
    return 1;
}

int BusServer::listSessions(sd_bus*, const char*, void* data, char*** nodes, sd_bus_error*) {
    auto* server = static_cast<BusServer*>(data);
    const std::size_t count = server->state_.sessions.size();
    auto** list = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
    if (list == nullptr) {
        return -ENOMEM;
    }
    for (std::size_t at = 0; at < count; ++at) {
        list[at] =
            ::strdup(ControlNames::sessionPath(server->state_.sessions[at].settings.id).c_str());
    }
    *nodes = list;
    return 0;
}

int BusServer::property(sd_bus*, const char* path, const char*, const char* name,
                        sd_bus_message* reply, void* data, sd_bus_error* error) {
    auto* server = static_cast<BusServer*>(data);
    if (std::strcmp(path, ControlNames::managerPath) == 0) {
        return server->managerProperty(name, reply);
    }
    const auto id = ControlNames::sessionID(path);
    const ControlSession* session = id ? server->state_.find(*id) : nullptr;
    if (!session) {
        return sd_bus_error_set(error, ControlNames::unknownSessionError,
                                "There's no such session.");
    }
    return server->sessionProperty(*session, name, reply);
}

int BusServer::managerProperty(const std::string& name, sd_bus_message* reply) {
    if (name == "Headline") {
        return sd_bus_message_append(reply, "s", state_.headline.c_str());
    }
    if (name == "Color") {
        return sd_bus_message_append(reply, "s", colorName(state_.overall).c_str());
    }
    // The system the sessions' ports are on, empty while none answers; then why, else empty.
    if (name == "MIDISystem") {
        return sd_bus_message_append(reply, "s",
                                     state_.midi.available ? state_.midi.system.c_str() : "");
    }
    if (name == "MIDIProblem") {
        return sd_bus_message_append(reply, "s",
                                     state_.midi.available ? "" : state_.midi.failure.c_str());
    }
    int r = sd_bus_message_open_container(reply, 'a', "(sso)");
    for (const ControlSession& session : state_.sessions) {
        if (r >= 0) {
            r = sd_bus_message_append(reply, "(sso)", session.settings.id.text().c_str(),
                                      session.settings.name.c_str(),
                                      ControlNames::sessionPath(session.settings.id).c_str());
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int BusServer::sessionProperty(const ControlSession& session, const std::string& name,
                               sd_bus_message* reply) {
    const SessionConfig& settings = session.settings;
    const SessionStatus& status = session.status;
    const auto text = [reply](const std::string& value) {
        return sd_bus_message_append(reply, "s", value.c_str());
    };
    const auto flag = [reply](bool value) {
        return sd_bus_message_append(reply, "b", static_cast<int>(value));
    };
    if (name == "Id") {
        return text(settings.id.text());
    }
    if (name == "Position") {
        const auto at = std::ranges::find(state_.sessions, session) - state_.sessions.begin();
        return sd_bus_message_append(reply, "u", static_cast<std::uint32_t>(at));
    }
    if (name == "Name") {
        return text(settings.name);
    }
    if (name == "NetworkName") {
        return text(settings.bonjourName);
    }
    if (name == "AdvertisedName") {
        return text(status.registeredName.value_or(""));
    }
    if (name == "Port") {
        return sd_bus_message_append(reply, "q", settings.port);
    }
    if (name == "WhoMayConnect") {
        return text(std::string(settings.whoMayConnect.rawValue()));
    }
    if (name == "ActivateOnLaunch") {
        return flag(settings.activateOnLaunch);
    }
    if (name == "Enabled") {
        return flag(status.enabled);
    }
    if (name == "Running") {
        return flag(status.running);
    }
    if (name == "Color") {
        return text(colorName(status.color()));
    }
    if (name == "Summary") {
        return text(status.summary());
    }
    if (name == "Peers") {
        int r = sd_bus_message_open_container(reply, 'a', "(sssbsdsx)");
        for (const PeerConfig& peer : settings.peers) {
            const auto shown = std::ranges::find_if(
                status.peers, [&peer](const PeerStatus& p) { return p.id == peer.id; });
            const PeerStatus known = shown != status.peers.end() ? *shown : PeerStatus{};
            if (r >= 0) {
                r = sd_bus_message_append(
                    reply, "(sssbsdsx)", peer.id.text().c_str(), peer.name.c_str(),
                    peer.target.description().c_str(), static_cast<int>(known.connected),
                    known.address.value_or("").c_str(), known.latencyMs.value_or(-1),
                    known.detail.c_str(),
                    static_cast<std::int64_t>(known.retryDate ? unixMilliseconds(*known.retryDate)
                                                              : 0));
            }
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    if (name == "Participants") {
        int r = sd_bus_message_open_container(reply, 'a', "(ussdb)");
        for (const ParticipantStatus& participant : status.participants) {
            if (r >= 0) {
                r = sd_bus_message_append(reply, "(ussdb)", participant.id,
                                          participant.name.c_str(), participant.address.c_str(),
                                          participant.latencyMs.value_or(-1),
                                          static_cast<int>(participant.incoming));
            }
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    int r = sd_bus_message_open_container(reply, 'a', "(xs)");
    for (const LogEntry& entry : status.log) {
        if (r >= 0) {
            r = sd_bus_message_append(reply, "(xs)",
                                      static_cast<std::int64_t>(unixMilliseconds(entry.date)),
                                      entry.text.c_str());
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int BusServer::method(sd_bus_message* call, void* data, sd_bus_error* error) {
    return static_cast<BusServer*>(data)->call(call, error);
}

int BusServer::call(sd_bus_message* call, sd_bus_error* error) {
    const std::string member = sd_bus_message_get_member(call);
    const char* path = sd_bus_message_get_path(call);
    if (std::strcmp(path, ControlNames::managerPath) != 0) {
        const auto id = ControlNames::sessionID(path);
        if (!id) {
            return sd_bus_error_set(error, ControlNames::unknownSessionError,
                                    "There's no such session.");
        }
        return sessionCall(call, member, *id, error);
    }
    if (member == "AddSession") {
        const char* name = nullptr;
        const char* port = nullptr;
        const char* who = nullptr;
        int on = 0;
        if (int r = sd_bus_message_read(call, "sssb", &name, &port, &who, &on); r < 0) {
            return r;
        }
        answerLater(call, [name = std::string(name), port = std::string(port),
                           who = std::string(who), on](SessionManager& manager) {
            return ControlCalls::addSession(manager, name, port, who, on != 0);
        });
        return 1;
    }
    if (member == "MoveSession") {
        const char* id = nullptr;
        std::uint32_t position = 0;
        if (int r = sd_bus_message_read(call, "su", &id, &position); r < 0) {
            return r;
        }
        answerLater(call, [id = std::string(id), position](SessionManager& manager) {
            return ControlCalls::moveSession(manager, id, position);
        });
        return 1;
    }
    double seconds = 0;
    if (int r = sd_bus_message_read(call, "d", &seconds); r < 0) {
        return r;
    }
    browse(call, seconds);
    return 1;
}

int BusServer::sessionCall(sd_bus_message* call, const std::string& member, const UUID& id,
                           sd_bus_error*) {
    const auto readText = [call](std::string& value) {
        const char* text = nullptr;
        const int r = sd_bus_message_read(call, "s", &text);
        if (r >= 0) {
            value = text;
        }
        return r;
    };
    const auto update = [this, call, &id](std::string key, std::string value) {
        answerLater(call, [id, key = std::move(key), value = std::move(value)](SessionManager& m) {
            return ControlCalls::update(m, id, {{key, value}});
        });
        return 1;
    };
    std::string first;
    int on = 0;
    if (member == "Delete") {
        answerLater(call, [id](SessionManager& m) { return ControlCalls::remove(m, id); });
        return 1;
    }
    if (member == "SetActivateOnLaunch" || member == "SetEnabled") {
        if (int r = sd_bus_message_read(call, "b", &on); r < 0) {
            return r;
        }
        if (member == "SetEnabled") {
            answerLater(call, [id, on](SessionManager& m) {
                return ControlCalls::setEnabled(m, id, on != 0);
            });
            return 1;
        }
        return update("ActivateOnLaunch", on != 0 ? "true" : "false");
    }
    if (member == "Disconnect") {
        std::uint32_t participant = 0;
        if (int r = sd_bus_message_read(call, "u", &participant); r < 0) {
            return r;
        }
        answerLater(call, [id, participant](SessionManager& m) {
            return ControlCalls::disconnect(m, id, participant);
        });
        return 1;
    }
    if (member == "Update") {
        std::map<std::string, std::string> changes;
        int r = sd_bus_message_enter_container(call, 'a', "{ss}");
        const char* key = nullptr;
        const char* value = nullptr;
        while (r >= 0 && (r = sd_bus_message_read(call, "{ss}", &key, &value)) > 0) {
            changes[key] = value;
        }
        if (r < 0 || (r = sd_bus_message_exit_container(call)) < 0) {
            return r;
        }
        answerLater(call, [id, changes = std::move(changes)](SessionManager& m) {
            return ControlCalls::update(m, id, changes);
        });
        return 1;
    }
    if (member == "AddPeer") {
        const char* name = nullptr;
        const char* host = nullptr;
        const char* port = nullptr;
        if (int r = sd_bus_message_read(call, "sss", &name, &host, &port); r < 0) {
            return r;
        }
        answerLater(call, [id, name = std::string(name), host = std::string(host),
                           port = std::string(port)](SessionManager& m) {
            return ControlCalls::addPeer(m, id, name, host, port);
        });
        return 1;
    }
    if (int r = readText(first); r < 0) {
        return r;
    }
    if (member == "Rename") {
        return update("Name", first);
    }
    if (member == "SetNetworkName") {
        return update("NetworkName", first);
    }
    if (member == "SetPort") {
        return update("Port", first);
    }
    if (member == "SetWhoMayConnect") {
        return update("WhoMayConnect", first);
    }
    answerLater(call, [id, member, first](SessionManager& m) {
        if (member == "AddNetworkPeer") {
            return ControlCalls::addNetworkPeer(m, id, first);
        }
        if (member == "RemovePeer") {
            return ControlCalls::removePeer(m, id, first);
        }
        return ControlCalls::retryPeer(m, id, first);
    });
    return 1;
}

void BusServer::answerLater(sd_bus_message* call, ManagerWork work) {
    const std::uint64_t pending = nextPending_++;
    pending_[pending] = sd_bus_message_ref(call);
    answerPending(pending, std::move(work));
}

void BusServer::answerPending(std::uint64_t pending, ManagerWork work) {
    onMain_([poster = queue_.poster(), self = weak_from_this(), pending,
             work = std::move(work)](SessionManager* manager) {
        ControlAnswer answer =
            manager ? work(*manager)
                    : ControlAnswer::error(ControlNames::stoppingError, "Velloway is stopping.");
        poster.post([self, pending, answer = std::move(answer)] {
            if (const auto server = self.lock()) {
                server->answer(pending, answer);
            }
        });
    });
}

void BusServer::answer(std::uint64_t pending, const ControlAnswer& answer) {
    const auto found = pending_.find(pending);
    if (found == pending_.end()) {
        return;
    }
    sd_bus_message* call = found->second;
    pending_.erase(found);
    if (!answer.errorName.empty()) {
        sd_bus_reply_method_errorf(call, answer.errorName.c_str(), "%s", answer.errorText.c_str());
    } else {
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0 && answer.signature == "as") {
            r = sd_bus_message_open_container(reply, 'a', "s");
            for (const std::string& value : answer.values) {
                if (r >= 0) {
                    r = sd_bus_message_append(reply, "s", value.c_str());
                }
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(reply);
            }
        } else {
            for (std::size_t at = 0; r >= 0 && at < answer.values.size(); ++at) {
                r = sd_bus_message_append_basic(reply, answer.signature.at(at),
                                                answer.values[at].c_str());
            }
        }
        if (r >= 0) {
            sd_bus_send(bus_, reply, nullptr);
        }
        sd_bus_message_unref(reply);
    }
    sd_bus_message_unref(call);
    sd_bus_flush(bus_);
}

void BusServer::browse(sd_bus_message* call, double seconds) {
    seconds = std::clamp(std::isfinite(seconds) ? seconds : 0.0, shortestBrowse, longestBrowse);
    const std::uint64_t pending = nextPending_++;
    pending_[pending] = sd_bus_message_ref(call);
    if (browsers_++ == 0) {
        onMain_([](SessionManager* manager) {
            if (manager) {
                manager->startBrowsing();
            }
        });
    }
    browseTimers_.push_back(queue_.after(seconds, [self = weak_from_this(), pending] {
        const auto server = self.lock();
        if (!server) {
            return;
        }
        const bool last = --server->browsers_ == 0;
        server->answerPending(pending, [last](SessionManager& manager) {
            ControlAnswer answer{.signature = "as", .values = manager.networkSessions().get()};
            if (last) {
                manager.stopBrowsing();
            }
            return answer;
        });
        if (last) {
            // Not from inside the timer that runs now.
            server->queue_.post([self] {
                if (const auto alive = self.lock(); alive && alive->browsers_ == 0) {
                    alive->browseTimers_.clear();
                }
            });
        }
    }));
}

} // namespace velloway
