// Two sessions in the private DNS-SD network: one advertises itself, the other has it as a
// peer given by its advertised name, finds it through the daemon and connects.

#include "DNSSDWorld.h"
#include "config/NetworkResolver.h"
#include "hosting/NetworkSession.h"
#include "support/Eventually.h"
#include "support/Ports.h"
#include "transport/BonjourAdvertiser.h"

namespace velloway::test::dnssd {
namespace {

class DNSSDSession : public DNSSDTest {
protected:
    std::shared_ptr<NetworkSession> make(SessionConfig config) {
        std::shared_ptr<NetworkSession> session;
        queue.sync([&] {
            session = NetworkSession::create(
                std::move(config),
                {.queue = queue, .timers = queue, .resolver = resolver, .advertiser = advertiser});
        });
        return session;
    }
    SessionStatus status(const std::shared_ptr<NetworkSession>& session) {
        SessionStatus result;
        queue.sync([&] { result = session->status(); });
        return result;
    }

    std::shared_ptr<NetworkResolver> resolver = std::make_shared<NetworkResolver>(queue);
    std::shared_ptr<BonjourAdvertiser> advertiser = std::make_shared<BonjourAdvertiser>(queue);
};

TEST_F(DNSSDSession, PeerGivenByAdvertisedNameIsFoundAndConnected) {
    SessionConfig stageConfig;
    stageConfig.name = "Stage";
    stageConfig.bonjourName = "Velloway Stage";
    stageConfig.port = freePortPair();
    SessionConfig deskConfig;
    deskConfig.name = "Desk";
    deskConfig.port = freePortPair();
    deskConfig.peers.push_back(
        PeerConfig{UUID::random(), "Stage", PeerTarget::bonjour("Velloway Stage")});
    const auto stage = make(stageConfig);
    const auto desk = make(deskConfig);
    queue.sync([&] {
        stage->start();
        desk->start();
    });
    ASSERT_TRUE(eventually([&] { return status(stage).registeredName == "Velloway Stage"; }));
    EXPECT_FALSE(seenByAvahi("Velloway Stage").empty());
    ASSERT_TRUE(eventually([&] {
        const auto peers = status(desk).peers;
        return !peers.empty() && peers[0].connected;
    })) << status(desk).peers.at(0).detail;
    const auto participants = status(stage).participants;
    ASSERT_EQ(participants.size(), 1u);
    EXPECT_EQ(participants[0].name, "Desk");
    queue.sync([&] {
        desk->stop();
        stage->stop();
    });
}

} // namespace
} // namespace velloway::test::dnssd
