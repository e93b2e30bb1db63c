// vellowayd: Velloway's sessions without a desktop, from the same settings file as the
// application. It switches on the sessions marked to turn on at launch and prints one line
// per change until SIGINT or SIGTERM, when every peer gets a goodbye.

#include "LineWriter.h"
#include "Options.h"
#include "StatusPrinter.h"
#include "config/ConfigStore.h"
#include "config/SettingsLock.h"
#include "control/ControlService.h"
#include "hosting/SessionManager.h"
#include "midi/SystemMIDI.h"
#include "midi/VirtualEndpoints.h"
#include "support/MainQueue.h"
#include "support/Quoted.h"
#include "support/ShutdownGuard.h"
#include "transport/BonjourAdvertiser.h"
#include "transport/BonjourBrowser.h"
#include "transport/PathMonitor.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <unistd.h>

namespace velloway::daemon {
namespace {

const std::string program = "vellowayd";

LineWriter& output() {
    static LineWriter writer(STDOUT_FILENO);
    return writer;
}

void say(const std::string& line) {
    output().say(line);
}

// Blocks the signals the daemon waits for in every thread it will start.
sigset_t waitedSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Waits for SIGINT or SIGTERM; SIGHUP reloads nothing and is ignored.
void waitForStop(const sigset_t& signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) == 0 && signal != SIGHUP) {
            return;
        }
    }
}

// Takes the settings file for the whole run, so that the application or another vellowayd
// cannot use it at the same time; otherwise says why on standard error and gives the exit
// status.
std::variant<SettingsLock, int> lockSettings(const std::filesystem::path& settings) {
    auto result = SettingsLock::acquire(settings, program);
    if (auto* lock = std::get_if<SettingsLock>(&result)) {
        return std::move(*lock);
    }
    if (const auto* holder = std::get_if<SettingsLock::Holder>(&result)) {
        std::cerr << program << ": " << describeHolder(*holder, settings) << std::endl;
        return SettingsLock::busyExitStatus;
    }
    std::cerr << program << ": " << std::get<SettingsLock::Failure>(result).text << std::endl;
    return 1;
}

int run(const Options& options) {
    const sigset_t signals = waitedSignals();
    const ConfigStore store = options.configFile ? ConfigStore::atFile(*options.configFile)
                                                 : ConfigStore::inUserConfigFolder("Velloway");
    const auto lock = lockSettings(store.url());
    if (const int* exitStatus = std::get_if<int>(&lock)) {
        return *exitStatus;
    }
    const bool firstStart = !store.exists();
    // The manager then starts without sessions, the file kept aside.
    if (const auto notice = store.unusableFileNotice()) {
        say(program + ": " + *notice);
    }
    std::shared_ptr<MIDIPorts> ports = openSystemMIDIPorts("Velloway", options.midiSystem);

    SerialQueue mainQueue("main");
    SerialMainQueue main(mainQueue);
    StatusPrinter printer;
    std::shared_ptr<SessionManager> manager;
    std::vector<Subscription> subscriptions;
    std::unique_ptr<ControlService> control; // vellowayctl's way in, on the session bus
    mainQueue.sync([&] {
        manager = SessionManager::create(
            {.main = main,
             .store = store,
             .ports = ports,
             .makeAdvertiser =
                 [](SerialQueue& queue) { return std::make_shared<BonjourAdvertiser>(queue); },
             .makeBrowser =
                 [](SerialQueue& queue) { return std::make_unique<BonjourBrowser>(queue); },
             .makePathMonitor =
                 [](SerialQueue& queue) { return std::make_unique<NetlinkPathMonitor>(queue); }});
        const auto printStatuses = [&](const std::vector<SessionStatus>& statuses) {
            for (const auto& line : printer.statusLines(statuses)) {
                say(line);
            }
        };
        const auto printHeadline = [&](const std::string& headline) {
            for (const auto& line : printer.headlineLines(headline)) {
                say(line);
            }
        };
        const auto printMIDI = [&](const MIDIAvailability& midi) {
            for (const auto& line : printer.midiLines(midi)) {
                say(line);
            }
        };
        const auto printSaveProblem = [](const std::optional<std::string>& problem) {
            say(program + ": " + (problem ? *problem : "The settings are saved now."));
        };
        subscriptions.push_back(manager->statuses().subscribe(printStatuses));
        subscriptions.push_back(manager->saveProblem().subscribe(printSaveProblem));
        subscriptions.push_back(manager->headline().subscribe(printHeadline));
        subscriptions.push_back(manager->midi().subscribe(printMIDI));
        // The picture published while the manager was made, before anyone listened.
        printStatuses(manager->statuses().get());
        printHeadline(manager->headline().get());
        printMIDI(manager->midi().get());
        if (firstStart) {
            const SessionConfig added = manager->addSession();
            if (!manager->saveProblem().get()) {
                say(program + ": created " + store.url().string() + " with the session " +
                    curlyQuoted(added.name) + " on port " + std::to_string(added.port) +
                    "; edit it to add peers");
            }
        }
        std::set<UUID> enabling;
        for (const SessionConfig& session : manager->config().get().sessions) {
            if (session.activateOnLaunch) {
                enabling.insert(session.id);
            }
        }
        manager->start(enabling);
        control = std::make_unique<ControlService>(
            manager, main, [](const std::string& line) { say(program + ": " + line); });
    });

    waitForStop(signals);
    ShutdownGuard guard(program);
    guard.reached("saying goodbye to every peer");
    mainQueue.sync([&] { manager->stopAll(); });
    guard.goodbyesSent();
    say(program + ": stopped every session");
    guard.reached("closing the sessions");
    mainQueue.sync([&] {
        control.reset();
        subscriptions.clear();
        manager.reset();
    });
    guard.reached("closing the MIDI ports");
    ports.reset();
    guard.reached("writing standard output");
    output().flush(ShutdownGuard::limit);
    // What is left: the main queue, the settings lock, then the static destructors, the DNS-SD
    // client's among them.
    guard.reached("closing the connection to avahi-daemon");
    return 0;
}

} // namespace
} // namespace velloway::daemon

int main(int argc, char** argv) {
    using namespace velloway::daemon;
    const auto parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << program << ": " << error->message << "\n"
                  << "Try '" << program << " --help' for more information.\n";
        return 2;
    }
    const auto& options = std::get<Options>(parsed);
    switch (options.action) {
    case Options::Action::help:
        std::cout << usageText(program);
        return 0;
    case Options::Action::version:
        std::cout << program << " " << VELLOWAY_VERSION << "\n";
        return 0;
    case Options::Action::run:
        break;
    }
    return run(options);
}
