// TLS session resumption: the store on its own (what it keeps, what it
// drops), then sockets that share one against a scripted TLS server on
// loopback, TLS 1.3 and 1.2: later connections resume, one after another,
// at once and from several threads; a session never reaches a connection
// that would not have accepted the server itself; a server that takes no
// session back gets full handshakes.
#include "sockets/TSslSessionCache.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SocketTestSupport.h"
#include "TestPki.h"
#include "TlsTestPeer.h"
#include "sockets/TWSocket.h"

using sockettest::PumpUntil;
using testsupport::TestPki;
using testsupport::TlsTestPeer;

namespace {

// ---- The store ---------------------------------------------------------------

// The store on its own, with sessions made here: one with an ID can be
// resumed, one without cannot. A session is known by its ID, since the
// store offers a copy.
struct SessionStoreTest : ::testing::Test {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    TSslSessionCache cache{3};

    ~SessionStoreTest() override { SSL_CTX_free(ctx); }

    static TSslSessionCache::TPeer Peer(const std::string& Name) { return {Name, 443, "/ca.pem", true}; }
    // Keeps a session with the ID given ("" none: not resumable) for Peer.
    void Keep(const TSslSessionCache::TPeer& Peer, const std::string& Id) {
        SSL_SESSION* s = SSL_SESSION_new();
        SSL_SESSION_set1_id(s, reinterpret_cast<const unsigned char*>(Id.data()), static_cast<unsigned>(Id.size()));
        cache.Keep(Peer, s);
        SSL_SESSION_free(s);  // the store keeps its own reference
    }
    // The ID of the session the store offers for Peer; "" none.
    std::string Offered(const TSslSessionCache::TPeer& Peer) {
        SSL* ssl = SSL_new(ctx);
        std::string id;
        if (cache.Offer(Peer, ssl)) {
            unsigned len = 0;
            const unsigned char* bytes = SSL_SESSION_get_id(SSL_get_session(ssl), &len);
            id.assign(reinterpret_cast<const char*>(bytes), len);
        }
        SSL_free(ssl);
        return id;
    }
};

TEST_F(SessionStoreTest, EachPartOfThePeerMustMatch) {
    const TSslSessionCache::TPeer peer{"a.example", 443, "/ca.pem", true};
    Keep(peer, "s1");
    EXPECT_EQ(Offered(peer), "s1");
    const TSslSessionCache::TPeer others[] = {
        {"b.example", 443, "/ca.pem", true},
        {"a.example", 8443, "/ca.pem", true},
        {"a.example", 443, "/other-ca.pem", true},
        {"a.example", 443, "", true},
        {"a.example", 443, "/ca.pem", false},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.ServerName + ":" + std::to_string(other.Port) + " " + other.CaFile +
                     (other.VerifyPeer ? " verified" : " unverified"));
        EXPECT_EQ(Offered(other), "");
    }
}

TEST_F(SessionStoreTest, APeerKeepsItsLatestResumableSession) {
    Keep(Peer("a"), "s1");
    Keep(Peer("a"), "s2");
    EXPECT_EQ(Offered(Peer("a")), "s2");
    EXPECT_EQ(Offered(Peer("a")), "s2") << "offered again";
    Keep(Peer("a"), "");
    EXPECT_EQ(Offered(Peer("a")), "s2") << "a session that cannot be resumed replaces nothing";
    Keep(Peer("b"), "");
    EXPECT_EQ(Offered(Peer("b")), "");
    EXPECT_EQ(cache.Count(), 1u);
}

// A peer stored again counts as new; the one stored longest ago goes first.
TEST_F(SessionStoreTest, ThePeerStoredLongestAgoMakesRoom) {
    Keep(Peer("a"), "a1");
    Keep(Peer("b"), "b1");
    Keep(Peer("c"), "c1");
    Keep(Peer("a"), "a2");
    Keep(Peer("d"), "d1");
    EXPECT_EQ(cache.Count(), 3u);
    EXPECT_EQ(Offered(Peer("b")), "");
    EXPECT_EQ(Offered(Peer("a")), "a2");
    EXPECT_EQ(Offered(Peer("c")), "c1");
    EXPECT_EQ(Offered(Peer("d")), "d1");
}

// ---- Sockets that share a store ----------------------------------------------------

// How a connection checks its server.
struct Trust {
    std::string name;
    bool verify;
    std::string caFile;  // "" the system's store, which does not know the test CA
};

// One connection: the socket sends "ping", the server echoes it and ends
// with close_notify. TLS 1.3 tickets come before the echo, so the session
// is in the store once the echo is.
struct Connection {
    TWSocket socket;
    sockettest::EventLog log;

    Connection(int Port, const std::shared_ptr<TSslSessionCache>& Cache, const Trust& How) {
        log.Attach(socket);
        socket.OnSessionConnected = [this](void*, std::uint16_t e) {
            log.Add("SessionConnected", e);
            if (e == 0)
                socket.SendStr("ping");
        };
        socket.SetAddr("127.0.0.1");
        socket.SetPort(std::to_string(Port));
        socket.SetSslEnable(true);
        socket.SetSslServerName(How.name);
        socket.SetSslVerifyPeer(How.verify);
        socket.SetSslCaFile(How.caFile);
        socket.SetSslSessionCache(Cache);
        socket.Connect();
    }
    bool Closed() { return PumpUntil([&] { return socket.State() == wsClosed; }, 20000); }
    // Ran its course: the echo came and the close was clean.
    bool Echoed() const { return log.received == "ping" && log.Has("SessionClosed(0)"); }
};

struct SessionResumptionTest : ::testing::TestWithParam<int> {
    const TestPki* pki = testsupport::SharedTestPki();
    std::shared_ptr<TSslSessionCache> cache = std::make_shared<TSslSessionCache>();

    void SetUp() override {
        if (!pki)
            GTEST_SKIP() << "the openssl command is not installed";
    }
    // An echo server with the certificate name.pem, at the version under test.
    TlsTestPeer::Options Server(const std::string& name, int connections) const {
        TlsTestPeer::Options o;
        o.cert = pki->Cert(name);
        o.key = pki->Key(name);
        o.connections = connections;
        o.maxVersion = GetParam();
        return o;
    }
    static TlsTestPeer::Script Echo() {
        return [](SSL* ssl, int) {
            TlsTestPeer::WriteAll(ssl, TlsTestPeer::ReadAll(ssl, 4));
            SSL_shutdown(ssl);
        };
    }
    // localhost, verified against the test CA.
    Trust Checked() const { return {"localhost", true, pki->Ca()}; }
    std::string Version() const { return GetParam() == TLS1_2_VERSION ? "TLSv1.2" : "TLSv1.3"; }
    // Runs one connection to its end; whether it resumed a session.
    bool Resumed(int Port, const std::shared_ptr<TSslSessionCache>& Cache) {
        Connection c(Port, Cache, Checked());
        EXPECT_TRUE(c.Closed());
        EXPECT_TRUE(c.Echoed()) << testing::PrintToString(c.log.events) << " " << c.socket.SslErrorText();
        EXPECT_EQ(c.socket.SslVersion(), Version());
        return c.socket.SslSessionReused();
    }
};

INSTANTIATE_TEST_SUITE_P(Versions, SessionResumptionTest, ::testing::Values(0, TLS1_2_VERSION),
                         [](const auto& info) { return info.param == 0 ? "Tls13" : "Tls12"; });

TEST_P(SessionResumptionTest, ConnectionsAfterTheFirstResume) {
    TlsTestPeer peer(Server("server", 3), Echo());
    for (int i = 0; i < 3; ++i) {
        Connection c(peer.Port(), cache, Checked());
        ASSERT_TRUE(c.Closed());
        EXPECT_TRUE(c.Echoed()) << "connection " << i << " " << c.socket.SslErrorText();
        EXPECT_EQ(c.socket.SslSessionReused(), i > 0) << "connection " << i;
        // What a resumed connection tells of its peer is what the first one checked.
        EXPECT_EQ(c.socket.SslPeerSubject(), "CN=localhost");
    }
    peer.Join();
    EXPECT_EQ(peer.Resumptions(), 2);
}

TEST_P(SessionResumptionTest, WithoutAStoreNothingIsResumed) {
    TlsTestPeer peer(Server("server", 2), Echo());
    EXPECT_FALSE(Resumed(peer.Port(), nullptr));
    EXPECT_FALSE(Resumed(peer.Port(), nullptr));
    peer.Join();
    EXPECT_EQ(peer.Resumptions(), 0);
}

// A pool's connections start together once one has been made: each resumes.
TEST_P(SessionResumptionTest, ConnectionsMadeAtOnceResumeTheSameSession) {
    constexpr int kPool = 5;
    TlsTestPeer peer(Server("server", 1 + kPool), Echo());
    EXPECT_FALSE(Resumed(peer.Port(), cache));
    std::vector<std::unique_ptr<Connection>> pool;
    for (int i = 0; i < kPool; ++i)
        pool.push_back(std::make_unique<Connection>(peer.Port(), cache, Checked()));
    for (int i = 0; i < kPool; ++i) {
        ASSERT_TRUE(pool[i]->Closed()) << i;
        EXPECT_TRUE(pool[i]->Echoed()) << i;
        EXPECT_TRUE(pool[i]->socket.SslSessionReused()) << i;
    }
    peer.Join();
    EXPECT_EQ(peer.Resumptions(), kPool);
}

// The store is shared state: sockets on several threads use it at once.
TEST_P(SessionResumptionTest, SocketsOnSeveralThreadsShareOneStore) {
    constexpr int kThreads = 3, kEach = 4;
    TlsTestPeer peer(Server("server", kThreads * kEach), Echo());
    std::atomic<int> resumed{0}, echoed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                Connection c(peer.Port(), cache, Checked());
                c.Closed();
                echoed += c.Echoed();
                // Once a thread's first connection is done a session is there.
                resumed += i > 0 && c.socket.SslSessionReused();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    peer.Join();
    EXPECT_EQ(echoed, kThreads * kEach);
    EXPECT_EQ(resumed, kThreads * (kEach - 1));
}

// The servers here take each other's sessions, so only the store decides
// what a connection offers. A session goes only where the connection would
// have accepted the server on its own: elsewhere the connection makes a
// full handshake, and refuses the server if its settings say so.
TEST_P(SessionResumptionTest, ASessionGoesOnlyToTheSameNamePortAndTrust) {
    struct Case {
        const char* what;
        std::string cert;
        Trust first, second;
        bool samePort;
        bool resumes;
        std::uint16_t refused;  // the second connection's code; 0 accepted
    };
    const std::string ca = pki->Ca(), caCopy = pki->Folder() + "/ca-copy.pem";
    std::filesystem::copy_file(ca, caCopy, std::filesystem::copy_options::overwrite_existing);
    const Trust checked = Checked();
    const Case cases[] = {
        {"the same", "server", checked, checked, true, true, 0},
        {"another port", "server", checked, checked, false, false, 0},
        {"the address, not the name", "server", checked, {"127.0.0.1", true, ca}, true, false, 0},
        {"another CA file", "server", checked, {"localhost", true, caCopy}, true, false, 0},
        {"unverified, after verified", "server", checked, {"localhost", false, ca}, true, false, 0},
        {"verified, after unverified", "server", {"localhost", false, ca}, checked, true, false, 0},
        {"the system's store, after the test CA", "server", checked, {"localhost", true, ""}, true, false,
         sslerror::UnknownCa},
        {"a self-signed server, verified after unverified", "self", {"localhost", false, ca}, checked, true, false,
         sslerror::UnknownCa},
        {"another host's server, for this host", "other", {"other.example", true, ca}, checked, true, false,
         sslerror::WrongHost},
    };
    std::string keys(80, '\0');
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<char>(i * 7 + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsTestPeer::Options options = Server(c.cert, c.samePort ? 2 : 1);
        options.ticketKeys = keys;
        TlsTestPeer first(options, Echo());
        const auto second = c.samePort ? nullptr : std::make_unique<TlsTestPeer>(options, Echo());
        cache = std::make_shared<TSslSessionCache>();
        {
            Connection made(first.Port(), cache, c.first);
            ASSERT_TRUE(made.Closed());
            ASSERT_TRUE(made.Echoed()) << made.socket.SslErrorText();
        }
        ASSERT_EQ(cache->Count(), 1u);

        Connection next(second ? second->Port() : first.Port(), cache, c.second);
        ASSERT_TRUE(next.Closed());
        EXPECT_EQ(next.socket.SslSessionReused(), c.resumes);
        if (c.refused != 0)
            EXPECT_TRUE(next.log.Has("SessionConnected(" + std::to_string(c.refused) + ")"))
                << testing::PrintToString(next.log.events) << " " << next.socket.SslErrorText();
        else
            EXPECT_TRUE(next.Echoed()) << next.socket.SslErrorText();
    }
}

// A server that takes no session back: the offer is refused, and the
// connection goes on with a full handshake.
TEST_P(SessionResumptionTest, AServerThatRefusesTheSessionGetsAFullHandshake) {
    TlsTestPeer::Options options = Server("server", 3);
    options.forgetSessions = true;
    TlsTestPeer peer(options, Echo());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cache->Count(), i == 0 ? 0u : 1u) << "a session to offer";
        EXPECT_FALSE(Resumed(peer.Port(), cache));
    }
    peer.Join();
    EXPECT_EQ(peer.Resumptions(), 0);
}

}  // namespace
