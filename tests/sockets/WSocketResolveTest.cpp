/*
 * Tests the host, port and protocol helpers against a fake resolver filled by a fixture with one
 * host holding two addresses, one host with none, one service and one protocol. Dotted-address
 * parsing is checked on its own with tables, and the resolvers by the exact ESocketException text
 * they raise, captured through RaisedText. Fixture tests read the list of names the resolver was
 * asked, showing which inputs skip a lookup.
 */
#include "sockets/WSocketResolve.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FakeHostResolver.h"
#include "sockets/ESocketException.h"

using testsupport::Ipv4;

namespace {

struct DottedCase {
    const char* text;
    bool dotted;
};

// Spaces around the text are accepted but a tab or an inner space is not, and each of the four
// parts must be a decimal number no greater than 255.
const DottedCase kDottedCases[] = {
    {"1.2.3.4", true},
    {"   1.2.3.4   ", true},
    {"0.0.0.0", true},
    {"255.255.255.255", true},
    {"001.002.003.004", true},
    {"0000000001.2.3.4", true},  // a part's value is decimal whatever its length
    {"1.2.3", false},
    {"1..2.3", false},
    {"1.2.3.4.", false},
    {".1.2.3.4", false},
    {"  .1.2.3.4", false},
    {"1.2.3.4.5", false},
    {"256.1.1.1", false},
    {"1.1.1.256", false},
    {"1.2.3.4a", false},
    {"1.2.3.4 a", false},
    {"1.2. 3.4", false},
    {"1.2.3.4\t", false},
    {"99999999999999999999999.1.1.1", false},  // no overflow into a small value
    {"", false},
    {"   ", false},
    {"localhost", false},
};

TEST(IsDottedAddress, Table) {
    for (const DottedCase& c : kDottedCases)
        EXPECT_EQ(IsDottedAddress(c.text), c.dotted) << '"' << c.text << '"';
}

TEST(DottedAddress, PartsAreDecimalAndInNetworkOrder) {
    std::uint32_t address = 0;
    ASSERT_TRUE(ParseDottedAddress(" 010.0.0.1 ", address));
    EXPECT_EQ(address, Ipv4(10, 0, 0, 1)) << "a leading zero must not make a part octal";
    EXPECT_EQ(DottedAddressText(address), "10.0.0.1");
    EXPECT_EQ(DottedAddressText(Ipv4(192, 168, 255, 0)), "192.168.255.0");

    // 12345 cannot come from parsing 1.2.3, so finding it unchanged shows the failed parse left
    // its output alone.
    address = 12345;
    EXPECT_FALSE(ParseDottedAddress("1.2.3", address));
    EXPECT_EQ(address, 12345u) << "a failed parse changed its result";
}

// Runs call and returns the message of the ESocketException it raises, or
// "no exception".
std::string RaisedText(const std::function<void()>& call) {
    // Only ESocketException is caught, so any other exception escapes and fails the test by
    // itself.
    try {
        call();
    } catch (const ESocketException& e) {
        return e.what();
    }
    return "no exception";
}

// The fake resolver is a member, so each test gets a fresh one, which SetUp fills before the test
// body runs.
class WSocketResolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::HostRecord host;
        host.name = "host.example";
        host.addresses = {Ipv4(10, 0, 0, 7), Ipv4(10, 0, 0, 8)};
        resolver->AddHost("host.example", host);
        // A name the resolver knows but with no addresses, which gives No Data rather than Host
        // not found.
        resolver->AddHost("empty.example", platform::HostRecord{});
        resolver->AddService("http", "tcp", 80);
        resolver->AddProtocol("icmp", 1);
    }
    testsupport::ScopedFakeResolver resolver;
};

TEST_F(WSocketResolveTest, ResolveHost) {
    EXPECT_EQ(ResolveHost("host.example"), Ipv4(10, 0, 0, 7)) << "the first address listed";
    EXPECT_EQ(ResolveHost(" 1.2.3.4 "), Ipv4(1, 2, 3, 4));
    // The all-ones address must come back as a result and not be taken for a failure.
    EXPECT_EQ(ResolveHost("255.255.255.255"), 0xFFFFFFFFu);
    // A leading zero leaves the first part as decimal 255 rather than octal.
    EXPECT_EQ(ResolveHost("0255.255.255.255"), 0xFFFFFFFFu);
    // At this point only host.example has reached the resolver: the dotted texts, with or without
    // spaces, never did.
    EXPECT_EQ(resolver->Asked(), std::vector<std::string>{"host.example"}) << "dotted texts need no lookup";

    EXPECT_EQ(RaisedText([] { ResolveHost(""); }), "Winsock Resolve Host: '' Invalid Hostname.");
    EXPECT_EQ(RaisedText([] { ResolveHost("missing.example"); }),
              "Winsock Resolve Host: Cannot convert host address 'missing.example' - Host not found (#11001)");
    EXPECT_EQ(RaisedText([] { ResolveHost("empty.example"); }),
              "Winsock Resolve Host: Cannot convert host address 'empty.example' - No Data (#11004)");
    EXPECT_EQ(RaisedText([] { ResolveHost("1.2.3.256"); }),
              "Winsock Resolve Host: Cannot convert host address '1.2.3.256' - Host not found (#11001)")
        << "not dotted, so it is a name";
}

struct PortCase {
    const char* port;
    const char* proto;
    int expected;  // -1: expect the error text
    const char* error;
};

// A number is read from its leading digits after any spaces, so 80abc gives 80, and anything above
// 65535 is rejected. A name is looked up together with its protocol, so http is known only under
// tcp.
const PortCase kPortCases[] = {
    {"80", "tcp", 80, nullptr},
    {"80abc", "tcp", 80, nullptr},
    {"  8080", "udp", 8080, nullptr},
    {"0", "tcp", 0, nullptr},
    {"65535", "tcp", 65535, nullptr},
    {"http", "tcp", 80, nullptr},
    {"65536", "tcp", -1, "Winsock Resolve Port: Invalid Port."},
    {"99999999999999999999999", "tcp", -1, "Winsock Resolve Port: Invalid Port."},
    {"", "tcp", -1, "Winsock Resolve Port: Invalid Port."},
    {"80", "", -1, "Winsock Resolve Port: Invalid Proto."},
    {"nosuch", "tcp", -1, "Winsock Resolve Port: Cannot convert port 'nosuch' - No Data (#11004)"},
    {"http", "udp", -1, "Winsock Resolve Port: Cannot convert port 'http' - No Data (#11004)"},
};

TEST_F(WSocketResolveTest, ResolvePort) {
    for (const PortCase& c : kPortCases) {
        SCOPED_TRACE(std::string(c.port) + "/" + c.proto);
        if (c.expected >= 0)
            EXPECT_EQ(ResolvePort(c.port, c.proto), c.expected);
        else
            EXPECT_EQ(RaisedText([&] { ResolvePort(c.port, c.proto); }), c.error);
    }
}

struct ProtoCase {
    const char* proto;
    int expected;  // -1: expect the error text
    const char* error;
};

// Numbers are read from their leading digits as ports are, so 17x gives 17, and tcp, udp and raw
// map to 6, 17 and 255 whatever their case.
const ProtoCase kProtoCases[] = {
    {"6", 6, nullptr},
    {"17x", 17, nullptr},
    {" 255", 255, nullptr},
    {"  TCP  ", 6, nullptr},
    {"udp", 17, nullptr},
    {"Raw", 255, nullptr},
    {" ICMP ", 1, nullptr},
    {"", -1, "Winsock Resolve Proto: Invalid Protocol."},
    {"99999999999999999999", -1, "Winsock Resolve Proto: Invalid Protocol."},
    {"Nosuch", -1, "Winsock Resolve Proto: Cannot convert protocol 'Nosuch' - No Data (#11004)"},
};

TEST_F(WSocketResolveTest, ResolveProto) {
    for (const ProtoCase& c : kProtoCases) {
        SCOPED_TRACE(c.proto);
        if (c.expected >= 0)
            EXPECT_EQ(ResolveProto(c.proto), c.expected);
        else
            EXPECT_EQ(RaisedText([&] { ResolveProto(c.proto); }), c.error);
    }
    // Only names other than tcp, udp and raw reach the resolver, trimmed and in lower case.
    EXPECT_EQ(resolver->Asked(), (std::vector<std::string>{"icmp", "nosuch"}));
}

TEST_F(WSocketResolveTest, LocalHostName) {
    resolver->SetLocalHostName("desk-7");
    EXPECT_EQ(LocalHostName(), "desk-7");
    // With an error code set the call fails, and the raised text carries neither the code nor a
    // name.
    resolver->SetLocalHostName("", 10014);
    EXPECT_EQ(RaisedText([] { LocalHostName(); }), "Winsock Get Host Name failed");
}

// Runs with no fake resolver in scope, so localhost must map to the loopback address and the
// machine must report a name.
TEST(WSocketResolveSystem, LocalhostAndTheLocalHostName) {
    EXPECT_EQ(ResolveHost("localhost"), Ipv4(127, 0, 0, 1));
    EXPECT_FALSE(LocalHostName().empty());
}

}  // namespace
