// The destination's first bytes that a proxy sends in the same segment as
// its last reply, as either proxy layer hands them to an application that
// reads them a few at a time while nothing more arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ScriptedProxy.h"

using sockettest::ProxySocketTest;
using sockettest::ScriptedProxy;

namespace {

const std::string kDestinationBytes = "0123456789abcdefghijklmnopqrst";  // 30 bytes

struct LeftoverCase {
    const char* name;
    // Sets the socket to go through the proxy on that port.
    std::function<void(TWSocket&, const std::string&)> through;
    // Plays the proxy up to its last reply, which it returns unsent.
    std::function<std::string(int)> negotiate;
};

struct ProxyLeftover : ::testing::TestWithParam<LeftoverCase> {};

// The application peeks, then takes 4 bytes per event: the held bytes are
// offered again and again although the socket has nothing queued, the
// count they show shrinks with each read, and a peek takes nothing. The
// proxy waits for the application's answer, so a stall fails the test.
TEST_P(ProxyLeftover, AreServedInSmallReadsWhileNothingMoreArrives) {
    std::string fromApplication;
    ScriptedProxy proxy([&](int fd, int) {
        ScriptedProxy::Send(fd, GetParam().negotiate(fd) + kDestinationBytes);
        fromApplication = ScriptedProxy::ReadExactly(fd, 3);
    });
    ProxySocketTest t;  // closed first when the test fails: the proxy's wait ends
    GetParam().through(t.socket, proxy.PortText());
    t.Destination();
    std::vector<int> counts;
    std::string peeked;
    t.log.onDataAvailable = [&](TCustomWSocket& s) {
        counts.push_back(s.RcvdCount());
        char peek[4], buffer[4];
        const int p = s.PeekData(peek, sizeof peek);
        const int n = s.Receive(buffer, sizeof buffer);
        if (n <= 0)
            return;
        peeked.append(peek, static_cast<std::size_t>(std::max(p, 0)));
        t.log.received.append(buffer, static_cast<std::size_t>(n));
        if (t.log.received.size() == kDestinationBytes.size())
            s.SendStr("got");
    };
    t.socket.Connect();
    ASSERT_TRUE(t.WaitClosed());
    proxy.Finish();
    EXPECT_EQ(fromApplication, "got");
    EXPECT_EQ(t.log.received, kDestinationBytes);
    EXPECT_EQ(peeked, kDestinationBytes);
    std::vector<int> expected;
    for (int held = static_cast<int>(kDestinationBytes.size()); held > 0; held -= 4)
        expected.push_back(held);
    ASSERT_GE(counts.size(), expected.size());
    counts.resize(expected.size());  // later events come with the close
    EXPECT_EQ(counts, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, ProxyLeftover,
    ::testing::Values(
        LeftoverCase{"HttpTunnel",
                     [](TWSocket& s, const std::string& port) {
                         s.SetHttpTunnelServer("127.0.0.1");
                         s.SetHttpTunnelPort(port);
                     },
                     [](int fd) {
                         ScriptedProxy::ReadUntil(fd, "\r\n\r\n");
                         return std::string("HTTP/1.1 200 Connection established\r\n\r\n");
                     }},
        LeftoverCase{"Socks5",
                     [](TWSocket& s, const std::string& port) {
                         s.SetSocksServer("127.0.0.1");
                         s.SetSocksPort(port);
                         s.SetSocksLevel("5");
                     },
                     [](int fd) {
                         ScriptedProxy::ReadExactly(fd, 3);
                         ScriptedProxy::Send(fd, std::string("\x05\x00", 2));
                         ScriptedProxy::ReadExactly(fd, 7 + 12);  // the request by name: dest.example:8080
                         return std::string("\x05\x00\x00\x01\x0a\x01\x02\x03\x04\x38", 10);  // bound 10.1.2.3:1080
                     }},
        LeftoverCase{"Socks4A",
                     [](TWSocket& s, const std::string& port) {
                         s.SetSocksServer("127.0.0.1");
                         s.SetSocksPort(port);
                         s.SetSocksLevel("4A");
                     },
                     [](int fd) {
                         ScriptedProxy::ReadUntil(fd, std::string("dest.example") + '\0');
                         return std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);  // granted
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
