#include "midi/VirtualEndpoints.h"

#include "helpers/CaseName.h"
#include "helpers/Hex.h"
#include "midi/LocalMIDIService.h"
#include "midi/MIDIMessages.h"
#include "midi/MIDISystem.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

using test::hex;
using test::hexMessages;
using test::toHex;
using test::wordsOf;

// One event list from packets written as words of hex digits: "20903C7F | 30160102 03040506".
MIDIEventList eventList(const std::vector<std::string>& packets) {
    MIDIEventList list;
    for (const std::string& packet : packets) {
        list.push_back(wordsOf(packet));
    }
    return list;
}

MIDIServiceOpener openerOf(std::shared_ptr<MIDIService> service) {
    return [service](const std::string&) -> MIDIClientResult { return service; };
}

class VirtualEndpoints : public testing::Test {
protected:
    std::shared_ptr<MIDIPorts> makePorts() {
        auto created = MIDIPorts::create("Velloway", openerOf(system));
        return std::get<std::shared_ptr<MIDIPorts>>(created);
    }

    std::shared_ptr<SessionEndpoints> make(const std::string& name, std::int32_t sourceID = 0,
                                           std::int32_t destinationID = 0) {
        return ports->makeEndpoints(name, sourceID, destinationID,
                                    [this, name](const std::vector<Bytes>& messages) {
                                        sent.push_back({name, hexMessages(messages)});
                                    });
    }

    std::vector<std::string> names(const std::vector<MIDISystem::Endpoint>& endpoints) {
        std::vector<std::string> result;
        for (const auto& endpoint : endpoints) {
            result.push_back(endpoint.name);
        }
        return result;
    }

    std::shared_ptr<LocalMIDIService> system = std::make_shared<LocalMIDIService>();
    std::shared_ptr<MIDIPorts> ports = makePorts();
    // Each onSend call: the session it came from and its messages.
    std::vector<std::pair<std::string, std::vector<std::string>>> sent;
};

TEST_F(VirtualEndpoints, ClientFailureIsPassedOnWithItsText) {
    const MIDIServiceOpener refusing = [](const std::string& name) -> MIDIClientResult {
        return MIDIClientFailure{"nothing answered for " + name};
    };
    const auto created = MIDIPorts::create("Velloway", refusing);
    ASSERT_TRUE(std::holds_alternative<MIDIClientFailure>(created));
    EXPECT_EQ(std::get<MIDIClientFailure>(created).text, "nothing answered for Velloway");
}

TEST_F(VirtualEndpoints, PairIsNamedAfterTheSessionAndMarkedWithTheClientName) {
    const auto endpoints = make("Studio");
    ASSERT_NE(endpoints, nullptr);
    EXPECT_EQ(ports->manufacturer(), "Velloway");
    using E = MIDISystem::Endpoint;
    EXPECT_EQ(MIDISystem::sources(*system), (std::vector<E>{{endpoints->source(), "Studio"}}));
    EXPECT_EQ(MIDISystem::destinations(*system),
              (std::vector<E>{{endpoints->destination(), "Studio"}}));
    for (const MIDIObjectRef ref : {endpoints->source(), endpoints->destination()}) {
        EXPECT_EQ(system->text(ref, MIDIProperty::manufacturer), "Velloway");
        EXPECT_EQ(system->integer(ref, MIDIProperty::offline), 0);
    }
}

TEST_F(VirtualEndpoints, WithoutRequestedIDsTheSystemsIDsAreKept) {
    const auto endpoints = make("Studio");
    EXPECT_NE(endpoints->sourceUniqueID(), 0);
    EXPECT_NE(endpoints->destinationUniqueID(), 0);
    EXPECT_NE(endpoints->sourceUniqueID(), endpoints->destinationUniqueID());
}

TEST_F(VirtualEndpoints, RecordedIDsComeBackAfterARestart) {
    auto first = make("Studio");
    const std::int32_t sourceID = first->sourceUniqueID();
    const std::int32_t destinationID = first->destinationUniqueID();
    first.reset();
    ports = makePorts();
    make("Other"); // takes whatever the system gives next
    const auto again = make("Studio", sourceID, destinationID);
    EXPECT_EQ(again->sourceUniqueID(), sourceID);
    EXPECT_EQ(again->destinationUniqueID(), destinationID);
}

TEST_F(VirtualEndpoints, RefusedIDsLeaveTheSystemsOnes) {
    const auto first = make("Studio");
    const auto second = make("Studio copy", first->sourceUniqueID(), first->destinationUniqueID());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->sourceUniqueID(), first->sourceUniqueID());
    EXPECT_NE(second->destinationUniqueID(), first->destinationUniqueID());
    EXPECT_NE(second->sourceUniqueID(), 0);
}

TEST_F(VirtualEndpoints, ReleasingThePairRemovesBothEndpoints) {
    auto endpoints = make("Studio");
    const MIDIObjectRef destination = endpoints->destination();
    endpoints.reset();
    EXPECT_TRUE(system->sources().empty());
    EXPECT_TRUE(system->destinations().empty());
    EXPECT_FALSE(system->send(destination, eventList({"20903C7F"})));
    EXPECT_TRUE(sent.empty());
}

// A system that makes sources but refuses destinations.
class RefusingDestinations : public LocalMIDIService {
public:
    std::optional<MIDIObjectRef> createDestination(const std::string&, ReceiveBlock) override {
        return std::nullopt;
    }
};

TEST(VirtualEndpointsFailure, NoPartialPairIsLeftBehind) {
    const auto system = std::make_shared<RefusingDestinations>();
    const MIDIPorts ports(system, "Velloway");
    EXPECT_EQ(ports.makeEndpoints("Studio", 0, 0, nullptr), nullptr);
    EXPECT_TRUE(system->sources().empty());
}

TEST_F(VirtualEndpoints, OfflineHidesBothAndOnlineBringsThemBackUnderTheSameName) {
    const auto endpoints = make("Studio");
    endpoints->setOnline(false);
    EXPECT_EQ(system->integer(endpoints->source(), MIDIProperty::offline), 1);
    EXPECT_EQ(system->integer(endpoints->destination(), MIDIProperty::offline), 1);
    EXPECT_TRUE(system->sources().empty());
    EXPECT_TRUE(system->destinations().empty());
    endpoints->setOnline(true);
    EXPECT_EQ(system->integer(endpoints->source(), MIDIProperty::offline), 0);
    EXPECT_EQ(names(MIDISystem::sources(*system)), std::vector<std::string>{"Studio"});
    EXPECT_EQ(names(MIDISystem::destinations(*system)), std::vector<std::string>{"Studio"});
}

TEST_F(VirtualEndpoints, RenameRenamesBoth) {
    const auto endpoints = make("Studio");
    endpoints->rename("Stage");
    EXPECT_EQ(system->text(endpoints->source(), MIDIProperty::name), "Stage");
    EXPECT_EQ(system->text(endpoints->destination(), MIDIProperty::name), "Stage");
}

struct DeliveryCase {
    std::string name;
    std::vector<std::vector<std::string>> deliveries; // event lists, each of packets
    std::vector<std::vector<std::string>> calls;      // onSend calls, each of messages
};

class VirtualEndpointsDelivery : public VirtualEndpoints,
                                 public testing::WithParamInterface<DeliveryCase> {};

TEST_P(VirtualEndpointsDelivery, CallsOnSendOncePerDeliveryWithMessages) {
    const auto endpoints = make("Studio");
    for (const auto& delivery : GetParam().deliveries) {
        ASSERT_TRUE(system->send(endpoints->destination(), eventList(delivery)));
    }
    std::vector<std::vector<std::string>> calls;
    for (const auto& [session, messages] : sent) {
        calls.push_back(messages);
    }
    EXPECT_EQ(calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VirtualEndpointsDelivery,
    testing::Values(
        DeliveryCase{"three_notes_in_one_list",
                     {{"20903C7F", "20903E7F", "20904040"}},
                     {{"90 3C 7F", "90 3E 7F", "90 40 40"}}},
        DeliveryCase{
            "several_messages_in_one_packet", {{"20903C7F 10F80000"}}, {{"90 3C 7F", "F8"}}},
        DeliveryCase{"sysex_over_two_deliveries",
                     {{"30160102 03040506"}, {"30310700 00000000"}},
                     {{"F0 01 02 03 04 05 06 07 F7"}}},
        DeliveryCase{"real_time_inside_sysex_passes_first",
                     {{"30160102 03040506", "10F80000"}, {"30310700 00000000", "20803C00"}},
                     {{"F8"}, {"F0 01 02 03 04 05 06 07 F7", "80 3C 00"}}},
        DeliveryCase{"empty_packets_skipped", {{"", "20C00500", ""}}, {{"C0 05"}}},
        DeliveryCase{"nothing_decodable_no_call", {{"20F80000", "40903C00 7FFF0000"}, {}}, {}},
        DeliveryCase{"each_delivery_its_own_call",
                     {{"20903C7F"}, {"20803C00"}},
                     {{"90 3C 7F"}, {"80 3C 00"}}}),
    test::ByCaseName{});

TEST_F(VirtualEndpoints, EachDestinationCollectsItsOwnSysex) {
    const auto studio = make("Studio");
    const auto stage = make("Stage");
    system->send(studio->destination(), eventList({"30110100 00000000"}));
    system->send(stage->destination(), eventList({"30110200 00000000"}));
    system->send(studio->destination(), eventList({"30310300 00000000"}));
    system->send(stage->destination(), eventList({"30310400 00000000"}));
    using Call = std::pair<std::string, std::vector<std::string>>;
    EXPECT_EQ(sent, (std::vector<Call>{{"Studio", {"F0 01 03 F7"}}, {"Stage", {"F0 02 04 F7"}}}));
}

struct EmitCase {
    std::string name;
    std::vector<Bytes> messages;
    std::vector<std::vector<std::string>> lists; // emitted event lists, each of packets
};

class VirtualEndpointsEmit : public VirtualEndpoints,
                             public testing::WithParamInterface<EmitCase> {};

TEST_P(VirtualEndpointsEmit, EmitsOneEventListPerCall) {
    const auto endpoints = make("Studio");
    endpoints->receivedFromNetwork(GetParam().messages);
    std::vector<MIDIEventList> expected;
    for (const auto& list : GetParam().lists) {
        expected.push_back(eventList(list));
    }
    EXPECT_EQ(system->emitted(endpoints->source()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VirtualEndpointsEmit,
    testing::Values(
        EmitCase{"notes_and_clock",
                 {hex("903C7F"), hex("F8"), hex("803C00")},
                 {{"20903C7F", "10F80000", "20803C00"}}},
        EmitCase{"sysex_packets_in_order",
                 {hex("F001020304050607F7"), hex("C005")},
                 {{"30160102 03040506", "30310700 00000000", "20C00500"}}},
        EmitCase{"data_bytes_only_emit_nothing", {hex("3C40")}, {}},
        EmitCase{"unconvertible_messages_left_out", {hex("F7"), hex("903C7F"), {}}, {{"20903C7F"}}},
        EmitCase{"no_messages_emit_nothing", {}, {}}),
    test::ByCaseName{});

TEST_F(VirtualEndpoints, OfflineSourceEmitsNothing) {
    const auto endpoints = make("Studio");
    endpoints->setOnline(false);
    endpoints->receivedFromNetwork({hex("903C7F")});
    EXPECT_TRUE(system->emitted(endpoints->source()).empty());
}

struct DisplayNameCase {
    std::string name;
    std::optional<std::string> objectName;
    std::optional<std::string> displayName;
    std::string expected;
};

class MIDISystemDisplayName : public testing::TestWithParam<DisplayNameCase> {};

TEST_P(MIDISystemDisplayName, PrefersTheDisplayNameThenTheName) {
    LocalMIDIService system;
    const MIDIObjectRef device = system.addDevice(
        std::nullopt,
        {LocalMIDIService::Entity{GetParam().objectName, GetParam().displayName, {}}});
    EXPECT_EQ(MIDISystem::displayName(system, system.entities(device).at(0)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MIDISystemDisplayName,
    testing::Values(DisplayNameCase{"both", "Port 1", "Synth Port 1", "Synth Port 1"},
                    DisplayNameCase{"name_only", "Port 1", std::nullopt, "Port 1"},
                    DisplayNameCase{"empty_display_name", "Port 1", "", ""},
                    DisplayNameCase{"neither", std::nullopt, std::nullopt, "?"}),
    test::ByCaseName{});

TEST(MIDISystemLists, NameEveryEndpointInTheSystemsOrder) {
    LocalMIDIService system;
    const MIDIObjectRef synth = system.addOtherSource("out", "Synth out");
    const MIDIObjectRef keys = system.addOtherSource("Keys");
    const MIDIObjectRef lights = system.addOtherDestination("in", "Lights in");
    using E = MIDISystem::Endpoint;
    EXPECT_EQ(MIDISystem::sources(system), (std::vector<E>{{synth, "Synth out"}, {keys, "Keys"}}));
    EXPECT_EQ(MIDISystem::destinations(system), (std::vector<E>{{lights, "Lights in"}}));
}

TEST(LocalMIDIServiceDevices, OffersDevicesEntitiesAndTheirDictionaries) {
    LocalMIDIService system;
    const nlohmann::json session = {{"name", "Studio"}, {"port", 5004}};
    const MIDIObjectRef device =
        system.addDevice("com.example.driver",
                         {LocalMIDIService::Entity{"Studio", std::nullopt, {{"session", session}}},
                          LocalMIDIService::Entity{"Empty", std::nullopt, {}}});
    EXPECT_EQ(system.devices(), std::vector<MIDIObjectRef>{device});
    EXPECT_EQ(system.text(device, MIDIProperty::driverOwner), "com.example.driver");
    const auto entities = system.entities(device);
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(system.dictionary(entities[0], "session"), session);
    EXPECT_EQ(system.dictionary(entities[1], "session"), std::nullopt);
    EXPECT_TRUE(system.entities(entities[0]).empty());
}

} // namespace
} // namespace velloway
