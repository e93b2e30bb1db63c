// The references to this client's endpoints that the services keeping them in an endpoint table
// hand out: the in-process service, and the durable one over it.

#include "midi/DurableMIDIService.h"
#include "midi/LocalMIDIService.h"

#include <functional>
#include <gtest/gtest.h>

namespace velloway {
namespace {

struct ServiceCase {
    const char* name;
    std::function<std::shared_ptr<MIDIService>(std::shared_ptr<LocalMIDIService>)> over;
    friend void PrintTo(const ServiceCase& service, std::ostream* out) { *out << service.name; }
};

class EndpointReferences : public testing::TestWithParam<ServiceCase> {
protected:
    // Our endpoint called `name` as the in-process system has it.
    MIDIObjectRef onSystem(const std::string& name) {
        for (const MIDIObjectRef ref : system->sources()) {
            if (system->text(ref, MIDIProperty::name) == name) {
                return ref;
            }
        }
        ADD_FAILURE() << name << " is not on the system";
        return 0;
    }

    std::shared_ptr<LocalMIDIService> system = std::make_shared<LocalMIDIService>();
    std::shared_ptr<MIDIService> service = GetParam().over(system);
};

TEST_P(EndpointReferences, AReleasedEndpointsReferenceReachesNoLaterEndpoint) {
    const auto first = service->createSource("First");
    ASSERT_TRUE(first);
    service->dispose(*first);
    const auto second = service->createSource("Second");
    ASSERT_TRUE(second);

    EXPECT_NE(*first, *second);
    service->sendFromSource(*first, {{0x20903C64}});
    EXPECT_FALSE(service->setText(*first, MIDIProperty::name, "Renamed"));
    EXPECT_EQ(service->text(*first, MIDIProperty::name), std::nullopt);
    EXPECT_EQ(service->text(*second, MIDIProperty::name), "Second");
    EXPECT_TRUE(system->emitted(onSystem("Second")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Services, EndpointReferences,
    testing::Values(ServiceCase{"InProcess",
                                [](std::shared_ptr<LocalMIDIService> system)
                                    -> std::shared_ptr<MIDIService> { return system; }},
                    ServiceCase{"Durable",
                                [](std::shared_ptr<LocalMIDIService> system) {
                                    auto durable = std::make_shared<DurableMIDIService>(
                                        "Velloway", [system](const std::string&) {
                                            return MIDIClientResult(
                                                std::static_pointer_cast<MIDIService>(system));
                                        });
                                    durable->maintain();
                                    return std::static_pointer_cast<MIDIService>(durable);
                                }}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace velloway
