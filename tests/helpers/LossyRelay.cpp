#include "helpers/LossyRelay.h"

#include "helpers/Ports.h"
#include "protocol/RTPMIDI.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velloway::test {

namespace {

constexpr int pollMilliseconds = 20; // a held packet goes after at most this long
constexpr std::uint8_t journalFlag = 0x40;

int boundSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("the relay cannot bind port " + std::to_string(port));
    }
    return fd;
}

void sendTo(int socket, std::uint16_t port, const Bytes& datagram) {
    const sockaddr_in address = loopbackAddress(port);
    ::sendto(socket, datagram.data(), datagram.size(), 0,
             reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

bool isDataPacket(const Bytes& datagram) {
    return RTPMIDI::header(datagram).has_value();
}

bool carriesMIDI(const Bytes& datagram) {
    const auto header = RTPMIDI::header(datagram);
    if (!header || header->payloadStart >= header->payloadEnd) {
        return false;
    }
    const std::uint8_t first = datagram[header->payloadStart];
    const bool longList = (first & 0x80) != 0;
    const bool secondByte = header->payloadStart + 1 < header->payloadEnd;
    return (first & 0x0F) != 0 || (longList && secondByte && datagram[header->payloadStart + 1]);
}

void stripJournal(Bytes& datagram) {
    const auto header = RTPMIDI::header(datagram);
    const auto journal = header ? RTPMIDI::journal(datagram, *header) : std::nullopt;
    if (journal) {
        datagram[header->payloadStart] &= static_cast<std::uint8_t>(~journalFlag);
        datagram.resize(datagram.size() - journal->size());
    }
}

} // namespace

LossyRelay::LossyRelay(std::uint16_t farPort, Faults faults)
    : faults_(faults),
      farPort_(farPort), directions_{Direction{Loss(faults.seed, faults.loss, faults.burst),
                                               std::mt19937(faults.seed)},
                                     Direction{Loss(faults.seed + 1000, faults.loss, faults.burst),
                                               std::mt19937(faults.seed + 1000)}} {
    nearPort_ = freePortPair();
    for (int index = 0; index < 2; ++index) {
        near_[index] = boundSocket(static_cast<std::uint16_t>(nearPort_ + index));
        far_[index] = boundSocket(0);
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

LossyRelay::~LossyRelay() {
    const std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
    for (int fd : {near_[0], near_[1], far_[0], far_[1], stopFd_}) {
        ::close(fd);
    }
}

void LossyRelay::run() {
    std::array<pollfd, 5> fds{pollfd{near_[0], POLLIN, 0}, pollfd{near_[1], POLLIN, 0},
                              pollfd{far_[0], POLLIN, 0}, pollfd{far_[1], POLLIN, 0},
                              pollfd{stopFd_, POLLIN, 0}};
    while (true) {
        const int ready = ::poll(fds.data(), fds.size(), pollMilliseconds);
        if (fds[4].revents != 0) {
            return;
        }
        if (ready == 0) {
            releaseHeld(directions_[nearSide]);
            releaseHeld(directions_[farSide]);
            continue;
        }
        for (int index = 0; index < 4; ++index) {
            if (fds[index].revents & POLLIN) {
                pass(index < 2 ? nearSide : farSide, index % 2);
            }
        }
    }
}

void LossyRelay::pass(Side from, int index) {
    const int socket = from == nearSide ? near_[index] : far_[index];
    Bytes datagram(2048);
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t size = ::recvfrom(socket, datagram.data(), datagram.size(), 0,
                                    reinterpret_cast<sockaddr*>(&sender), &length);
    if (size < 0) {
        return;
    }
    datagram.resize(static_cast<std::size_t>(size));
    if (from == nearSide) {
        inviterPorts_[index] = ntohs(sender.sin_port);
    }
    const int out = from == nearSide ? far_[index] : near_[index];
    const std::uint16_t to =
        from == nearSide ? static_cast<std::uint16_t>(farPort_ + index) : inviterPorts_[index];
    if (to == 0) {
        return; // the inviting session has not spoken on this port yet
    }
    if (!isDataPacket(datagram)) {
        sendTo(out, to, datagram);
        return;
    }
    meetFaults(from, out, to, std::move(datagram));
}

void LossyRelay::meetFaults(Side from, int socket, std::uint16_t to, Bytes datagram) {
    Direction& direction = directions_[from];
    ++dataPackets_;
    const int place = from == nearSide && carriesMIDI(datagram) ? direction.midiPackets++ : -1;
    if (direction.loss.drops() || faults_.dropFromInviter.contains(place)) {
        return;
    }
    if (faults_.stripJournals) {
        stripJournal(datagram);
    }
    std::uniform_real_distribution<double> chance(0, 1);
    const bool hold = faults_.holdFromInviter.contains(place);
    if (!direction.held && (hold || chance(direction.random) < faults_.reorder)) {
        direction.held = std::move(datagram);
        direction.heldSocket = socket;
        direction.heldTo = to;
        return;
    }
    sendTo(socket, to, datagram);
    if (chance(direction.random) < faults_.duplicate) {
        sendTo(socket, to, datagram);
    }
    releaseHeld(direction);
}

void LossyRelay::releaseHeld(Direction& direction) {
    if (direction.held) {
        sendTo(direction.heldSocket, direction.heldTo, *direction.held);
        direction.held.reset();
    }
}

} // namespace velloway::test
