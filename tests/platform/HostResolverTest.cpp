/*
 * Exercises HostResolver through the system instance returned by HostResolver::Current(), covering
 * forward, reverse, service, protocol and local-name lookups. It also covers the SetCurrent swap
 * used to install a fake. Each lookup returns 0 on success and a numeric error code otherwise,
 * filling the record or out-parameter it is given. Only names held in the machine's local files
 * are queried, so the results do not depend on a network.
 */
#include "platform/HostResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "FakeHostResolver.h"

using platform::HostRecord;
using platform::HostResolver;
using testsupport::Ipv4;

namespace {

// The system resolver answers from the machine's local files here: this
// machine has no name service beyond them, so only names they hold are asked.
class SystemHostResolverTest : public ::testing::Test {
protected:
    std::shared_ptr<HostResolver> system = HostResolver::Current();
};

TEST_F(SystemHostResolverTest, ForwardLookupOfLocalhost) {
    HostRecord record;
    ASSERT_EQ(system->LookupHost("localhost", record), 0);
    EXPECT_FALSE(record.name.empty());
    EXPECT_NE(std::find(record.addresses.begin(), record.addresses.end(), Ipv4(127, 0, 0, 1)), record.addresses.end());
}

TEST_F(SystemHostResolverTest, NamesWithANulByteAreNotCutShort) {
    HostRecord record;
    // The explicit lengths keep the embedded NUL. If the resolver passed c_str() onward it would
    // see plain "localhost" (or "http", "icmp") and succeed, so the non-zero codes prove the whole
    // string is used.
    EXPECT_EQ(system->LookupHost(std::string("localhost\0.example", 18), record), 11001);
    std::uint16_t port = 0;
    EXPECT_EQ(system->LookupService(std::string("http\0x", 6), "tcp", port), 11004);
    int number = 0;
    EXPECT_EQ(system->LookupProtocol(std::string("icmp\0x", 6), number), 11004);
}

TEST_F(SystemHostResolverTest, DottedTextResolvesToItself) {
    HostRecord record;
    ASSERT_EQ(system->LookupHost("255.255.255.255", record), 0);
    // Dotted text is parsed rather than looked up: four 255 octets give 0xFFFFFFFF, a value that
    // reads the same in either byte order.
    EXPECT_EQ(record.addresses, std::vector<std::uint32_t>{0xFFFFFFFFu});
}

TEST_F(SystemHostResolverTest, ReverseLookupOfTheLoopbackAddress) {
    HostRecord record;
    ASSERT_EQ(system->LookupAddress(Ipv4(127, 0, 0, 1), record), 0);
    EXPECT_EQ(record.name, "localhost");
}

TEST_F(SystemHostResolverTest, ServicesAndProtocols) {
    // Service and protocol lookups depend on these tables, so the test is skipped instead of
    // failed where they are absent.
    if (!std::filesystem::exists("/etc/services") || !std::filesystem::exists("/etc/protocols"))
        GTEST_SKIP() << "no service and protocol tables on this machine";
    std::uint16_t port = 0;
    EXPECT_EQ(system->LookupService("http", "tcp", port), 0);
    EXPECT_EQ(port, 80) << "the port must come back in host order";
    EXPECT_EQ(system->LookupService("no-such-service", "tcp", port), 11004);
    int number = -1;
    EXPECT_EQ(system->LookupProtocol("icmp", number), 0);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(system->LookupProtocol("no-such-protocol", number), 11004);
}

TEST_F(SystemHostResolverTest, LocalHostName) {
    std::string name;
    ASSERT_EQ(system->LocalHostName(name), 0);
    EXPECT_FALSE(name.empty());
}

TEST(HostResolverCurrent, AFakeIsInstalledAndTheSystemOneRestored) {
    const auto system = HostResolver::Current();
    auto fake = std::make_shared<testsupport::FakeHostResolver>();
    HostResolver::SetCurrent(fake);
    EXPECT_EQ(HostResolver::Current(), fake);
    // Passing nullptr puts back the instance Current() returned before the fake, as the comparison
    // with the saved pointer checks.
    HostResolver::SetCurrent(nullptr);
    EXPECT_EQ(HostResolver::Current(), system);
}

}  // namespace
