// The TLS layer against a scripted TLS server on loopback, with
// certificates made at test time: the handshake and what it tells, each
// reason to refuse a peer with its own code, peers that hang up at the
// wrong moment, close_notify both ways, a tunnel below the layer, and many
// connections (the sanitizer build checks that none of OpenSSL's objects
// is leaked).
#include "sockets/TWSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "LoopbackPeer.h"
#include "SocketTestSupport.h"
#include "TestPki.h"
#include "TlsTestPeer.h"

using sockettest::EventLog;
using sockettest::PumpUntil;
using testsupport::LoopbackPeer;
using testsupport::TestPki;
using testsupport::TlsTestPeer;

namespace {

struct SslSocketTest : ::testing::Test {
    const TestPki* pki = testsupport::SharedTestPki();
    TWSocket socket;
    EventLog log;

    void SetUp() override {
        if (!pki)
            GTEST_SKIP() << "the openssl command is not installed";
        log.Attach(socket);
    }

    TlsTestPeer::Options With(const std::string& name, int connections = 1) {
        TlsTestPeer::Options o;
        o.cert = pki->Cert(name);
        o.key = pki->Key(name);
        o.connections = connections;
        return o;
    }
    void ConnectTo(int port, const std::string& name = "localhost", const std::string* caFile = nullptr) {
        socket.SetAddr("127.0.0.1");
        socket.SetPort(std::to_string(port));
        socket.SetSslEnable(true);
        socket.SetSslServerName(name);
        socket.SetSslCaFile(caFile ? *caFile : pki->Ca());
        socket.Connect();
    }
    bool Closed() { return PumpUntil([&] { return socket.State() == wsClosed; }, 20000); }
    // The event lines from the application's OnSessionConnected on.
    std::vector<std::string> SessionEvents() const {
        std::vector<std::string> lines;
        for (const auto& e : log.events)
            if (e.rfind("Session", 0) == 0)
                lines.push_back(e);
        return lines;
    }
};

TEST_F(SslSocketTest, AHandshakeThenDataBothWaysThenCloseNotify) {
    bool closeNotify = false;
    std::string got;
    TlsTestPeer peer(With("server"), [&](SSL* ssl, int) {
        got = TlsTestPeer::ReadAll(ssl, 5);
        TlsTestPeer::WriteAll(ssl, "world");
        TlsTestPeer::ReadAll(ssl, std::string::npos, &closeNotify);
    });
    socket.SetSslAlpnProtocols({"http/1.1"});
    socket.OnSessionConnected = [&](void*, std::uint16_t e) {
        log.Add("SessionConnected", e);
        if (e == 0)
            socket.SendStr("hello");
    };
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.received == "world"; }, 20000)) << testing::PrintToString(log.events);
    EXPECT_TRUE(socket.SslEstablished());
    EXPECT_EQ(socket.SslVersion(), "TLSv1.3");
    EXPECT_EQ(socket.SslAlpnSelected(), "http/1.1");
    EXPECT_EQ(socket.SslPeerSubject(), "CN=localhost");
    EXPECT_EQ(socket.SslPeerIssuer(), "CN=Korvane Test CA,O=Korvane Tests");
    EXPECT_NE(socket.SslCipher().find("GCM"), std::string::npos) << socket.SslCipher();
    socket.Close();
    peer.Join();
    EXPECT_EQ(got, "hello");
    EXPECT_TRUE(closeNotify) << "Close ends TLS with close_notify";
    EXPECT_EQ(log.Count("SessionConnected(0)"), 1);
    EXPECT_EQ(log.Count("DataSent(0)"), 1);
}

// Every reason to refuse a server has its own code, reported as the
// application's OnSessionConnected(code) and then OnSessionClosed(code).
TEST_F(SslSocketTest, EachRefusalHasItsOwnCode) {
    struct Case {
        const char* what;
        std::string cert;
        std::string name;     // the host the certificate must be for
        std::string caFile;   // "" the system's store
        bool verify;
        int maxVersion;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"good, by DNS name", "server", "localhost", pki->Ca(), true, 0, 0},
        {"good, by IP address", "server", "127.0.0.1", pki->Ca(), true, 0, 0},
        {"another host's, by DNS name", "other", "localhost", pki->Ca(), true, 0, sslerror::WrongHost},
        {"another host's, by address", "other", "127.0.0.1", pki->Ca(), true, 0, sslerror::WrongHost},
        {"expired", "expired", "localhost", pki->Ca(), true, 0, sslerror::CertExpired},
        {"self-signed", "self", "localhost", pki->Ca(), true, 0, sslerror::UnknownCa},
        {"a CA the system does not know", "server", "localhost", "", true, 0, sslerror::UnknownCa},
        {"self-signed, unverified", "self", "localhost", pki->Ca(), false, 0, 0},
        {"a CA file that is not there", "server", "localhost", pki->Folder() + "/none.pem", true, 0,
         sslerror::CaFile},
        {"a CA file that holds no certificate", "server", "localhost", pki->Key("server"), true, 0,
         sslerror::CaFile},
        {"a server stuck at TLS 1.0", "server", "localhost", pki->Ca(), true, TLS1_VERSION,
         sslerror::ProtocolVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.events.clear();
        TlsTestPeer::Options options = With(c.cert);
        options.maxVersion = c.maxVersion;
        TlsTestPeer peer(options, [](SSL* ssl, int) { TlsTestPeer::ReadAll(ssl); });
        socket.SetSslVerifyPeer(c.verify);
        ConnectTo(peer.Port(), c.name, &c.caFile);
        if (c.code == 0) {
            ASSERT_TRUE(PumpUntil([&] { return socket.SslEstablished(); }, 20000)) << socket.SslErrorText();
            EXPECT_EQ(socket.SslErrorText(), "");
            socket.Close();
        }
        ASSERT_TRUE(Closed());
        const std::string code = std::to_string(c.code);
        if (c.code != 0) {
            EXPECT_EQ(SessionEvents(), (std::vector<std::string>{"SessionConnected(" + code + ")",
                                                                  "SessionClosed(" + code + ")"}));
            EXPECT_EQ(socket.SslErrorText().rfind(SslErrorDesc(c.code), 0), 0u) << socket.SslErrorText();
        }
        socket.SetSslVerifyPeer(true);
    }
}

TEST_F(SslSocketTest, TheRefusalSaysWhichCertificateAndWhy) {
    TlsTestPeer peer(With("other"), [](SSL*, int) {});
    ConnectTo(peer.Port(), "localhost");
    ASSERT_TRUE(Closed());
    EXPECT_EQ(socket.SslErrorText(),
              "TLS certificate does not match the host: hostname mismatch (certificate CN=other.example, issued by "
              "CN=Korvane Test CA,O=Korvane Tests), not for localhost");
}

// A peer that hangs up during the handshake, with a reset or an orderly
// close, after reading the client's first message.
TEST_F(SslSocketTest, APeerThatHangsUpDuringTheHandshake) {
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        log.events.clear();
        LoopbackPeer peer([reset](int fd) {
            char hello[64];
            recv(fd, hello, sizeof hello, 0);
            if (reset)
                LoopbackPeer::Reset(fd);
        });
        ConnectTo(peer.Port());
        ASSERT_TRUE(Closed());
        const std::string code = std::to_string(sslerror::ClosedInHandshake);
        EXPECT_EQ(SessionEvents(), (std::vector<std::string>{"SessionConnected(" + code + ")",
                                                              "SessionClosed(" + code + ")"}));
    }
}

// Data that runs until the close is only known to be whole when the peer
// ends TLS with close_notify: without it, the close reports Truncated.
TEST_F(SslSocketTest, ACloseWithoutCloseNotifyIsReportedAsTruncated) {
    const std::string body(200000, 'b');
    for (const bool closeNotify : {true, false}) {
        SCOPED_TRACE(closeNotify ? "close_notify" : "none");
        log.events.clear();
        log.received.clear();
        TlsTestPeer peer(With("server"), [&](SSL* ssl, int) {
            TlsTestPeer::WriteAll(ssl, body);
            if (closeNotify)
                SSL_shutdown(ssl);
        });
        ConnectTo(peer.Port());
        ASSERT_TRUE(Closed());
        EXPECT_EQ(log.received.size(), body.size());
        const std::uint16_t code = closeNotify ? 0 : sslerror::Truncated;
        EXPECT_EQ(SessionEvents(), (std::vector<std::string>{"SessionConnected(0)",
                                                              "SessionClosed(" + std::to_string(code) + ")"}));
    }
}

// What Send accepted reaches the peer, encrypted, even when Close follows
// at once and even when it was sent before the handshake was done; then
// close_notify.
TEST_F(SslSocketTest, CloseDeliversWhatWasSentThenCloseNotify) {
    const std::string data = std::string(3 * 1024 * 1024, 'x') + "end";
    std::string got;
    bool closeNotify = false;
    std::atomic<bool> done{false};
    TlsTestPeer peer(With("server"), [&](SSL* ssl, int) {
        got = TlsTestPeer::ReadAll(ssl, std::string::npos, &closeNotify);
        done = true;
    });
    socket.OnChangeState = [&](void*, TSocketState, TSocketState n) {
        if (n == wsConnected)
            socket.SendStr("early:");  // during the handshake
    };
    socket.OnSessionConnected = [&](void*, std::uint16_t e) {
        if (e == 0) {
            socket.SendStr(data);
            socket.Close();
        }
    };
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 30000));  // the close goes on in the loop
    peer.Join();
    EXPECT_EQ(got.size(), data.size() + 6);
    EXPECT_TRUE(got == "early:" + data) << "the bytes differ";
    EXPECT_TRUE(closeNotify);
}

// The layers above TLS work on plaintext: line mode, switched on before the
// connection, leaves the handshake's reads alone and cuts the decrypted
// stream into lines.
TEST_F(SslSocketTest, LineModeAboveSeesThePlaintextLines) {
    TlsTestPeer peer(With("server"), [](SSL* ssl, int) {
        TlsTestPeer::WriteAll(ssl, "first\r\nsec");
        TlsTestPeer::WriteAll(ssl, "ond\r\nlast");
        SSL_shutdown(ssl);
    });
    std::vector<std::string> lines;
    log.onDataAvailable = [&](TCustomWSocket&) { lines.push_back(socket.ReceiveStr()); };
    socket.SetLineModeProperty(true);
    ConnectTo(peer.Port());
    ASSERT_TRUE(Closed()) << testing::PrintToString(log.events);
    EXPECT_EQ(lines, (std::vector<std::string>{"first\r\n", "second\r\n", "last"}));
    EXPECT_EQ(SessionEvents(), (std::vector<std::string>{"SessionConnected(0)", "SessionClosed(0)"}));
}

// A peer that takes the connection but never answers the handshake: the
// connect time-out covers the handshake, not only the TCP connection.
TEST_F(SslSocketTest, TheConnectTimeOutCoversTheHandshake) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::ReadAll(fd); });
    socket.SetTimeoutConnect(1000);
    socket.SetTimeoutSampling(1000);
    socket.OnTimeout = [&](void*, TTimeoutReason reason) {
        log.Add("Timeout", reason);
        socket.Abort();
    };
    ConnectTo(peer.Port());
    ASSERT_TRUE(Closed());
    EXPECT_EQ(log.Count("Timeout(" + std::to_string(torConnect) + ")"), 1) << testing::PrintToString(log.events);
    EXPECT_FALSE(log.Has("SessionConnected(0)"));
}

// A layer below TLS (a proxy's) talks to its proxy in the clear, through
// the ordinary send path while it says it is negotiating, and says when the
// tunnel is open through NotifySessionConnected: only then does the
// handshake begin, inside the tunnel.
class TTunnelBelowSsl : public TWSocket {
protected:
    void TriggerSessionConnected(std::uint16_t ErrCode) override {
        if (ErrCode != 0)
            return TWSocket::TriggerSessionConnected(ErrCode);
        negotiating_ = true;
        SendStr("CONNECT localhost:443\r\n\r\n");
    }
    bool ProxyNegotiating() override { return negotiating_ || TWSocket::ProxyNegotiating(); }
    bool TriggerDataAvailable(std::uint16_t ErrCode) override {
        if (!negotiating_)
            return TWSocket::TriggerDataAvailable(ErrCode);
        char reply[64];
        const int n = TCustomWSocket::RecvChunk(reply, sizeof reply, 0);
        if (n > 0 && std::string(reply, static_cast<std::size_t>(n)) == "200 tunnel open\r\n\r\n") {
            negotiating_ = false;
            TWSocket::TriggerSessionConnected(0);
        }
        return true;
    }

private:
    bool negotiating_ = false;
};

TEST_F(SslSocketTest, TheHandshakeRunsInsideATunnelOpenedBelow) {
    TTunnelBelowSsl tunnel;
    EventLog tunnelLog;
    tunnelLog.Attach(tunnel);
    std::string proxyRequest, got;
    TlsTestPeer::Options options = With("server");
    options.beforeHandshake = [&](int fd) {
        proxyRequest = LoopbackPeer::ReadAll(fd, 25);
        LoopbackPeer::SendAll(fd, "200 tunnel open\r\n\r\n");
    };
    TlsTestPeer peer(options, [&](SSL* ssl, int) {
        got = TlsTestPeer::ReadAll(ssl, 6);
        TlsTestPeer::WriteAll(ssl, "inside");
        SSL_shutdown(ssl);
    });
    tunnel.OnSessionConnected = [&](void*, std::uint16_t e) {
        tunnelLog.Add("SessionConnected", e);
        tunnel.SendStr("secret");
    };
    tunnel.SetAddr("127.0.0.1");
    tunnel.SetPort(peer.PortText());
    tunnel.SetSslEnable(true);
    tunnel.SetSslServerName("localhost");
    tunnel.SetSslCaFile(pki->Ca());
    tunnel.Connect();
    ASSERT_TRUE(PumpUntil([&] { return tunnel.State() == wsClosed; }, 20000));
    EXPECT_EQ(proxyRequest, "CONNECT localhost:443\r\n\r\n");
    EXPECT_EQ(got, "secret");
    EXPECT_EQ(tunnelLog.received, "inside");
    EXPECT_TRUE(tunnelLog.Has("SessionClosed(0)"));
}

// Many connections, each with a handshake, data and a close: run in the
// sanitizer build, the leak check at exit finds any session, BIO or
// context that was not freed.
TEST_F(SslSocketTest, ManyConnectionsLeaveNothingBehind) {
    constexpr int kConnections = 300;
    TlsTestPeer peer(With("server", kConnections), [](SSL* ssl, int) {
        TlsTestPeer::WriteAll(ssl, TlsTestPeer::ReadAll(ssl, 4));
        SSL_shutdown(ssl);
    });
    int done = 0;
    socket.OnSessionConnected = [&](void*, std::uint16_t e) {
        if (e == 0)
            socket.SendStr("ping");
    };
    socket.OnSessionClosed = [&](void*, std::uint16_t e) {
        EXPECT_EQ(e, 0);
        ++done;
    };
    for (int i = 0; i < kConnections; ++i) {
        // Every fourth connection is dropped at once instead: the session
        // must go with the abort too.
        ConnectTo(peer.Port());
        if (i % 4 == 3) {
            ASSERT_TRUE(PumpUntil([&] { return socket.SslEstablished(); }, 20000));
            socket.Abort();
        } else {
            ASSERT_TRUE(Closed()) << "connection " << i;
        }
    }
    EXPECT_EQ(done, kConnections);
}

}  // namespace
