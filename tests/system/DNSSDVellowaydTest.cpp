// vellowayd advertised through the private network's avahi-daemon ends soon after SIGTERM, its
// peer told goodbye, while the daemon is stopped (SIGSTOP) and every request to it waits; it
// names the step it gave up on.

#include "DNSSDWorld.h"
#include "helpers/Eventually.h"
#include "helpers/TemporaryFolder.h"
#include "system/Vellowayd.h"

#include <gtest/gtest.h>

namespace velloway::test::dnssd {
namespace {

class DNSSDVellowayd : public DNSSDTest {
protected:
    TemporaryFolder folder;
};

TEST_F(DNSSDVellowayd, EndsAndSaysGoodbyeWhileAvahiIsStopped) {
    vellowayd::DaemonPair pair(folder.path());
    ASSERT_TRUE(pair.startConnected()) << pair.alpha->output() << pair.beta->output();
    ASSERT_TRUE(eventually([] { return !seenByAvahi("Alpha").empty(); }, 30))
        << pair.alpha->output();

    const StoppedAvahiDaemon daemon;
    ASSERT_TRUE(daemon.stopped());
    EXPECT_TRUE(vellowayd::stopsAndSaysGoodbye(pair));
    EXPECT_NE(pair.alpha->output().find(
                  "vellowayd: closing the connection to avahi-daemon did not end in time"),
              std::string::npos)
        << pair.alpha->output();
}

} // namespace
} // namespace velloway::test::dnssd
