#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace velloway::test {

// A participant that invites a session on this machine from two UDP sockets of its own and
// then starts a clock synchronisation every `interval` seconds on a thread of its own, timing
// each answer. It sends no MIDI and ignores the MIDI it is sent.
class SyncProbe {
public:
    SyncProbe(std::uint16_t sessionPort, std::string name, double interval = 0.25);
    ~SyncProbe();
    SyncProbe(const SyncProbe&) = delete;
    SyncProbe& operator=(const SyncProbe&) = delete;

    // Whether the session accepted both invitations.
    bool joined() const { return joined_; }
    // The longest time a synchronisation waited for its answer, answered or not yet, in
    // seconds, since the last call; and how many were answered in that time.
    struct Window {
        double longestWait = 0;
        int answered = 0;
        bool saidGoodbye = false;
    };
    Window takeWindow();

private:
    void run();
    bool invite(int socket, std::uint16_t port);
    void handle(const std::uint8_t* data, std::size_t size, int socket, std::uint16_t toPort);
    void sendTo(int socket, std::uint16_t port, const std::string& bytes);

    std::uint16_t sessionPort_;
    std::string name_;
    double interval_;
    std::uint32_t ssrc_;
    int control_ = -1;
    int data_ = -1;
    std::atomic<bool> joined_{false};
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    Window window_;
    std::uint64_t pendingSince_ = 0; // 100-microsecond units; 0: none waiting
    std::thread thread_;
};

} // namespace velloway::test
