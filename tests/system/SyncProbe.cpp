#include "system/SyncProbe.h"

#include "protocol/AppleMIDICommand.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace velloway::test {

namespace {

// The probe's clock, in the 100-microsecond units of the synchronisation timestamps.
std::uint64_t now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count() /
                                      100);
}

int boundSocket() {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return socket;
}

Bytes encoded(AppleMIDICommand::Case command) {
    return AppleMIDICommand{std::move(command)}.encode();
}

} // namespace

SyncProbe::SyncProbe(std::uint16_t sessionPort, std::string name, double interval)
    : sessionPort_(sessionPort), name_(std::move(name)), interval_(interval),
      ssrc_(std::random_device{}()), control_(boundSocket()), data_(boundSocket()),
      thread_([this] { run(); }) {}

SyncProbe::~SyncProbe() {
    running_ = false;
    thread_.join();
    if (joined_) {
        const Bytes bye = encoded(AppleMIDICommand::Bye{.token = 0, .ssrc = ssrc_});
        sendTo(control_, sessionPort_, std::string(bye.begin(), bye.end()));
    }
    ::close(control_);
    ::close(data_);
}

SyncProbe::Window SyncProbe::takeWindow() {
    const std::scoped_lock lock(mutex_);
    Window taken = window_;
    if (pendingSince_ != 0) {
        taken.longestWait =
            std::max(taken.longestWait, static_cast<double>(now() - pendingSince_) / 10000);
    }
    window_ = {};
    return taken;
}

void SyncProbe::sendTo(int socket, std::uint16_t port, const std::string& bytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
}

// Invites from `socket` and waits up to 10 s for the acceptance.
bool SyncProbe::invite(int socket, std::uint16_t port) {
    const Bytes invitation =
        encoded(AppleMIDICommand::Invitation{.token = 7, .ssrc = ssrc_, .name = name_});
    for (int attempt = 0; attempt < 20 && running_; ++attempt) {
        sendTo(socket, port, std::string(invitation.begin(), invitation.end()));
        pollfd entry{socket, POLLIN, 0};
        if (::poll(&entry, 1, 500) == 1) {
            std::uint8_t buffer[1500];
            const ssize_t size = ::recv(socket, buffer, sizeof buffer, 0);
            const auto command =
                size > 0
                    ? AppleMIDICommand::decode(ByteView(buffer, static_cast<std::size_t>(size)))
                    : std::nullopt;
            if (command && std::holds_alternative<AppleMIDICommand::Accept>(command->command)) {
                return true;
            }
        }
    }
    return false;
}

void SyncProbe::run() {
    if (!invite(control_, sessionPort_) ||
        !invite(data_, static_cast<std::uint16_t>(sessionPort_ + 1))) {
        return;
    }
    joined_ = true;
    const auto step = static_cast<std::uint64_t>(interval_ * 10000);
    std::uint64_t nextSync = now();
    while (running_) {
        if (now() >= nextSync) {
            const std::uint64_t started = now();
            {
                const std::scoped_lock lock(mutex_);
                if (pendingSince_ == 0) {
                    pendingSince_ = started;
                }
            }
            const Bytes sync =
                encoded(AppleMIDICommand::Sync{.ssrc = ssrc_, .count = 0, .timestamps = {started}});
            sendTo(data_, static_cast<std::uint16_t>(sessionPort_ + 1),
                   std::string(sync.begin(), sync.end()));
            nextSync = started + step;
        }
        pollfd entries[2] = {{control_, POLLIN, 0}, {data_, POLLIN, 0}};
        if (::poll(entries, 2, 20) <= 0) {
            continue;
        }
        for (const pollfd& entry : entries) {
            if ((entry.revents & POLLIN) == 0) {
                continue;
            }
            std::uint8_t buffer[1500];
            const ssize_t size = ::recv(entry.fd, buffer, sizeof buffer, 0);
            if (size > 0) {
                handle(buffer, static_cast<std::size_t>(size), entry.fd,
                       static_cast<std::uint16_t>(sessionPort_ + (entry.fd == data_ ? 1 : 0)));
            }
        }
    }
}

// An answer to our synchronisation ends its wait (and gets the closing third message); a
// goodbye is noted; the session's MIDI is ignored.
void SyncProbe::handle(const std::uint8_t* data, std::size_t size, int socket,
                       std::uint16_t toPort) {
    const auto command = AppleMIDICommand::decode(ByteView(data, size));
    if (!command) {
        return;
    }
    if (const auto* sync = std::get_if<AppleMIDICommand::Sync>(&command->command);
        sync && sync->count == 1 && !sync->timestamps.empty()) {
        const std::uint64_t answered = now();
        {
            const std::scoped_lock lock(mutex_);
            const std::uint64_t since = pendingSince_ != 0 ? pendingSince_ : sync->timestamps[0];
            window_.longestWait =
                std::max(window_.longestWait, static_cast<double>(answered - since) / 10000);
            ++window_.answered;
            pendingSince_ = 0;
        }
        std::vector<std::uint64_t> stamps = sync->timestamps;
        stamps.resize(3, 0);
        stamps[2] = answered;
        const Bytes closing =
            encoded(AppleMIDICommand::Sync{.ssrc = ssrc_, .count = 2, .timestamps = stamps});
        sendTo(socket, toPort, std::string(closing.begin(), closing.end()));
    } else if (std::holds_alternative<AppleMIDICommand::Bye>(command->command)) {
        const std::scoped_lock lock(mutex_);
        window_.saidGoodbye = true;
    }
}

} // namespace velloway::test
