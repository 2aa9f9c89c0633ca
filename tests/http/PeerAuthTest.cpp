// kt-get against real servers started on loopback by each test: nginx
// (Basic, gzip and gzip_static), apache2 (Digest), lighttpd (Digest, MD5
// and MD5-sess) and squid as a proxy (Basic, Digest, and the fake NTLM
// helper whose challenge is damaged). Each test is skipped where its peer
// is not installed (scripts/install-deps.sh installs them all).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "Command.h"
#include "NginxServer.h"
#include "PeerProcess.h"
#include "ScriptedHttpServer.h"
#include "TempDir.h"
#include "http/auth/Md5.h"

using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

const std::string kDoc = [] {
    std::string doc;
    for (int i = 0; doc.size() < 400000; ++i)
        doc += "entry " + std::to_string(i) + ": call-centre agent record " + std::to_string(i % 97) + "\n";
    return doc;
}();

struct Result {
    int exitCode;
    std::string document, said;
};

// kt-get with arguments; the document it wrote and what it said.
Result KtGet(const testsupport::TempDir& dir, const std::string& arguments) {
    const std::string out = dir / "kt-get.out";
    std::filesystem::remove(out);
    const auto r = RunCommand(ShellQuote(KT_GET_BINARY) + " -o " + ShellQuote(out) + " " + arguments);
    return {r.exitCode, testsupport::ReadFile(out), r.output};
}

// A folder that the servers' own users (www-data, proxy) can read, with a
// logs folder they can write.
struct PeerFolder {
    testsupport::TempDir dir;
    PeerFolder() {
        chmod(dir.str().c_str(), 0755);
        std::filesystem::create_directories(dir.path() / "www/private");
        std::filesystem::create_directories(dir.path() / "logs");
        chmod((dir / "logs").c_str(), 0777);
        Write("www/private/doc.txt", kDoc);
        chmod((dir / "www").c_str(), 0755);
        chmod((dir / "www/private").c_str(), 0755);
    }
    void Write(const std::string& name, const std::string& bytes) {
        testsupport::WriteFile(dir / name, bytes);
        chmod((dir / name).c_str(), 0644);
    }
    std::string operator/(const std::string& name) const { return dir / name; }
};

std::string DigestLine(const std::string& user, const std::string& realm, const std::string& password) {
    return user + ":" + realm + ":" + Md5ToHex(Md5Of(user + ":" + realm + ":" + password)) + "\n";
}

void ExpectDocument(const Result& r) {
    EXPECT_EQ(r.exitCode, 0) << r.said;
    EXPECT_TRUE(r.document == kDoc) << r.document.size() << " bytes; " << r.said;
}

void ExpectRefused(const Result& r, const std::string& offers) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.said.find("it offers " + offers + " (the credentials were refused)"), std::string::npos) << r.said;
}

// ---- nginx: Basic ----

TEST(PeerAuth, NginxBasic) {
    if (!testsupport::NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed";
    PeerFolder f;
    const auto hash = RunCommand("openssl passwd -apr1 secret");
    ASSERT_EQ(hash.exitCode, 0);
    f.Write("htpasswd", "user:" + hash.output);
    testsupport::NginxServer nginx(f / "www", "location /private/ { auth_basic \"private\"; auth_basic_user_file " +
                                                  f / "htpasswd" + "; }\n");
    const std::string url = ShellQuote(nginx.Url("/private/doc.txt"));
    ExpectDocument(KtGet(f.dir, "-u user:secret " + url));
    ExpectDocument(KtGet(f.dir, "--anyauth -u user:secret " + url));
    ExpectDocument(KtGet(f.dir, "http://user:secret@127.0.0.1:" + std::to_string(nginx.Port()) + "/private/doc.txt"));
    ExpectRefused(KtGet(f.dir, "-u user:wrong " + url), "Basic");
    const Result none = KtGet(f.dir, url);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.said.find("401 Unauthorized; it offers Basic (no credentials given"), std::string::npos)
        << none.said;
}

// ---- apache2: Digest ----

TEST(PeerAuth, ApacheDigest) {
    if (testsupport::FindProgram("apache2").empty())
        GTEST_SKIP() << "apache2 is not installed";
    PeerFolder f;
    f.Write("digest.pw", DigestLine("user", "private", "secret"));
    const int port = testsupport::FreeLoopbackPort();
    const std::string d = f.dir.str(), modules = "/usr/lib/apache2/modules/";
    std::string conf = "ServerRoot " + d + "\nDefaultRuntimeDir " + d + "/logs\nPidFile " + d +
                       "/logs/httpd.pid\nMutex file:" + d + "/logs default\nListen 127.0.0.1:" + std::to_string(port) +
                       "\nServerName localhost\nErrorLog " + d + "/logs/error.log\nDocumentRoot " + d + "/www\n";
    if (geteuid() == 0)
        conf += "User www-data\nGroup www-data\n";
    for (const char* m : {"mpm_prefork", "authz_core", "authn_core", "authn_file", "authz_user", "auth_digest"})
        conf += std::string("LoadModule ") + m + "_module " + modules + "mod_" + m + ".so\n";
    conf += "<Directory " + d + "/www>\n  Require all granted\n</Directory>\n"
            "<Location /private>\n  AuthType Digest\n  AuthName \"private\"\n  AuthDigestProvider file\n"
            "  AuthUserFile " + d + "/digest.pw\n  AuthDigestQop auth\n  Require valid-user\n</Location>\n";
    f.Write("httpd.conf", conf);
    testsupport::PeerProcess apache({"apache2", "-X", "-f", f / "httpd.conf"}, port, f / "logs/out.log");
    ASSERT_TRUE(apache.Started()) << apache.Failure();
    const std::string url = ShellQuote("http://127.0.0.1:" + std::to_string(port) + "/private/doc.txt?x=1");
    ExpectDocument(KtGet(f.dir, "--digest -u user:secret " + url));
    ExpectDocument(KtGet(f.dir, "--anyauth --http1.1 -u user:secret " + url));
    ExpectRefused(KtGet(f.dir, "--digest -u user:wrong " + url), "Digest");
}

// ---- lighttpd: Digest with MD5 and MD5-sess ----

class LighttpdDigest : public ::testing::TestWithParam<const char*> {};

TEST_P(LighttpdDigest, Authenticates) {
    if (testsupport::FindProgram("lighttpd").empty())
        GTEST_SKIP() << "lighttpd is not installed";
    PeerFolder f;
    f.Write("digest.pw", DigestLine("user", "private", "secret"));
    const int port = testsupport::FreeLoopbackPort();
    f.Write("lighttpd.conf", "server.document-root = \"" + f / "www" + "\"\nserver.bind = \"127.0.0.1\"\n"
                             "server.port = " + std::to_string(port) + "\nserver.errorlog = \"" + f / "logs/error.log" +
                             "\"\nserver.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                             "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + f / "digest.pw" +
                             "\"\nauth.require = ( \"/private/\" => ( \"method\" => \"digest\", \"realm\" => "
                             "\"private\", \"require\" => \"valid-user\", \"algorithm\" => \"" + GetParam() + "\" ) )\n");
    testsupport::PeerProcess lighttpd({"lighttpd", "-D", "-f", f / "lighttpd.conf"}, port, f / "logs/out.log");
    ASSERT_TRUE(lighttpd.Started()) << lighttpd.Failure();
    const std::string url = ShellQuote("http://127.0.0.1:" + std::to_string(port) + "/private/doc.txt");
    ExpectDocument(KtGet(f.dir, "--digest -u user:secret " + url));
    ExpectRefused(KtGet(f.dir, "--digest -u user:wrong " + url), "Digest");
}

INSTANTIATE_TEST_SUITE_P(Algorithms, LighttpdDigest, ::testing::Values("MD5", "MD5-sess"),
                         [](const auto& info) { return std::string(info.param) == "MD5" ? "MD5" : "MD5sess"; });

// ---- squid as a proxy: Basic, Digest, and its fake NTLM helper ----

TEST(PeerAuth, SquidProxy) {
    if (testsupport::FindProgram("squid").empty())
        GTEST_SKIP() << "squid is not installed";
    PeerFolder f;
    f.Write("basic.pw", "user:" + RunCommand("openssl passwd -apr1 secret").output);
    f.Write("digest.pw", "user:secret\n");
    const int port = testsupport::FreeLoopbackPort();
    const std::string helpers = "/usr/lib/squid/";
    f.Write("squid.conf", "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename none\ncache_log " +
                              f / "logs/cache.log" + "\naccess_log stdio:" + f / "logs/access.log" +
                              "\ncache deny all\nshutdown_lifetime 0 seconds\n"
                              "auth_param ntlm program " + helpers + "ntlm_fake_auth\nauth_param ntlm children 1\n"
                              "auth_param digest program " + helpers + "digest_file_auth " + f / "digest.pw" +
                              "\nauth_param digest children 1\nauth_param digest realm squid\n"
                              "auth_param basic program " + helpers + "basic_ncsa_auth " + f / "basic.pw" +
                              "\nauth_param basic children 1\nauth_param basic realm squid\n"
                              "acl auth proxy_auth REQUIRED\nhttp_access allow auth\nhttp_access deny all\n");
    testsupport::ScriptedHttpServer origin([](const std::string&, int) {
        return testsupport::ScriptedHttpServer::Reply{"HTTP/1.0 200 OK\r\nContent-Length: " +
                                                      std::to_string(kDoc.size()) + "\r\n\r\n" + kDoc};
    });
    testsupport::PeerProcess squid({"squid", "-N", "-f", f / "squid.conf"}, port, f / "logs/out.log");
    ASSERT_TRUE(squid.Started()) << squid.Failure();
    const std::string args = "-x 127.0.0.1:" + std::to_string(port) + " " + ShellQuote(origin.Url("/doc.txt"));
    ExpectDocument(KtGet(f.dir, "--basic -U user:secret " + args));
    ExpectDocument(KtGet(f.dir, "--digest -U user:secret " + args));
    ExpectRefused(KtGet(f.dir, "--digest -U user:wrong " + args), "Digest");
    // The helper's challenge points outside itself: no answer is built on it.
    for (const char* scheme : {"--ntlm", "--anyauth"}) {
        const Result ntlm = KtGet(f.dir, std::string(scheme) + " -U user:secret " + args);
        EXPECT_EQ(ntlm.exitCode, 1) << scheme;
        EXPECT_NE(ntlm.said.find("the proxy's NTLM challenge cannot be read (error 17)"), std::string::npos)
            << ntlm.said;
    }
    const Result none = KtGet(f.dir, args);
    EXPECT_NE(none.said.find("407 Proxy Authentication Required; it offers NTLM, Digest, Basic (no credentials given: -U"),
              std::string::npos)
        << none.said;
}

// ---- nginx: gzip and gzip_static, with curl as the reference ----

TEST(PeerCompressed, NginxGzipAndGzipStatic) {
    if (!testsupport::NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed";
    PeerFolder f;
    f.Write("www/doc.txt", kDoc);
    // A static copy made with other settings than nginx's own.
    ASSERT_EQ(RunCommand("gzip -9 -n -c " + ShellQuote(f / "www/doc.txt") + " >" + ShellQuote(f / "www/static.txt.gz") +
                         " && cp " + ShellQuote(f / "www/doc.txt") + " " + ShellQuote(f / "www/static.txt"))
                  .exitCode,
              0);
    testsupport::NginxServer nginx(f / "www", "gzip on; gzip_types *; gzip_min_length 0; gzip_http_version 1.0;\n"
                                              "location /static.txt { gzip off; gzip_static on; }\n");
    const bool haveCurl = !testsupport::FindProgram("curl").empty();
    for (const std::string path : {"/doc.txt", "/static.txt"}) {
        for (const char* version : {"", "--http1.1"}) {
            const std::string url = ShellQuote(nginx.Url(path));
            ExpectDocument(KtGet(f.dir, std::string("--compressed ") + version + " " + url));
            if (haveCurl) {  // the reference decodes the same
                EXPECT_TRUE(RunCommand("curl -s --compressed " + url).output == kDoc) << path;
            }
        }
    }
    // What went over the wire was compressed; without --compressed nothing is.
    ExpectDocument(KtGet(f.dir, ShellQuote(nginx.Url("/doc.txt"))));
    const auto log = nginx.WaitForAccessLog(4 + (haveCurl ? 2 : 0) + 1);
    ASSERT_FALSE(log.empty());
    const std::string staticSize = std::to_string(std::filesystem::file_size(f / "www/static.txt.gz"));
    bool staticServed = false;
    for (const auto& line : log)
        staticServed = staticServed || line.find("GET /static.txt HTTP/1.0 200 " + staticSize + " ") != std::string::npos;
    EXPECT_TRUE(staticServed) << testing::PrintToString(log);
    EXPECT_NE(log.back().find(" 200 " + std::to_string(kDoc.size()) + " "), std::string::npos) << log.back();
}

}  // namespace
