// A manager made and ended over and over while a program plays into its session's port from a
// thread of its own, as JACK's and ALSA's threads deliver: the manager always ends on the
// thread that lets it go, and the peer is told goodbye every time.

#include "ManagerWorld.h"
#include "midi/UMP.h"

#include <thread>

namespace velloway {
namespace {

using test::eventually;
using test::ManagerWorld;
using test::sessionNamed;
using test::writeSettings;

// Plays notes into the first destination of `midi` until told to stop.
class Player {
public:
    explicit Player(std::shared_ptr<LocalMIDIService> midi)
        : thread_([this, midi = std::move(midi)] { play(*midi); }) {}
    ~Player() {
        playing_ = false;
        thread_.join();
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    int delivered() const { return delivered_; }

private:
    void play(LocalMIDIService& midi) {
        MIDIEventList notes;
        for (const Bytes& message : {Bytes{0x90, 60, 100}, Bytes{0x80, 60, 0}}) {
            for (auto& packet : UMP::words(message, 0)) {
                notes.push_back(packet);
            }
        }
        while (playing_) {
            const auto destinations = midi.destinations();
            if (!destinations.empty() && midi.send(destinations.front(), notes)) {
                ++delivered_;
            } else {
                std::this_thread::yield();
            }
        }
    }

    std::atomic<bool> playing_{true};
    std::atomic<int> delivered_{0};
    std::thread thread_;
};

// The IDs of the log lines that say Desk said goodbye.
std::set<UUID> goodbyes(const std::vector<SessionStatus>& statuses) {
    std::set<UUID> ids;
    for (const LogEntry& entry : statuses.at(0).log) {
        if (entry.text == "Desk ended the session") {
            ids.insert(entry.id);
        }
    }
    return ids;
}

TEST(SessionManagerLifetime, EndsOnTheThreadThatLetsItGoWhileMIDIFlowsAndSaysGoodbye) {
    test::TemporaryFolder stageFolder;
    test::TemporaryFolder deskFolder;
    auto stage = sessionNamed("Stage");
    auto desk = sessionNamed("Desk");
    desk.peers.push_back(
        PeerConfig{UUID::random(), "Stage", PeerTarget::address("127.0.0.1", stage.port)});
    writeSettings(stageFolder.path(), {stage});
    writeSettings(deskFolder.path(), {desk});
    ManagerWorld stageWorld(stageFolder.path());
    stageWorld.create();
    stageWorld.onMain([&] { stageWorld.manager->setEnabled(stage.id, true); });

    constexpr int cycles = 15;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        ManagerWorld deskWorld(deskFolder.path());
        deskWorld.create();
        deskWorld.onMain([&] { deskWorld.manager->setEnabled(desk.id, true); });
        ASSERT_TRUE(deskWorld.waitFor([](const auto& list) {
            return list[0].connectedPeers() == 1;
        })) << "cycle "
            << cycle;
        const Player player(deskWorld.midi);
        ASSERT_TRUE(eventually([&] { return player.delivered() > 10; })) << "cycle " << cycle;

        const std::set<UUID> before = goodbyes(stageWorld.statuses());
        const std::weak_ptr<SessionManager> ended = deskWorld.manager;
        deskWorld.destroy();
        EXPECT_TRUE(ended.expired()) << "a MIDI thread still held the manager, cycle " << cycle;
        EXPECT_TRUE(stageWorld.waitFor([&before](const auto& list) {
            const auto now = goodbyes(list);
            return list[0].participants.empty() &&
                   std::any_of(now.begin(), now.end(),
                               [&before](const UUID& id) { return !before.contains(id); });
        })) << "no goodbye, cycle "
            << cycle;
    }
}

} // namespace
} // namespace velloway
