#include "system/Vellowayd.h"

#include "config/ConfigStore.h"
#include "helpers/Ports.h"

namespace velloway::test::vellowayd {

std::vector<std::string> command(const std::filesystem::path& settings) {
    return {VELLOWAYD_PROGRAM, "--config", settings.string()};
}

std::unique_ptr<BackgroundProcess> start(const std::filesystem::path& settings) {
    return std::make_unique<BackgroundProcess>(command(settings));
}

SessionConfig session(const std::string& name, std::uint16_t port, std::vector<PeerConfig> peers) {
    return {.name = name, .port = port, .activateOnLaunch = true, .peers = std::move(peers)};
}

PeerConfig peerOnLoopback(const std::string& name, std::uint16_t port) {
    return {.name = name, .target = PeerTarget::address("127.0.0.1", port)};
}

void writeSettings(const std::filesystem::path& file, std::vector<SessionConfig> sessions) {
    ConfigStore::atFile(file).save(AppConfig{.sessions = std::move(sessions)});
}

DaemonPair::DaemonPair(const std::filesystem::path& folder)
    : alphaSettings_(folder / "alpha.json"), betaSettings_(folder / "beta.json") {
    const std::uint16_t betaPort = freePortPair();
    writeSettings(betaSettings_, {session("Beta", betaPort)});
    writeSettings(alphaSettings_,
                  {session("Alpha", freePortPair(), {peerOnLoopback("Beta", betaPort)})});
}

bool DaemonPair::startConnected() {
    startAlpha();
    startBeta();
    return alpha->waitForOutput(alphaConnected) && beta->waitForOutput(betaConnected);
}

} // namespace velloway::test::vellowayd
