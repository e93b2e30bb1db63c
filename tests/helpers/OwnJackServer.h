#pragma once

#include "helpers/BackgroundProcess.h"
#include "helpers/Command.h"
#include "helpers/Eventually.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace velloway::test {

// A JACK server of the test's own, which it kills and starts again; the JACK programs started
// meanwhile (our clients, peers, JACK's tools) all use it. Its name comes from the test
// command's server, so each build folder has one: JACK keeps a small table of servers, and only
// a server started again under the same name takes back the place of one that was killed.
class OwnJackServer {
public:
    // `suffix` tells the test's servers apart.
    explicit OwnJackServer(const std::string& suffix = "-restarting") {
        if (const char* previous = std::getenv("JACK_DEFAULT_SERVER")) {
            previous_ = previous;
        }
        name_ = (previous_.empty() ? "velloway-test" : previous_) + suffix;
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    }
    ~OwnJackServer() {
        if (process_) {
            process_->signal(SIGCONT);
        }
        process_.reset(); // ended cleanly, so it leaves JACK's table
        ::setenv("JACK_DEFAULT_SERVER", previous_.c_str(), 1);
        // A killed server leaves its clients' semaphores behind.
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            if (entry.path().filename().string().find("_" + name_ + "_") != std::string::npos) {
                std::filesystem::remove(entry.path());
            }
        }
    }
    OwnJackServer(const OwnJackServer&) = delete;
    OwnJackServer& operator=(const OwnJackServer&) = delete;

    // Starts the server and waits until it answers.
    bool start() {
        process_ = std::make_unique<test::BackgroundProcess>(std::vector<std::string>{
            "jackd", "--sync", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "1024"});
        return eventually([&] {
            return test::runCommand("jack_wait -s " + name_ + " -c 2>/dev/null").output ==
                   "running\n";
        });
    }
    // Starts the server and stops it (SIGSTOP) as soon as it listens for clients, so that a
    // client opening meanwhile waits for it as for a server that hangs.
    bool startStopped() {
        const std::filesystem::path socket =
            "/dev/shm/jack_" + name_ + "_" + std::to_string(::getuid()) + "_0";
        std::filesystem::remove(socket); // left behind by a killed server
        process_ = std::make_unique<test::BackgroundProcess>(std::vector<std::string>{
            "jackd", "--sync", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "1024"});
        if (!eventually([&] { return std::filesystem::exists(socket); })) {
            return false;
        }
        pause();
        return true;
    }
    // Stops the server as a hang would (SIGSTOP), and lets it go on (SIGCONT).
    void pause() { process_->signal(SIGSTOP); }
    void resume() { process_->signal(SIGCONT); }
    // Ends the server the hard way, as a crash would.
    void kill() {
        process_->signal(SIGCONT);
        process_->signal(SIGKILL);
        process_->stop();
        process_.reset();
    }

private:
    std::string previous_;
    std::string name_;
    std::unique_ptr<test::BackgroundProcess> process_;
};

} // namespace velloway::test
