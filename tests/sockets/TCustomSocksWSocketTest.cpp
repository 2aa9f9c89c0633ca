// The SOCKS layer against scripted proxies of levels 4, 4A and 5: the bytes
// of each request, replies in every cut, data right behind the last reply,
// and hostile or failing replies that must end the connection with the
// layer's error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeHostResolver.h"
#include "ScriptedProxy.h"

using sockettest::ProxySocketTest;
using sockettest::PumpUntil;
using sockettest::ScriptedProxy;

namespace {

// Each int becomes one char, so NUL bytes and values up to 255 can be written inline.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

const std::string kDestinationBytes = "destination's 20 b.";  // 20 bytes
// 8080 in network order.
const std::string kPort = Bytes({0x1F, 0x90});
// A level 5 connect request by name: version 5, command 1, reserved 0, address type 3, name length
// 12, the 12 bytes of "dest.example", then the port (19 bytes in all).
const std::string kConnectByName = Bytes({5, 1, 0, 3, 12}) + "dest.example" + kPort;
// A level 5 success reply: version 5, status 0, reserved 0, address type 1, four address bytes and
// two port bytes, 10 bytes in all. 0x0438 is 1080.
const std::string kBoundIpv4 = Bytes({5, 0, 0, 1, 10, 1, 2, 3, 0x04, 0x38});  // 10.1.2.3:1080

// Through points the fixture's socket at the proxy, sets the level (5 unless given) and calls
// Destination. With no argument the request carries dest.example and port 8080, as kConnectByName
// in the first test shows.
struct SocksTest : ::testing::Test, ProxySocketTest {
    void Through(const ScriptedProxy& Proxy, const std::string& Level = "5") {
        socket.SetSocksServer("127.0.0.1");
        socket.SetSocksPort(Proxy.PortText());
        socket.SetSocksLevel(Level);
        Destination();
    }
};

// Level 5 without authentication; the last reply and the destination's
// first bytes in one segment or one byte at a time.
TEST_F(SocksTest, Level5ConnectsAndDeliversWhatCameWithTheReply) {
    // Each pass uses a fresh ProxySocketTest so no socket state carries over. The greeting offers
    // one method, 0. The 20 destination bytes right behind the last reply must reach log.received
    // and must not be taken as part of the reply.
    for (bool slowly : {false, true}) {
        SCOPED_TRACE(slowly ? "one byte at a time" : "one segment");
        ProxySocketTest t;
        std::string greeting, request;
        ScriptedProxy proxy([&](int fd, int) {
            greeting = ScriptedProxy::ReadExactly(fd, 3);
            ScriptedProxy::Send(fd, Bytes({5, 0}));
            request = ScriptedProxy::ReadExactly(fd, kConnectByName.size());
            (slowly ? ScriptedProxy::SendSlowly : ScriptedProxy::Send)(fd, kBoundIpv4 + kDestinationBytes);
        });
        t.socket.SetSocksServer("127.0.0.1");
        t.socket.SetSocksPort(proxy.PortText());
        t.Destination();
        t.socket.Connect();
        ASSERT_TRUE(t.WaitClosed());
        proxy.Finish();
        EXPECT_EQ(greeting, Bytes({5, 1, 0}));
        EXPECT_EQ(request, kConnectByName);
        EXPECT_EQ(t.log.received, kDestinationBytes);
        EXPECT_EQ(t.Outline(), (std::vector<std::string>{"SocksConnected(0)", "SessionConnected(0)", "SessionClosed(0)"}));
        EXPECT_EQ(t.socket.BoundAddr(), "10.1.2.3");
        EXPECT_EQ(t.socket.BoundPort(), "1080");
    }
}

// User name and password; a dotted destination goes as an IPv4 address;
// a bound address given as a name of 255 bytes fits.
TEST_F(SocksTest, Level5AuthenticatesWithUserNameAndPassword) {
    // The authentication message is version 1, length 4, "user", length 6, "secret": 13 bytes. The
    // proxy then names the bound address with type 3 and a full 255-byte name, followed by the
    // port and one data byte "x".
    std::string auth, request;
    const std::string longName(255, 'n');
    ScriptedProxy proxy([&](int fd, int) {
        ScriptedProxy::ReadExactly(fd, 3);
        ScriptedProxy::Send(fd, Bytes({5, 2}));
        auth = ScriptedProxy::ReadExactly(fd, 3 + 4 + 6);
        ScriptedProxy::Send(fd, Bytes({1, 0}));
        request = ScriptedProxy::ReadExactly(fd, 10);
        ScriptedProxy::Send(fd, Bytes({5, 0, 0, 3, 255}) + longName + kPort + "x");
    });
    Through(proxy);
    // Setting a dotted address after Through makes the request carry type 1 and four address bytes
    // (10 bytes) instead of a name.
    socket.SetAddr("127.0.0.1");
    socket.SocksAuthentication = socksAuthenticateUsercode;
    socket.SocksUsercode = "user";
    socket.SocksPassword = "secret";
    socket.Connect();
    ASSERT_TRUE(WaitClosed());
    proxy.Finish();
    EXPECT_EQ(auth, Bytes({1, 4}) + "user" + Bytes({6}) + "secret");
    EXPECT_EQ(request, Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + kPort);
    EXPECT_EQ(Outline(), (std::vector<std::string>{"SocksConnected(0)", "SocksAuthState(0)", "SocksAuthState(1)",
                                                   "SessionConnected(0)", "SessionClosed(0)"}));
    EXPECT_EQ(socket.BoundAddr(), longName);
    EXPECT_EQ(log.received, "x");
}

// Level 4A sends the name for the proxy to resolve; level 4 an address.
TEST_F(SocksTest, Level4And4ASendTheirRequests) {
    struct Case {
        const char* level;
        const char* addr;
        std::string request;
    } cases[] = {
        {"4A", "dest.example", Bytes({4, 1, 0x1F, 0x90, 0, 0, 0, 1}) + "me" + Bytes({0}) + "dest.example" + Bytes({0})},
        {"4a", "127.0.0.1", Bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1}) + "me" + Bytes({0})},
        {"4", "127.0.0.1", Bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1}) + "me" + Bytes({0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        ProxySocketTest t;
        std::string request;
        ScriptedProxy proxy([&](int fd, int) {
            request = ScriptedProxy::ReadExactly(fd, c.request.size());
            // The 8-byte level 4 reply is version 0, status 90, then six unused bytes. It is sent
            // slowly so that it arrives cut and "hello" follows right behind it.
            ScriptedProxy::SendSlowly(fd, Bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "hello");
        });
        t.socket.SetSocksServer("127.0.0.1");
        t.socket.SetSocksPort(proxy.PortText());
        t.socket.SetSocksLevel(c.level);
        t.socket.SocksUsercode = "me";
        t.Destination(c.addr);
        t.socket.Connect();
        ASSERT_TRUE(t.WaitClosed());
        proxy.Finish();
        EXPECT_EQ(request, c.request);
        EXPECT_EQ(t.log.received, "hello");
        EXPECT_TRUE(t.log.Has("SessionConnected(0)"));
    }
}

// Failing and hostile replies: each ends with OnSocksError, then
// OnSessionConnected and OnSessionClosed with the same code.
TEST_F(SocksTest, FailingRepliesEndTheConnectionWithTheLayersError) {
    // reply answers the first message. When afterRequest is not empty, the proxy also reads the
    // connect request and sends afterRequest as the reply to it. In every case the same code must
    // appear in SocksError, SessionConnected and SessionClosed, and no data may be delivered.
    const std::string ok = Bytes({5, 0});
    struct Case {
        const char* name;
        std::string level;
        std::string reply;  // to the first message; "" then the rest after the connect request
        int code;
        std::string afterRequest = "";
    } cases[] = {
        {"not SOCKS 5", "5", "HTTP/1.1 400 Bad\r\n\r\n", 20002},
        {"no acceptable method", "5", Bytes({5, 0xFF}), 20003},
        {"a method not offered", "5", Bytes({5, 2}), 20003},
        {"more than the reply", "5", Bytes({5, 0, 7, 7}), 20001},
        {"closed during the greeting", "5", "", 20004},
        {"cut in the reply", "5", ok, 20004, Bytes({5, 0, 0, 1, 10})},
        {"refused", "5", ok, 20008, Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"general failure", "5", ok, 20004, Bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"unassigned code", "5", ok, 20012, Bytes({5, 42, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"unknown address type", "5", ok, 20011, Bytes({5, 0, 0, 9, 0, 0, 0, 0, 0, 0})},
        {"wrong version in the reply", "5", ok, 20002, Bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"level 4 rejected", "4A", Bytes({0, 91, 0, 0, 0, 0, 0, 0}), 20016},
        {"level 4 wrong version", "4A", Bytes({4, 90, 0, 0, 0, 0, 0, 0}), 20002},
        {"level 4 cut", "4A", Bytes({0, 90, 0}), 20004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxySocketTest t;
        ScriptedProxy proxy([&](int fd, int) {
            char first[512];
            // One recv of up to 512 bytes takes whatever of the greeting or request has arrived;
            // its result is not checked.
            recv(fd, first, sizeof first, 0);
            ScriptedProxy::Send(fd, c.reply);
            if (!c.afterRequest.empty()) {
                recv(fd, first, sizeof first, 0);
                ScriptedProxy::Send(fd, c.afterRequest);
            }
            // Shutting only the write side sends an end of stream to the socket while the proxy
            // stays readable. ReadExactly then waits until the client side closes.
            shutdown(fd, SHUT_WR);
            ScriptedProxy::ReadExactly(fd, 1);
        });
        t.socket.SetSocksServer("127.0.0.1");
        t.socket.SetSocksPort(proxy.PortText());
        t.socket.SetSocksLevel(c.level);
        t.Destination();
        t.socket.Connect();
        ASSERT_TRUE(t.WaitClosed());
        const std::string code = "(" + std::to_string(c.code) + ")";
        EXPECT_EQ(t.Outline(), (std::vector<std::string>{"SocksConnected(0)", "SocksError" + code,
                                                         "SessionConnected" + code, "SessionClosed" + code}));
        EXPECT_EQ(t.log.received, "");
    }
}

// The password "bad" makes the authentication message 3+4+3 = 10 bytes. The status byte 1 in the
// answer leads to auth state 2 and error 20015.
TEST_F(SocksTest, AuthenticationRefused) {
    ScriptedProxy proxy([&](int fd, int) {
        ScriptedProxy::ReadExactly(fd, 3);
        ScriptedProxy::Send(fd, Bytes({5, 2}));
        ScriptedProxy::ReadExactly(fd, 3 + 4 + 3);
        ScriptedProxy::Send(fd, Bytes({1, 1}));
        ScriptedProxy::ReadExactly(fd, 1);
    });
    Through(proxy);
    socket.SocksAuthentication = socksAuthenticateUsercode;
    socket.SocksUsercode = "user";
    socket.SocksPassword = "bad";
    socket.Connect();
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(Outline(), (std::vector<std::string>{"SocksConnected(0)", "SocksAuthState(0)", "SocksAuthState(2)",
                                                   "SocksError(20015)", "SessionConnected(20015)",
                                                   "SessionClosed(20015)"}));
}

// What the protocol cannot carry fails at Connect, before anything is sent.
TEST_F(SocksTest, RefusesWhatTheProtocolCannotCarry) {
    // Each case is one byte or more over what a one-byte length field can hold (256 bytes, or 300
    // for the level 4 user id). Connect must throw, the state must stay wsClosed, and the proxy
    // must never accept a connection.
    ScriptedProxy proxy([&](int, int) {});
    struct Case {
        const char* name;
        std::string level, addr, user, password;
    } cases[] = {
        {"user name", "5", "dest.example", std::string(256, 'u'), "p"},
        {"password", "5", "dest.example", "u", std::string(256, 'p')},
        {"host name", "5", std::string(256, 'h'), "u", "p"},
        {"host name 4A", "4A", std::string(256, 'h'), "", ""},
        {"user id 4", "4", "127.0.0.1", std::string(300, 'u'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWSocket s;
        s.SetSocksServer("127.0.0.1");
        s.SetSocksPort(proxy.PortText());
        s.SetSocksLevel(c.level);
        s.SocksAuthentication = socksAuthenticateUsercode;
        s.SocksUsercode = c.user;
        s.SocksPassword = c.password;
        s.SetAddr(c.addr);
        s.SetPort("80");
        EXPECT_THROW(s.Connect(), ESocketException);
        EXPECT_EQ(s.State(), wsClosed);
    }
    EXPECT_EQ(proxy.Accepted(), 0);
}

// Level 4 resolves the name itself: one that does not resolve is error
// 20017, and nothing is sent.
TEST_F(SocksTest, Level4NameThatDoesNotResolve) {
    // The fake resolver is installed as the current one and reset to nullptr after the block, so
    // later tests use the normal resolver again. The proxy is scoped so it is gone before that
    // reset.
    auto resolver = std::make_shared<testsupport::FakeHostResolver>();
    platform::HostResolver::SetCurrent(resolver);
    std::string got = "unset";
    {
        ScriptedProxy proxy([&](int fd, int) { got = ScriptedProxy::ReadExactly(fd, 1); });
        Through(proxy, "4");
        socket.SetAddr("no-such-host.example");
        socket.Connect();
        EXPECT_TRUE(WaitClosed());
    }
    platform::HostResolver::SetCurrent(nullptr);
    EXPECT_TRUE(log.Has("SocksError(20017)"));
    EXPECT_TRUE(log.Has("SessionClosed(20017)"));
    EXPECT_TRUE(got == "unset" || got == "") << "sent: " << got;  // nothing, whether or not it was accepted
}

// SetSocksLevel stores "4a" as "4A". An unknown level throws and leaves the earlier level in
// place.
TEST_F(SocksTest, Settings) {
    socket.SetSocksLevel("4a");
    EXPECT_EQ(socket.SocksLevel(), "4A");
    EXPECT_THROW(socket.SetSocksLevel("6"), ESocketException);
    EXPECT_EQ(socket.SocksLevel(), "4A");
}

}  // namespace
