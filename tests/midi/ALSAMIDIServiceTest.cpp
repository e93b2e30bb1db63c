// The ALSA sequencer backend against the kernel's sequencer, with a client written straight on
// alsa-lib as the other program. Machines without /dev/snd/seq skip these tests, unless
// VELLOWAY_REQUIRE_SEQUENCER is set (the test command runs them in a machine that has one),
// where a missing sequencer fails them.

#include "midi/ALSAMIDIService.h"

#include "helpers/Eventually.h"
#include "helpers/Hex.h"
#include "midi/DurableMIDIService.h"
#include "midi/MIDIMessages.h"
#include "midi/MIDISystem.h"
#include "midi/SequencerEvents.h"
#include "midi/VirtualEndpoints.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace velloway {
namespace {

using test::eventually;
using test::hex;
using test::hexMessages;
using test::sysex;

// Why the sequencer cannot be used here, or nothing when it can.
std::optional<std::string> sequencerMissing() {
    const int probe = ::open("/dev/snd/seq", O_RDWR | O_CLOEXEC);
    if (probe < 0) {
        return std::string(std::strerror(errno));
    }
    ::close(probe);
    return std::nullopt;
}

// Another sequencer client with one port that sends and receives.
class ALSAPeer {
public:
    ALSAPeer() {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            seq_ = nullptr;
            return;
        }
        snd_seq_set_client_name(seq_, "vw-peer");
        port_ = snd_seq_create_simple_port(seq_, "peer",
                                           SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                               SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                               SND_SEQ_PORT_TYPE_APPLICATION);
        snd_midi_event_new(16, &coder_);
        snd_midi_event_no_status(coder_, 1);
    }
    ~ALSAPeer() {
        if (seq_ != nullptr) {
            snd_midi_event_free(coder_);
            snd_seq_close(seq_);
        }
    }
    ALSAPeer(const ALSAPeer&) = delete;
    ALSAPeer& operator=(const ALSAPeer&) = delete;

    bool ok() const { return seq_ != nullptr && port_ >= 0 && coder_ != nullptr; }
    bool sendTo(int client, int port) { return snd_seq_connect_to(seq_, port_, client, port) == 0; }
    bool readFrom(int client, int port) {
        return snd_seq_connect_from(seq_, port_, client, port) == 0;
    }

    // The number of the client called `name`.
    std::optional<int> clientNamed(const std::string& name) {
        snd_seq_client_info_t* client = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            if (name == snd_seq_client_info_get_name(client)) {
                return snd_seq_client_info_get_client(client);
            }
        }
        return std::nullopt;
    }

    // Every port of every client, as "client:port", seen from this client.
    std::vector<std::string> portNames() {
        std::vector<std::string> names;
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0) {
                names.push_back(std::string(snd_seq_client_info_get_name(client)) + ":" +
                                snd_seq_port_info_get_name(port));
            }
        }
        return names;
    }

    // Sends a sequencer event as it is, for events no single MIDI message makes; -EAGAIN when
    // the sequencer has no room for it now.
    int sendEvent(snd_seq_event_t event) {
        snd_seq_ev_set_source(&event, port_);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        return snd_seq_event_output_direct(seq_, &event);
    }

    void send(const Bytes& message) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        if (message.front() == 0xF0) {
            snd_seq_ev_set_sysex(&event, message.size(), const_cast<std::uint8_t*>(message.data()));
        } else {
            snd_midi_event_reset_encode(coder_);
            snd_midi_event_encode(coder_, message.data(), static_cast<long>(message.size()),
                                  &event);
        }
        snd_seq_ev_set_source(&event, port_);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        snd_seq_event_output_direct(seq_, &event);
    }

    // Sends F0, then `bytes` of data in pieces of `piece` bytes, then F7, each piece an event of
    // its own, waiting while the receiver has no room; false when the sequencer refused one.
    bool sendSysexInPieces(std::size_t bytes, std::size_t piece) {
        const auto sendPiece = [&](Bytes data) {
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            snd_seq_ev_set_sysex(&event, data.size(), data.data());
            int result = sendEvent(event);
            while (result == -EAGAIN) {
                ::usleep(1000);
                result = sendEvent(event);
            }
            return result >= 0;
        };
        bool sent = sendPiece({0xF0});
        for (std::size_t count = 0; sent && count < bytes; count += piece) {
            sent = sendPiece(Bytes(piece, 0x11));
        }
        return sent && sendPiece({0xF7});
    }

    // Reads until `count` messages have come (System Exclusive put back together), or gives up
    // after a generous limit.
    std::vector<Bytes> receive(std::size_t count) {
        std::vector<Bytes> messages;
        Bytes collecting;
        eventually([&] {
            snd_seq_event_t* event = nullptr;
            while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
                if (event->type == SND_SEQ_EVENT_SYSEX) {
                    const auto* bytes = static_cast<const std::uint8_t*>(event->data.ext.ptr);
                    collecting.insert(collecting.end(), bytes, bytes + event->data.ext.len);
                    if (collecting.back() == 0xF7) {
                        messages.push_back(std::move(collecting));
                        collecting.clear();
                    }
                    continue;
                }
                std::array<unsigned char, 16> bytes{};
                const long length = snd_midi_event_decode(coder_, bytes.data(), 16, event);
                if (length > 0) {
                    messages.emplace_back(bytes.begin(), bytes.begin() + length);
                }
            }
            return messages.size() >= count;
        });
        return messages;
    }

private:
    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
    snd_midi_event_t* coder_ = nullptr;
};

class ALSAMIDI : public testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = sequencerMissing()) {
            if (std::getenv("VELLOWAY_REQUIRE_SEQUENCER") != nullptr) {
                FAIL() << "no ALSA sequencer (/dev/snd/seq: " << *missing << ")";
            }
            GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq: " << *missing
                         << "): the ALSA backend is not exercised here";
        }
        auto opened = ALSAMIDIService::open("Velloway");
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<MIDIService>>(opened))
            << std::get<MIDIClientFailure>(opened).text;
        service = std::dynamic_pointer_cast<ALSAMIDIService>(
            std::get<std::shared_ptr<MIDIService>>(opened));
        ports = std::make_shared<MIDIPorts>(service, "Velloway");
    }

    std::shared_ptr<SessionEndpoints> make(const std::string& name, std::int32_t sourceID = 0,
                                           std::int32_t destinationID = 0) {
        return ports->makeEndpoints(name, sourceID, destinationID, sent.handler());
    }

    // The names of the system's sources or destinations, as "client:port".
    static std::vector<std::string> names(const std::vector<MIDISystem::Endpoint>& endpoints) {
        std::vector<std::string> result;
        for (const auto& endpoint : endpoints) {
            result.push_back(endpoint.name);
        }
        return result;
    }

    bool listed(const std::string& name) {
        const auto sources = names(MIDISystem::sources(*service));
        const auto destinations = names(MIDISystem::destinations(*service));
        return std::find(sources.begin(), sources.end(), name) != sources.end() &&
               std::find(destinations.begin(), destinations.end(), name) != destinations.end();
    }

    // A port's number from the unique ID that stands for it.
    static int portOf(std::int32_t uniqueID) { return uniqueID - 1; }

    std::shared_ptr<ALSAMIDIService> service;
    std::shared_ptr<MIDIPorts> ports;
    test::SendLog sent;
};

TEST_F(ALSAMIDI, SessionPortsAppearUnderTheSessionName) {
    const auto endpoints = make("Studio");
    ASSERT_NE(endpoints, nullptr);
    EXPECT_TRUE(listed("Velloway:Studio"));
    ALSAPeer peer;
    ASSERT_TRUE(peer.ok());
    const auto seen = peer.portNames();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Velloway:Studio"), 2)
        << "a source and a destination port";
}

TEST_F(ALSAMIDI, EmittedMessagesReachASubscriberIntact) {
    const auto endpoints = make("Studio");
    ALSAPeer peer;
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.readFrom(service->clientID(), portOf(endpoints->sourceUniqueID())));
    const std::vector<Bytes> messages{hex("903C7F"), sysex(4000), hex("F8"), hex("E00040")};
    endpoints->receivedFromNetwork(messages);
    EXPECT_EQ(hexMessages(peer.receive(messages.size())), hexMessages(messages));
}

TEST_F(ALSAMIDI, MessagesFromAnotherClientReachOnSendIntact) {
    const auto endpoints = make("Studio");
    ALSAPeer peer;
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.sendTo(service->clientID(), portOf(endpoints->destinationUniqueID())));
    // A patch dump larger than the sequencer's default pool for a client takes in one event.
    const std::vector<Bytes> messages{hex("903C7F"), sysex(16000), hex("C005"), hex("803C00")};
    for (const Bytes& message : messages) {
        peer.send(message);
    }
    ASSERT_TRUE(eventually([&] { return sent.messages().size() >= messages.size(); }));
    EXPECT_EQ(hexMessages(sent.messages()), hexMessages(messages));
}

// A System Exclusive message past the size bound is dropped and said: counted against the
// session as too large (or, should the sequencer have overrun meanwhile, as lost to a full
// queue), and the messages after it still come through.
TEST_F(ALSAMIDI, ASysexPastTheBoundIsDroppedAndCounted) {
    const auto endpoints = make("Studio");
    ALSAPeer peer;
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.sendTo(service->clientID(), portOf(endpoints->destinationUniqueID())));
    ASSERT_TRUE(peer.sendSysexInPieces(SequencerEventDecoder::maxSysexBytes + 4096, 2048));
    peer.send(hex("903C7F"));
    ASSERT_TRUE(eventually([&] { return sent.has("90 3C 7F"); }));
    EXPECT_EQ(sent.messages().size(), 1u);
    const MIDIDropCounts dropped = endpoints->droppedMessages();
    EXPECT_EQ(dropped[static_cast<std::size_t>(MIDIDropReason::tooLarge)] +
                  dropped[static_cast<std::size_t>(MIDIDropReason::queueFull)],
              1u);
}

// Events that stand for several messages: a 14-bit controller is two, an NRPN four.
TEST_F(ALSAMIDI, ControllerEventsFromAnotherClientReachOnSendAsWholeMessages) {
    const auto endpoints = make("Studio");
    ALSAPeer peer;
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.sendTo(service->clientID(), portOf(endpoints->destinationUniqueID())));
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_controller(&event, 2, 7, 0x10 << 7 | 0x05);
    event.type = SND_SEQ_EVENT_CONTROL14;
    peer.sendEvent(event);
    event.type = SND_SEQ_EVENT_NONREGPARAM;
    event.data.control.param = 0x01 << 7 | 0x02;
    event.data.control.value = 0x03 << 7 | 0x04;
    peer.sendEvent(event);
    const std::vector<Bytes> expected{hex("B20710"), hex("B22705"), hex("B26301"),
                                      hex("B26202"), hex("B20603"), hex("B22604")};
    ASSERT_TRUE(eventually([&] { return sent.messages().size() >= expected.size(); }))
        << "arrived: " << testing::PrintToString(hexMessages(sent.messages()));
    EXPECT_EQ(hexMessages(sent.messages()), hexMessages(expected));
}

TEST_F(ALSAMIDI, OfflineRemovesThePortsAndOnlineBringsBackTheSameNumbersAndName) {
    const auto endpoints = make("Studio");
    const std::int32_t sourceID = endpoints->sourceUniqueID();
    endpoints->setOnline(false);
    EXPECT_FALSE(listed("Velloway:Studio"));
    EXPECT_EQ(service->integer(endpoints->source(), MIDIProperty::offline), 1);
    endpoints->setOnline(true);
    EXPECT_TRUE(listed("Velloway:Studio"));
    EXPECT_EQ(endpoints->sourceUniqueID(), sourceID);
}

TEST_F(ALSAMIDI, RecordedUniqueIDsBringBackThePortNumbersAfterARestart) {
    auto first = make("Studio");
    auto second = make("Stage");
    const std::array<std::int32_t, 2> firstIDs{first->sourceUniqueID(),
                                               first->destinationUniqueID()};
    const std::array<std::int32_t, 2> secondIDs{second->sourceUniqueID(),
                                                second->destinationUniqueID()};
    first.reset();
    second.reset();
    ports.reset();
    service.reset();

    SetUp(); // the next run, which happens to make the second session first
    second = make("Stage", secondIDs[0], secondIDs[1]);
    first = make("Studio", firstIDs[0], firstIDs[1]);
    EXPECT_EQ((std::array{second->sourceUniqueID(), second->destinationUniqueID()}), secondIDs);
    EXPECT_EQ((std::array{first->sourceUniqueID(), first->destinationUniqueID()}), firstIDs);
}

TEST_F(ALSAMIDI, RenameShowsToOtherClients) {
    const auto endpoints = make("Studio");
    endpoints->rename("Stage");
    EXPECT_TRUE(listed("Velloway:Stage"));
    EXPECT_FALSE(listed("Velloway:Studio"));
}

// Through the program's durable client, as the application uses the sequencer: a peer that
// subscribed to the session's ports is subscribed again after the session goes off and on.
TEST_F(ALSAMIDI, SubscriptionsComeBackAfterOfflineAndOnline) {
    ports.reset();
    service.reset();
    const auto durable = std::make_shared<DurableMIDIService>("Velloway", ALSAMIDIService::open);
    ASSERT_TRUE(durable->maintain().available);
    ports = std::make_shared<MIDIPorts>(durable, "Velloway");
    const auto studio = make("Studio");
    ALSAPeer peer;
    ASSERT_TRUE(peer.ok());
    const auto client = peer.clientNamed("Velloway");
    ASSERT_TRUE(client);
    ASSERT_TRUE(peer.readFrom(*client, portOf(studio->sourceUniqueID())));
    ASSERT_TRUE(peer.sendTo(*client, portOf(studio->destinationUniqueID())));
    EXPECT_EQ(durable->connections(studio->source()), std::vector<std::string>{"vw-peer:peer"});

    studio->setOnline(false);
    EXPECT_EQ(durable->connections(studio->source()), std::nullopt);
    studio->setOnline(true);
    EXPECT_EQ(durable->connections(studio->source()), std::vector<std::string>{"vw-peer:peer"});
    EXPECT_EQ(durable->connections(studio->destination()),
              std::vector<std::string>{"vw-peer:peer"});
    studio->receivedFromNetwork({hex("903C7F")});
    EXPECT_EQ(hexMessages(peer.receive(1)), std::vector<std::string>{"90 3C 7F"});
    peer.send(hex("803C00"));
    ASSERT_TRUE(eventually([&] { return !sent.messages().empty(); }));
    EXPECT_EQ(hexMessages(sent.messages()), std::vector<std::string>{"80 3C 00"});
}

} // namespace
} // namespace velloway
