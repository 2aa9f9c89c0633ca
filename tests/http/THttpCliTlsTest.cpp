// The HTTP client over https: against nginx with TLS (certificates made at
// test time) for downloads, connection reuse, relocations between http
// and https and clients that resume each other's sessions; against a
// scripted TLS server for bodies cut off without close_notify.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "HttpTestSupport.h"
#include "NginxSite.h"
#include "TlsTestPeer.h"
#include "http/THttpCli.h"
#include "platform/MemoryStream.h"

using httptest::PumpUntil;
using httptest::RecordedClient;
using testsupport::NginxServer;
using testsupport::TlsTestPeer;

namespace {

// Reads a header in the clear, up to its empty line.
std::string PlainHeader(int fd) {
    std::string header;
    char c = 0;
    while (header.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1)
        header += c;
    return header;
}

class THttpCliTlsTest : public httptest::HttpsSiteTest {
protected:
    THttpCliTlsTest() : HttpsSiteTest(5 * 1024 * 1024 + 3, 11) {}
    void SetUp() override {
        HttpsSiteTest::SetUp();
        if (IsSkipped())
            return;
        testsupport::WriteFile(www / "small.txt", "small\n");
        cli.SslCaFile = pki->Ca();
        cli.RcvdStream = &received;
    }
    // nginx with TLS on the certificate name, and the locations given.
    std::unique_ptr<NginxServer> Https(const std::string& name, const std::string& config = "") {
        return std::make_unique<NginxServer>(www.str(), pki->NginxConfig(name) + config, "ssl");
    }
    std::string Received() const { return std::string(received.Bytes()); }
    void Clear() {
        received.SetSize(0);
        received.Seek(0, platform::TSeekOrigin::soBeginning);
    }
    // The connection serials of the logged requests.
    static std::set<std::string> Connections(const std::vector<std::string>& log) {
        std::set<std::string> serials;
        for (const auto& line : log)
            serials.insert(line.substr(0, line.find(' ')));
        return serials;
    }

    THttpCli cli;
    platform::TMemoryStream received;
};

// New clients that share a session store, as a pool of connections to one
// server does.
class THttpCliSessionTest : public THttpCliTlsTest {
protected:
    // nginx on TLS 1.3 or 1.2 only, with the settings given.
    std::unique_ptr<NginxServer> Https(const std::string& protocol, const std::string& config = "") {
        return std::make_unique<NginxServer>(
            www.str(), pki->NginxConfig("server", "    ssl_protocols " + protocol + ";\n" + config), "ssl");
    }
    // Fresh clients, each to make a connection of its own.
    std::vector<std::unique_ptr<RecordedClient>> Clients(int count) {
        std::vector<std::unique_ptr<RecordedClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<RecordedClient>());
            clients.back()->cli.SslCaFile = pki->Ca();
            clients.back()->cli.SslSessionCache = cache;
        }
        return clients;
    }
    // GETs url on every client at once; true when each got small.txt.
    static bool GetAtOnce(std::vector<std::unique_ptr<RecordedClient>>& clients, const std::string& url) {
        for (auto& c : clients) {
            c->cli.URL = url;
            c->cli.GetASync();
        }
        const bool done = PumpUntil([&] {
            for (auto& c : clients)
                if (!c->log.done)
                    return false;
            return true;
        }, 30000);
        for (auto& c : clients)
            if (c->log.errCode != 0 || c->Received() != "small\n")
                return false;
        return done;
    }
    static int Resumed(std::vector<std::unique_ptr<RecordedClient>>& clients) {
        int n = 0;
        for (auto& c : clients)
            n += c->cli.CtrlSocket().SslSessionReused();
        return n;
    }

    std::shared_ptr<TSslSessionCache> cache = std::make_shared<TSslSessionCache>();
};

TEST_F(THttpCliTlsTest, ADownloadArrivesByteForByteByNameAndByAddress) {
    const auto nginx = Https("server");
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        Clear();
        cli.URL = "https://" + host + ":" + std::to_string(nginx->Port()) + "/random.bin";
        cli.Get();
        EXPECT_EQ(cli.StatusCode(), 200);
        EXPECT_TRUE(Received() == random) << "received " << Received().size() << " bytes";
        EXPECT_EQ(cli.CtrlSocket().SslVersion(), "TLSv1.3");
        EXPECT_EQ(cli.CtrlSocket().SslAlpnSelected(), "http/1.1");
    }
}

// A kept-open TLS connection carries the next request: the session tickets
// that nginx sends after the handshake are no stray bytes.
TEST_F(THttpCliTlsTest, AKeptOpenConnectionCarriesTheNextRequest) {
    const auto nginx = Https("server");
    cli.SetRequestVer("1.1");
    for (int i = 0; i < 3; ++i) {
        Clear();
        cli.URL = nginx->Url("/small.txt");
        cli.Get();
        EXPECT_EQ(Received(), "small\n");
    }
    const auto log = nginx->WaitForAccessLog(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(Connections(log).size(), 1u) << testing::PrintToString(log);
}

TEST_F(THttpCliTlsTest, ARelocationFromHttpToHttpsIsFollowed) {
    const auto secure = Https("server");
    NginxServer plain(www.str(), "location = /old { return 302 " + secure->Url("/random.bin") + "; }\n");
    cli.URL = plain.Url("/old");
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.Location, secure->Url("/random.bin"));
    EXPECT_TRUE(Received() == random);
}

// Leaving TLS for plain http is refused unless the caller allows it.
TEST_F(THttpCliTlsTest, ARelocationFromHttpsToHttpNeedsConsent) {
    NginxServer plain(www.str());
    const auto secure = Https("server", "location = /old { return 302 " + plain.Url("/small.txt") + "; }\n");
    cli.URL = secure->Url("/old");
    try {
        cli.Get();
        ADD_FAILURE() << "the relocation to http was followed";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, httperror::InsecureRelocation);
        EXPECT_EQ(std::string(e.what()), "Relocation from https to http refused: " + plain.Url("/small.txt"));
    }
    EXPECT_EQ(cli.StatusCode(), 302);
    EXPECT_EQ(plain.AccessLog().size(), 0u);

    cli.AllowInsecureRelocation = true;
    Clear();
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(Received(), "small\n");
}

TEST_F(THttpCliTlsTest, ARefusedCertificateEndsTheRequestWithItsReason) {
    const auto nginx = Https("expired");
    cli.URL = nginx->Url("/small.txt");
    try {
        cli.Get();
        ADD_FAILURE() << "an expired certificate was accepted";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, sslerror::CertExpired);
        EXPECT_EQ(std::string(e.what()).rfind("TLS certificate expired: certificate has expired (certificate CN=localhost", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(nginx->AccessLog().size(), 0u) << "no request went out";
    EXPECT_EQ(Received(), "");
}

// https through an HTTP proxy only by the tunnel: without ProxyTunnel
// nothing is sent; with it the CONNECT names the server and carries the
// proxy's credentials, and TLS runs inside with the server's name checked.
TEST_F(THttpCliTlsTest, HttpsThroughAnHttpProxyTakesTheTunnel) {
    std::string connect, request;
    TlsTestPeer::Options options;
    options.cert = pki->Cert("server");
    options.key = pki->Key("server");
    options.beforeHandshake = [&](int fd) {
        connect = PlainHeader(fd);
        testsupport::LoopbackPeer::SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    };
    TlsTestPeer proxy(options, [&](SSL* ssl, int) {
        request = TlsTestPeer::ReadHeader(ssl);
        TlsTestPeer::WriteAll(ssl, "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nsmall\n");
        SSL_shutdown(ssl);
    });
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = proxy.PortText();
    cli.ProxyUsername = "agent";
    cli.ProxyPassword = "secret";
    cli.ProxyAuth = httpAuthBasic;
    cli.URL = "https://localhost:8443/small.txt";
    EXPECT_THROW(cli.Get(), EHttpException);
    EXPECT_EQ(cli.StatusCode(), 501);
    EXPECT_EQ(cli.ReasonPhrase(), "Protocol \"https\" through an HTTP proxy needs ProxyTunnel");

    cli.ProxyTunnel = true;
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(Received(), "small\n");
    EXPECT_EQ(connect.substr(0, connect.find("\r\n")), "CONNECT localhost:8443 HTTP/1.1");
    EXPECT_NE(connect.find("\r\nProxy-Authorization: Basic "), std::string::npos) << connect;
    EXPECT_EQ(request.rfind("GET /small.txt HTTP/1.0\r\n", 0), 0u) << request;
    EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos) << request;
}

// Through the tunnel a hop from https to plain http (where allowed) makes a
// new tunnel to the new target and leaves TLS.
TEST_F(THttpCliTlsTest, AHopFromHttpsToHttpThroughTheTunnelLeavesTls) {
    std::vector<std::string> connects;
    std::string plainRequest;
    TlsTestPeer::Options options;
    options.cert = pki->Cert("server");
    options.key = pki->Key("server");
    options.connections = 2;
    options.beforeHandshake = [&](int fd) {
        connects.push_back(PlainHeader(fd));
        testsupport::LoopbackPeer::SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        if (connects.size() == 1)
            return;  // TLS follows
        plainRequest = PlainHeader(fd);
        testsupport::LoopbackPeer::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nplain\n");
        shutdown(fd, SHUT_RDWR);  // no handshake on this one
    };
    TlsTestPeer proxy(options, [&](SSL* ssl, int) {
        TlsTestPeer::ReadHeader(ssl);
        TlsTestPeer::WriteAll(ssl, "HTTP/1.0 302 Found\r\nLocation: http://plain.example:8081/new\r\n\r\n");
        SSL_shutdown(ssl);
    });
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = proxy.PortText();
    cli.ProxyTunnel = true;
    cli.AllowInsecureRelocation = true;
    cli.URL = "https://localhost:8443/old";
    cli.Get();
    proxy.Join();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(Received(), "plain\n");
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].substr(0, connects[0].find("\r\n")), "CONNECT localhost:8443 HTTP/1.1");
    EXPECT_EQ(connects[1].substr(0, connects[1].find("\r\n")), "CONNECT plain.example:8081 HTTP/1.1");
    EXPECT_EQ(plainRequest.rfind("GET /new HTTP/1.0\r\n", 0), 0u) << plainRequest;
    EXPECT_NE(plainRequest.find("\r\nHost: plain.example:8081\r\n"), std::string::npos) << plainRequest;
}

// A body that runs until the close is whole only when the server ended TLS
// with close_notify; a body with a length is whole when the length is there.
TEST_F(THttpCliTlsTest, ABodyCutWithoutCloseNotifyIsIncomplete) {
    struct Case {
        const char* what;
        std::string answer;
        bool closeNotify;
        std::uint16_t error;
    };
    const std::string body(100000, 'b');
    const Case cases[] = {
        {"until the close, with close_notify", "HTTP/1.0 200 OK\r\n\r\n" + body, true, 0},
        {"until the close, without", "HTTP/1.0 200 OK\r\n\r\n" + body, false, httperror::BodyIncomplete},
        {"by length, without", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + body, false, 0},
        {"by length, short, without", "HTTP/1.0 200 OK\r\nContent-Length: 100001\r\n\r\n" + body, false,
         httperror::BodyIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsTestPeer::Options options;
        options.cert = pki->Cert("server");
        options.key = pki->Key("server");
        TlsTestPeer peer(options, [&](SSL* ssl, int) {
            TlsTestPeer::ReadHeader(ssl);
            TlsTestPeer::WriteAll(ssl, c.answer);
            if (c.closeNotify)
                SSL_shutdown(ssl);
        });
        Clear();
        cli.URL = "https://localhost:" + peer.PortText() + "/doc";
        std::uint16_t error = 0;
        try {
            cli.Get();
        } catch (const EHttpException& e) {
            error = e.ErrorCode;
            EXPECT_EQ(std::string(e.what()), "HTTP body incomplete (TLS connection closed without close_notify)");
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Received().size(), body.size());
    }
}

// The connections of a pool start together. The first ones find no
// session, whatever their order; once they are done, every new one resumes.
TEST_F(THttpCliSessionTest, APoolOfClientsResumesTheSessionOfTheFirstConnections) {
    for (const std::string protocol : {"TLSv1.3", "TLSv1.2"}) {
        SCOPED_TRACE(protocol);
        cache = std::make_shared<TSslSessionCache>();
        const auto nginx = Https(protocol);
        auto first = Clients(6);
        ASSERT_TRUE(GetAtOnce(first, nginx->Url("/small.txt")));
        auto next = Clients(6);
        ASSERT_TRUE(GetAtOnce(next, nginx->Url("/small.txt")));
        EXPECT_EQ(Resumed(next), 6);
        EXPECT_EQ(next[0]->cli.CtrlSocket().SslVersion(), protocol);
        EXPECT_EQ(next[0]->cli.CtrlSocket().SslPeerSubject(), "CN=localhost");
    }
}

// The certificate is valid for both names, but each was checked on its own.
TEST_F(THttpCliSessionTest, ASessionIsNotOfferedToTheSameServerByAnotherName) {
    const auto nginx = Https("TLSv1.3");
    const std::string port = std::to_string(nginx->Port());
    const struct {
        const char* host;
        bool resumes;
    } steps[] = {{"localhost", false}, {"127.0.0.1", false}, {"localhost", true}, {"127.0.0.1", true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.host);
        auto client = Clients(1);
        ASSERT_TRUE(GetAtOnce(client, std::string("https://") + step.host + ":" + port + "/small.txt"));
        EXPECT_EQ(Resumed(client), step.resumes ? 1 : 0);
    }
}

// With neither tickets nor a session cache the server resumes nothing: TLS
// 1.2 gives no session to keep, and the TLS 1.3 tickets it may still send
// are refused when offered. Each connection makes a full handshake.
TEST_F(THttpCliSessionTest, AServerThatKeepsNoSessionsGetsFullHandshakes) {
    for (const std::string protocol : {"TLSv1.3", "TLSv1.2"}) {
        SCOPED_TRACE(protocol);
        cache = std::make_shared<TSslSessionCache>();
        const auto nginx = Https(protocol, "    ssl_session_tickets off;\n    ssl_session_cache off;\n");
        for (int i = 0; i < 3; ++i) {
            auto client = Clients(1);
            ASSERT_TRUE(GetAtOnce(client, nginx->Url("/small.txt"))) << i;
            EXPECT_EQ(Resumed(client), 0) << i;
        }
    }
}

}  // namespace
