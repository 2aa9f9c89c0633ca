// The HTTP tunnel layer against scripted proxies: the CONNECT request, the
// answer in every cut, data right behind the answer, authentication on a
// kept and on a new connection, and hostile answers that must end the
// connection with the layer's error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedProxy.h"
#include "http/auth/Base64.h"

using sockettest::ProxySocketTest;
using sockettest::PumpUntil;
using sockettest::ScriptedProxy;

namespace {

// The exact request expected, naming the target as host:port in both the request line and the Host
// header.
const std::string kConnect =
    "CONNECT dest.example:8080 HTTP/1.1\r\nHost: dest.example:8080\r\nProxy-Connection: Keep-Alive\r\n\r\n";
const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string kDestinationBytes = "0123456789abcdefghijklmnopqrst";  // 30 bytes

// Mixes the gtest fixture with ProxySocketTest so tests reach socket and log directly. Through
// points the socket at the proxy and names the destination.
struct TunnelTest : ::testing::Test, ProxySocketTest {
    void Through(const ScriptedProxy& Proxy) {
        socket.SetHttpTunnelServer("127.0.0.1");
        socket.SetHttpTunnelPort(Proxy.PortText());
        Destination();
    }
};

// The answer and the destination's first bytes in one piece or one byte at
// a time: the application sees the connection once, then exactly the
// destination's bytes, and its own bytes reach the destination.
TEST_F(TunnelTest, OpensTheTunnelAndDeliversWhatCameWithTheAnswer) {
    // Each pass builds its own socket and proxy, so the two ways of cutting the answer do not
    // share state.
    for (bool slowly : {false, true}) {
        SCOPED_TRACE(slowly ? "one byte at a time" : "one segment");
        ProxySocketTest t;
        std::string request, fromApplication;
        ScriptedProxy proxy([&](int fd, int) {
            request = ScriptedProxy::ReadUntil(fd, "\r\n\r\n");
            (slowly ? ScriptedProxy::SendSlowly : ScriptedProxy::Send)(fd, kEstablished + kDestinationBytes);
            // The proxy sends "pong" only after four bytes arrive, and the application sends
            // "ping" only on SessionConnected(0), so a missed connect event would stall the test.
            fromApplication = ScriptedProxy::ReadExactly(fd, 4);
            ScriptedProxy::Send(fd, "pong");
        });
        t.socket.SetHttpTunnelServer("127.0.0.1");
        t.socket.SetHttpTunnelPort(proxy.PortText());
        t.Destination();
        // This replaces the handler EventLog installed, so it logs the line itself to keep the
        // outline complete.
        t.socket.OnSessionConnected = [&](void*, std::uint16_t e) {
            t.log.Add("SessionConnected", e);
            if (e == 0)
                t.socket.SendStr("ping");
        };
        t.socket.Connect();
        // The script ends after "pong" and closes the proxy's socket, which brings the session
        // close.
        ASSERT_TRUE(t.WaitClosed());
        proxy.Finish();
        EXPECT_EQ(request, kConnect);
        EXPECT_EQ(fromApplication, "ping");
        // Only bytes after the 200 answer reach the application, followed by "pong".
        EXPECT_EQ(t.log.received, kDestinationBytes + "pong");
        EXPECT_EQ(t.Outline(), (std::vector<std::string>{"HttpTunnelConnected(0)", "SessionConnected(0)",
                                                         "SessionClosed(0)"}));
        EXPECT_EQ(t.socket.HttpTunnelStatusCode(), 200);
    }
}

// Hostile and failing answers: each ends with the tunnel error, then
// OnSessionConnected and OnSessionClosed with the same code, and nothing of
// the answer reaches the application.
TEST_F(TunnelTest, FailingAnswersEndTheConnectionWithTheLayersError) {
    // 4000 lines of 23 bytes make 92000 bytes, more than the 65536 allowed for a header.
    std::string padding;
    for (int i = 0; i < 4000; ++i)
        padding += "X-Padding: 0123456789\r\n";
    struct Case {
        const char* name;
        std::string answer;  // then the proxy closes
        int code;
        // Set only for the case that turns on wsoNoHttp10Tunnel.
        bool http11Only = false;
    } cases[] = {
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", 21000},
        {"binary", std::string("\0\x05\x01\xff\n\n", 6), 21000},
        {"status without digits", "HTTP/1.1 2x0 OK\r\n\r\n", 21000},
        {"line longer than the buffer", "HTTP/1.1 200 " + std::string(5000, 'A') + "\r\n\r\n", 21000},
        {"header of more than 64 KiB", "HTTP/1.1 200 OK\r\n" + padding + "\r\n", 21000},
        {"bad Content-Length", "HTTP/1.1 407 No\r\nContent-Length: -5\r\n\r\n", 21000},
        {"huge Content-Length", "HTTP/1.1 407 No\r\nContent-Length: 99999999999999999999\r\n\r\n", 21000},
        {"cut in the status line", "HTTP/1.1 200 Conn", 21001},
        {"cut in the header", "HTTP/1.1 200 OK\r\nVia: x\r\n", 21001},
        {"closed at once", "", 21001},
        {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nnope!", 21403},
        {"bad gateway", "HTTP/1.0 502 Bad Gateway\r\n\r\n", 21502},
        {"no credentials", "HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
         21407},
        {"HTTP/1.0 refused by option", "HTTP/1.0 200 OK\r\n\r\n", 21002, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxySocketTest t;
        // Malformed answers are expected to give 21000, answers cut short 21001, and refusals
        // 21000 plus their status.
        ScriptedProxy proxy([&](int fd, int) {
            ScriptedProxy::ReadUntil(fd, "\r\n\r\n");
            ScriptedProxy::Send(fd, c.answer);
            // Closing only the write half lets the client see the end of the answer. The read that
            // follows then blocks until the client drops the connection.
            shutdown(fd, SHUT_WR);
            ScriptedProxy::ReadExactly(fd, 1);  // until the client is gone
        });
        t.socket.SetHttpTunnelServer("127.0.0.1");
        t.socket.SetHttpTunnelPort(proxy.PortText());
        // With this option, a well-formed HTTP/1.0 200 still fails with 21002.
        if (c.http11Only)
            t.socket.SetComponentOptions(TWSocketOptions{wsoNoHttp10Tunnel});
        t.Destination();
        t.socket.Connect();
        ASSERT_TRUE(t.WaitClosed());
        const std::string code = "(" + std::to_string(c.code) + ")";
        // The code appears once on HttpTunnelError, then again on SessionConnected and
        // SessionClosed, all after a single HttpTunnelConnected.
        EXPECT_EQ(t.Outline(), (std::vector<std::string>{"HttpTunnelConnected(0)", "HttpTunnelError" + code,
                                                         "SessionConnected" + code, "SessionClosed" + code}));
        EXPECT_EQ(t.log.received, "");
        // The socket ends closed whichever way the answer failed.
        EXPECT_EQ(t.socket.State(), wsClosed);
    }
}

// Basic on the same connection: the refusal's body, which comes in two
// pieces, is dropped before the second request goes out.
TEST_F(TunnelTest, AnswersBasicOnTheKeptConnectionAfterDroppingTheBody) {
    std::vector<std::string> requests;
    ScriptedProxy proxy([&](int fd, int) {
        requests.push_back(ScriptedProxy::ReadUntil(fd, "\r\n\r\n"));
        // Content-Length 120 is announced, but only 60 bytes come now. The other 60 arrive 50 ms
        // later, so the client must read the whole body before reusing the connection for its
        // second request.
        ScriptedProxy::Send(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                "realm=\"proxy\"\r\nContent-Length: 120\r\n\r\n" +
                                    std::string(60, 'a'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ScriptedProxy::Send(fd, std::string(60, 'b'));
        requests.push_back(ScriptedProxy::ReadUntil(fd, "\r\n\r\n"));
        ScriptedProxy::Send(fd, kEstablished + "data");
    });
    Through(proxy);
    socket.SetHttpTunnelUsercode("user");
    socket.SetHttpTunnelPassword("pa:ss");
    socket.Connect();
    ASSERT_TRUE(WaitClosed());
    proxy.Finish();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], kConnect);
    // The credentials are joined as "user:pa:ss", keeping the colon inside the password.
    EXPECT_NE(requests[1].find("\r\nProxy-Authorization: Basic " + Base64FromBytes("user:pa:ss") + "\r\n"),
              std::string::npos);
    EXPECT_EQ(log.received, "data");
    // The 407 round stays hidden from the application: one HttpTunnelConnected, then a normal
    // session.
    EXPECT_EQ(Outline(), (std::vector<std::string>{"HttpTunnelConnected(0)", "SessionConnected(0)", "SessionClosed(0)"}));
    EXPECT_EQ(socket.HttpTunnelCurrentAuthType(), htatBasic);
}

// A proxy that closes after its 407 (or whose refusal has no length): the
// answer goes out on a new connection, and the application sees one
// connection only.
TEST_F(TunnelTest, AnswersOnANewConnectionWhenTheProxyCloses) {
    // The 407 is framed two ways, a close announced with a 3-byte body and a chunked body. Either
    // way the script closes the first connection.
    for (const char* closing : {"Proxy-Connection: close\r\nContent-Length: 3\r\n\r\nabc",
                                "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}) {
        SCOPED_TRACE(closing);
        ProxySocketTest t;
        std::vector<std::string> requests;
        ScriptedProxy proxy(
            [&](int fd, int index) {
                requests.push_back(ScriptedProxy::ReadUntil(fd, "\r\n\r\n"));
                if (index == 0) {
                    ScriptedProxy::Send(fd, std::string("HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic realm=\"p\"\r\n") +
                                                closing);
                    return;
                }
                ScriptedProxy::Send(fd, kEstablished + "data");
            },
            2);
        t.socket.SetHttpTunnelServer("127.0.0.1");
        t.socket.SetHttpTunnelPort(proxy.PortText());
        t.socket.SetHttpTunnelUsercode("user");
        t.socket.SetHttpTunnelPassword("secret");
        // htatDetect has to pick Basic from the challenge on its own.
        t.socket.SetHttpTunnelAuthType(htatDetect);
        t.Destination();
        t.socket.Connect();
        ASSERT_TRUE(t.WaitClosed());
        proxy.Finish();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], kConnect);
        EXPECT_NE(requests[1].find("Proxy-Authorization: Basic " + Base64FromBytes("user:secret") + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(t.log.received, "data");
        // There is one HttpTunnelConnected per proxy connection, but only one SessionConnected.
        EXPECT_EQ(t.Outline(), (std::vector<std::string>{"HttpTunnelConnected(0)", "HttpTunnelConnected(0)",
                                                         "SessionConnected(0)", "SessionClosed(0)"}));
    }
}

// A proxy that refuses every answer: a bounded number of attempts, then
// 21407 — also when each refusal claims the Digest nonce was only stale.
TEST_F(TunnelTest, EndsARefusalLoop) {
    for (const char* challenge : {"Basic realm=\"p\"", "Digest realm=\"p\", nonce=\"n1\", qop=\"auth\", stale=true"}) {
        SCOPED_TRACE(challenge);
        ProxySocketTest t;
        ScriptedProxy proxy([&](int fd, int) {
            // Answers every request with 407 until ReadUntil returns empty, which means the client
            // has closed. The test only ends if the client gives up by itself, even when
            // stale=true invites a retry.
            while (!ScriptedProxy::ReadUntil(fd, "\r\n\r\n").empty())
                ScriptedProxy::Send(fd, std::string("HTTP/1.1 407 Again\r\nProxy-Authenticate: ") + challenge +
                                            "\r\nContent-Length: 0\r\n\r\n");
        });
        t.socket.SetHttpTunnelServer("127.0.0.1");
        t.socket.SetHttpTunnelPort(proxy.PortText());
        t.socket.SetHttpTunnelUsercode("user");
        t.socket.SetHttpTunnelPassword("secret");
        t.Destination();
        t.socket.Connect();
        ASSERT_TRUE(t.WaitClosed());
        // Giving up reports 21407, as the last refusal's status.
        EXPECT_TRUE(t.log.Has("SessionConnected(21407)"));
        EXPECT_TRUE(t.log.Has("SessionClosed(21407)"));
    }
}

// Digest: the answer names the tunnel's target as its URI, and the
// credentials never travel in clear.
TEST_F(TunnelTest, AnswersDigest) {
    std::vector<std::string> requests;
    ScriptedProxy proxy([&](int fd, int) {
        requests.push_back(ScriptedProxy::ReadUntil(fd, "\r\n\r\n"));
        ScriptedProxy::Send(fd, "HTTP/1.1 407 Who\r\nProxy-Authenticate: Digest realm=\"p\", nonce=\"abc\", "
                                "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n");
        requests.push_back(ScriptedProxy::ReadUntil(fd, "\r\n\r\n"));
        ScriptedProxy::Send(fd, kEstablished);
    });
    Through(proxy);
    socket.SetHttpTunnelUsercode("user");
    socket.SetHttpTunnelPassword("secret");
    socket.SetHttpTunnelAuthType(htatDigest);
    socket.Connect();
    // Pumps until SessionConnected(0) or any close, with a 20000 ms bound.
    ASSERT_TRUE(PumpUntil([&] { return log.Has("SessionConnected(0)") || AnyClosed(); }, 20000));
    proxy.Finish();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("Proxy-Authorization: Digest username=\"user\""), std::string::npos);
    // Digest's uri is the CONNECT target host:port, not a path.
    EXPECT_NE(requests[1].find("uri=\"dest.example:8080\""), std::string::npos);
    // The password must not appear anywhere in the second request.
    EXPECT_EQ(requests[1].find("secret"), std::string::npos);
    EXPECT_EQ(socket.HttpTunnelCurrentAuthType(), htatDigest);
    socket.Close();
}

TEST_F(TunnelTest, SettingsExcludeSocksAndWaitForTheClose) {
    socket.SetSocksServer("127.0.0.1");
    // A tunnel server cannot be set while a SOCKS server is set. The failed call leaves the tunnel
    // server empty.
    EXPECT_THROW(socket.SetHttpTunnelServer("127.0.0.1"), std::runtime_error);
    EXPECT_EQ(socket.HttpTunnelServer(), "");
    socket.SetSocksServer("");
    // Surrounding spaces are trimmed from the stored server.
    socket.SetHttpTunnelServer(" 127.0.0.1 ");
    EXPECT_EQ(socket.HttpTunnelServer(), "127.0.0.1");
    // The exclusion works both ways: a SOCKS server is refused while a tunnel server is set.
    EXPECT_THROW(socket.SetSocksServer("127.0.0.1"), std::runtime_error);
    // Listen throws ESocketException in this configuration.
    EXPECT_THROW(socket.Listen(), ESocketException);
}

}  // namespace
