// kt-get through real proxies started on loopback by each test, fetching a
// document from a local nginx and comparing it byte for byte: squid
// (CONNECT with Basic, Digest or whichever it offers), tinyproxy (CONNECT,
// also with Basic), danted (SOCKS 4 and 5, and 5 with a system user made for
// the test where it runs as root) and microsocks (SOCKS 5 with user name and
// password). Each test is skipped where its peer is not installed
// (scripts/install-deps.sh installs them all).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Command.h"
#include "NginxServer.h"
#include "PeerProcess.h"
#include "TempDir.h"
#include "TestPki.h"

using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Every byte value, in a document bigger than any buffer on the way.
const std::string kDoc = [] {
    std::string doc;
    for (int i = 0; doc.size() < 700000; ++i)
        doc += static_cast<char>((i * 7 + i / 256) & 0xFF);
    return doc;
}();

struct Result {
    int exitCode;
    std::string document, said;
};

// A folder the servers' own users can read, with nginx serving doc.bin.
struct ProxyPeer : ::testing::Test {
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::NginxServer> nginx;
    int port = 0;

    void SetUp() override {
        if (!testsupport::NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed";
        chmod(dir.str().c_str(), 0755);
        std::filesystem::create_directories(dir.path() / "www");
        std::filesystem::create_directories(dir.path() / "logs");
        chmod((dir / "logs").c_str(), 0777);
        chmod((dir / "www").c_str(), 0755);
        Write("www/doc.bin", kDoc);
        nginx = std::make_unique<testsupport::NginxServer>(dir / "www");
        port = testsupport::FreeLoopbackPort();
    }
    void Write(const std::string& name, const std::string& bytes) {
        testsupport::WriteFile(dir / name, bytes);
        chmod((dir / name).c_str(), 0644);
    }
    std::string Port() const { return std::to_string(port); }

    // kt-get fetching url (default: doc.bin from nginx).
    Result KtGet(const std::string& arguments, std::string url = "") {
        const std::string out = dir / "kt-get.out";
        std::filesystem::remove(out);
        if (url.empty())
            url = nginx->Url("/doc.bin");
        const auto r = RunCommand(ShellQuote(KT_GET_BINARY) + " -v -o " + ShellQuote(out) + " " + arguments + " " +
                                  ShellQuote(url));
        return {r.exitCode, testsupport::ReadFile(out), r.output};
    }
    // The document arrived whole, and the trace shows the proxy at work.
    void ExpectDocument(const std::string& arguments, const std::string& traced, const std::string& url = "") {
        SCOPED_TRACE(arguments);
        const Result r = KtGet(arguments, url);
        EXPECT_EQ(r.exitCode, 0) << r.said;
        EXPECT_TRUE(r.document == kDoc) << r.document.size() << " bytes";
        EXPECT_NE(r.said.find(traced), std::string::npos) << r.said;
        EXPECT_EQ(r.said.find("secret"), std::string::npos) << "credentials traced: " << r.said;
    }
    void ExpectFailure(const std::string& arguments, const std::string& said, const std::string& url = "") {
        SCOPED_TRACE(arguments);
        const Result r = KtGet(arguments, url);
        EXPECT_EQ(r.exitCode, 1) << r.said;
        EXPECT_NE(r.said.find(said), std::string::npos) << r.said;
    }
};

TEST_F(ProxyPeer, Squid) {
    if (testsupport::FindProgram("squid").empty())
        GTEST_SKIP() << "squid is not installed";
    Write("basic.pw", "user:" + RunCommand("openssl passwd -apr1 secret").output);
    Write("digest.pw", "user:secret\n");
    const std::string helpers = "/usr/lib/squid/";
    Write("squid.conf", "http_port 127.0.0.1:" + Port() + "\npid_filename none\ncache_log " + dir / "logs/cache.log" +
                            "\naccess_log stdio:" + dir / "logs/access.log" +
                            "\ncache deny all\nshutdown_lifetime 0 seconds\n"
                            "auth_param digest program " + helpers + "digest_file_auth " + dir / "digest.pw" +
                            "\nauth_param digest children 1\nauth_param digest realm squid\n"
                            "auth_param basic program " + helpers + "basic_ncsa_auth " + dir / "basic.pw" +
                            "\nauth_param basic children 1\nauth_param basic realm squid\n"
                            "acl auth proxy_auth REQUIRED\nhttp_access allow auth\nhttp_access deny all\n");
    testsupport::PeerProcess squid({"squid", "-N", "-f", dir / "squid.conf"}, port, dir / "logs/out.log");
    ASSERT_TRUE(squid.Started()) << squid.Failure();
    const std::string proxy = "-p -x http://127.0.0.1:" + Port() + " ";
    ExpectDocument(proxy + "--basic -U user:secret", "* Proxy < HTTP/1.1 200 Connection established");
    ExpectDocument(proxy + "--digest -U user:secret", "* Proxy > Proxy-Authorization: Digest [hidden");
    ExpectDocument("-p -x http://user:secret@127.0.0.1:" + Port() + " --anyauth", "* Proxy > CONNECT 127.0.0.1:");
    ExpectFailure(proxy + "--basic -U user:wrong", "407");
    ExpectFailure(proxy, "407");
}

struct Tinyproxy : ProxyPeer {
    void SetUp() override {
        if (testsupport::FindProgram("tinyproxy").empty())
            GTEST_SKIP() << "tinyproxy is not installed";
        ProxyPeer::SetUp();
    }
    // tinyproxy on port, asking for user:secret with Basic when withAuth.
    std::unique_ptr<testsupport::PeerProcess> Start(bool withAuth) {
        Write("tinyproxy.conf", "Port " + Port() + "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n" +
                                    "LogFile \"" + dir / "logs/tinyproxy.log" + "\"\nLogLevel Info\nMaxClients 10\n" +
                                    (withAuth ? "BasicAuth user secret\n" : ""));
        return std::make_unique<testsupport::PeerProcess>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", dir / "tinyproxy.conf"}, port, dir / "logs/out.log");
    }
};

TEST_F(Tinyproxy, TunnelAndAbsoluteForm) {
    for (bool withAuth : {false, true}) {
        SCOPED_TRACE(withAuth ? "Basic" : "open");
        const auto tinyproxy = Start(withAuth);
        ASSERT_TRUE(tinyproxy->Started()) << tinyproxy->Failure();
        const std::string proxy = "-p -x 127.0.0.1:" + Port() + (withAuth ? " -U user:secret" : "");
        ExpectDocument(proxy, "* Proxy < HTTP/1.");
        if (withAuth)
            ExpectFailure("-p -x 127.0.0.1:" + Port(), "407");
        // The proxy's ordinary service, for comparison: absolute-form requests.
        ExpectDocument("-x 127.0.0.1:" + Port() + (withAuth ? " -U user:secret" : ""), "* Connected to 127.0.0.1");
        port = testsupport::FreeLoopbackPort();
    }
}

// https through the proxy: kt-get opens the tunnel also without -p, and
// TLS runs inside it to nginx, the certificate checked for the address.
TEST_F(Tinyproxy, CarriesHttps) {
    if (!testsupport::TestPki::Installed())
        GTEST_SKIP() << "openssl is not installed";
    const testsupport::TestPki pki;
    const testsupport::NginxServer https(dir / "www", pki.NginxConfig("server"), "ssl");
    const auto tinyproxy = Start(true);
    ASSERT_TRUE(tinyproxy->Started()) << tinyproxy->Failure();
    const std::string url = https.Url("/doc.bin"), cacert = " --cacert " + ShellQuote(pki.Ca());
    for (const std::string tunnel : {"", "-p "}) {
        ExpectDocument(tunnel + "-x user:secret@127.0.0.1:" + Port() + cacert,
                       "* Proxy > CONNECT 127.0.0.1:" + std::to_string(https.Port()) + " HTTP/1.1", url);
    }
    ExpectFailure("-x 127.0.0.1:" + Port() + cacert, "407", url);
}

TEST_F(ProxyPeer, Dante) {
    if (testsupport::FindProgram("danted").empty())
        GTEST_SKIP() << "danted is not installed";
    Write("danted.conf", "logoutput: " + dir / "logs/danted.log" + "\ninternal: 127.0.0.1 port = " + Port() +
                             "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                             "user.unprivileged: nobody\n"
                             "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                             "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n");
    testsupport::PeerProcess danted({"danted", "-f", dir / "danted.conf", "-p", dir / "danted.pid"}, port,
                                    dir / "logs/out.log");
    ASSERT_TRUE(danted.Started()) << danted.Failure();
    ExpectDocument("-x socks5://127.0.0.1:" + Port(), "* Proxy < SOCKS5 connected");
    ExpectDocument("-x socks5h://127.0.0.1:" + Port(), "* Proxy > SOCKS5 connect to 127.0.0.1:");
    ExpectDocument("-x socks4://127.0.0.1:" + Port(), "* Proxy < SOCKS4 status 90");
}

// A system user of its own for a test, removed again at its end: made only
// where the test runs as root.
class SystemUser {
public:
    SystemUser(const std::string& name, const std::string& password) : name_(name) {
        const auto made = RunCommand("useradd -M -N -s /usr/sbin/nologin " + ShellQuote(name));
        if (made.exitCode != 0) {
            failure_ = made.output;
            return;
        }
        made_ = true;
        const auto set = RunCommand("echo " + ShellQuote(name + ":" + password) + " | chpasswd");
        if (set.exitCode != 0)
            failure_ = set.output;
    }
    ~SystemUser() {
        if (made_)
            RunCommand("userdel " + ShellQuote(name_));
    }
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;
    // Why the user could not be made, or "".
    const std::string& Failure() const { return failure_; }

private:
    std::string name_, failure_;
    bool made_ = false;
};

// danted's username method checks the name and password against the
// system's users.
TEST_F(ProxyPeer, DanteUsername) {
    if (testsupport::FindProgram("danted").empty())
        GTEST_SKIP() << "danted is not installed";
    if (geteuid() != 0 || testsupport::FindProgram("useradd").empty() || testsupport::FindProgram("chpasswd").empty())
        GTEST_SKIP() << "a system user for the test is made only as root, with useradd and chpasswd";
    const std::string user = "ktsocks" + std::to_string(getpid());
    const SystemUser account(user, "secret-pw");
    ASSERT_EQ(account.Failure(), "");
    Write("danted.conf", "logoutput: " + dir / "logs/danted.log" + "\ninternal: 127.0.0.1 port = " + Port() +
                             "\nexternal: 127.0.0.1\nsocksmethod: username\nclientmethod: none\n"
                             "user.privileged: root\nuser.unprivileged: nobody\n"
                             "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                             "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 socksmethod: username }\n");
    testsupport::PeerProcess danted({"danted", "-f", dir / "danted.conf", "-p", dir / "danted.pid"}, port,
                                    dir / "logs/out.log");
    ASSERT_TRUE(danted.Started()) << danted.Failure();
    ExpectDocument("-x socks5://" + user + ":secret-pw@127.0.0.1:" + Port(), "* Proxy < SOCKS5 authentication status 0");
    ExpectFailure("-x socks5h://127.0.0.1:" + Port() + " -U " + user + ":wrong", "20015");
    ExpectFailure("-x socks5://127.0.0.1:" + Port(), "20003");
}

TEST_F(ProxyPeer, Microsocks) {
    if (testsupport::FindProgram("microsocks").empty())
        GTEST_SKIP() << "microsocks is not installed";
    testsupport::PeerProcess microsocks({"microsocks", "-i", "127.0.0.1", "-p", Port(), "-u", "user", "-P", "secret"},
                                        port, dir / "logs/out.log");
    ASSERT_TRUE(microsocks.Started()) << microsocks.Failure();
    ExpectDocument("-x socks5h://user:secret@127.0.0.1:" + Port(), "* Proxy < SOCKS5 authentication status 0");
    ExpectDocument("-x socks5://127.0.0.1:" + Port() + " -U user:secret", "* Proxy < SOCKS5 connected");
    ExpectFailure("-x socks5://127.0.0.1:" + Port() + " -U user:wrong", "20015");
    ExpectFailure("-x socks5://127.0.0.1:" + Port(), "20003");
}

}  // namespace
