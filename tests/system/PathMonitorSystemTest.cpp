// Runs in a private network namespace (the test is started through `unshare --net`), where
// it can add and remove interfaces without touching the machine's own network.

#include "helpers/Eventually.h"
#include "transport/PathMonitor.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

namespace velloway {
namespace {

class PathMonitorSystem : public testing::Test {
protected:
    void SetUp() override {
        monitor.start([this](const NetworkPath& path) {
            std::lock_guard lock(mutex);
            keys.push_back(path.key());
        });
    }
    // Waits until the latest report's key is one of `wanted`.
    bool seen(const std::vector<std::string>& wanted) {
        return test::eventually([&] {
            std::lock_guard lock(mutex);
            return !keys.empty() &&
                   std::find(wanted.begin(), wanted.end(), keys.back()) != wanted.end();
        });
    }
    static void run(const std::string& command) {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    SerialQueue queue{"Velloway.engine"};
    NetlinkPathMonitor monitor{queue};
    std::mutex mutex;
    std::vector<std::string> keys;
};

TEST_F(PathMonitorSystem, ReportsAtStartAndWhenInterfacesComeAndGo) {
    ASSERT_TRUE(seen({"unsatisfied|"})) << "a fresh namespace has only loopback";
    run("ip link add vlw0 type veth peer name vlw1");
    run("ip addr add 10.77.0.1/24 dev vlw0 && ip addr add 10.77.0.2/24 dev vlw1");
    run("ip link set vlw0 up && ip link set vlw1 up");
    EXPECT_TRUE(seen({"satisfied|vlw0,vlw1", "satisfied|vlw1,vlw0"}));
    run("ip link del vlw0");
    EXPECT_TRUE(seen({"unsatisfied|"}));
}

} // namespace
} // namespace velloway
