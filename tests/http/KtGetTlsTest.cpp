// kt-get over https against nginx with certificates made at test time: a
// byte-exact download, each reason to refuse a server with its own error,
// -k, --cacert and what -v tells about the session.
#include <gtest/gtest.h>

#include <memory>

#include "Command.h"
#include "NginxSite.h"

using testsupport::CommandResult;
using testsupport::NginxServer;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

class KtGetTlsTest : public httptest::HttpsSiteTest {
protected:
    KtGetTlsTest() : HttpsSiteTest(2 * 1024 * 1024 + 5, 3) {}
    // nginx serving the certificate name; tls10 limits it to TLS 1.0.
    std::unique_ptr<NginxServer> Https(const std::string& name, bool tls10 = false) {
        return std::make_unique<NginxServer>(
            www.str(),
            pki->NginxConfig(name, tls10 ? "    ssl_protocols TLSv1;\n    ssl_ciphers DEFAULT:@SECLEVEL=0;\n" : ""),
            "ssl");
    }
    // kt-get with the document going to out; the result holds what it printed.
    CommandResult Run(const std::string& arguments) {
        std::filesystem::remove(out);
        return RunCommand(ShellQuote(KT_GET_BINARY) + " -o " + ShellQuote(out) + " " + arguments);
    }
    std::string Trust() const { return "--cacert " + ShellQuote(pki->Ca()) + " "; }

    TempDir work;
    std::string out = work / "out";
};

TEST_F(KtGetTlsTest, DownloadsByteForByte) {
    const auto nginx = Https("server");
    const CommandResult result = Run(Trust() + ShellQuote(nginx->Url("/random.bin")));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(ReadFile(out) == random) << "wrote " << ReadFile(out).size() << " bytes";
}

// Each failure is refused with its own code and says why; nothing is written.
TEST_F(KtGetTlsTest, EachRefusalHasItsOwnError) {
    struct Case {
        const char* what;
        const char* cert;
        bool tls10;
        std::string host;
        bool trustTestCa;
        std::string message;
    };
    const Case cases[] = {
        {"wrong host", "other", false, "127.0.0.1", true,
         "kt-get: TLS certificate does not match the host: IP address mismatch (certificate CN=other.example, issued by "
         "CN=Korvane Test CA,O=Korvane Tests), not for 127.0.0.1 (error 22006)\n"},
        {"expired", "expired", false, "localhost", true,
         "kt-get: TLS certificate expired: certificate has expired (certificate CN=localhost, issued by "
         "CN=Korvane Test CA,O=Korvane Tests) (error 22004)\n"},
        {"self-signed", "self", false, "localhost", true,
         "kt-get: TLS certificate not trusted (unknown CA): self-signed certificate (certificate CN=localhost, "
         "issued by CN=localhost) (error 22003)\n"},
        {"issued by a CA the system does not know", "server", false, "localhost", false,
         "kt-get: TLS certificate not trusted (unknown CA): unable to get local issuer certificate (certificate "
         "CN=localhost, issued by CN=Korvane Test CA,O=Korvane Tests) (error 22003)\n"},
        {"TLS 1.0 only", "server", true, "localhost", true,
         "kt-get: TLS protocol version not supported (TLS 1.2 or 1.3 needed): tlsv1 alert protocol version (error "
         "22002)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto nginx = Https(c.cert, c.tls10);
        const std::string url = "https://" + c.host + ":" + std::to_string(nginx->Port()) + "/random.bin";
        const CommandResult result = Run((c.trustTestCa ? Trust() : "") + ShellQuote(url));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, c.message);
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_EQ(nginx->AccessLog().size(), 0u) << "no request went out";
    }
}

TEST_F(KtGetTlsTest, InsecureAcceptsAnUntrustedCertificate) {
    const auto nginx = Https("self");
    const CommandResult result = Run("-k -v " + ShellQuote(nginx->Url("/random.bin")));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(ReadFile(out) == random);
    EXPECT_NE(result.output.find("* Server certificate: CN=localhost, issued by CN=localhost (not verified: -k)\n"),
              std::string::npos)
        << result.output;
}

TEST_F(KtGetTlsTest, VerboseShowsTheSession) {
    const auto nginx = Https("server");
    const CommandResult result = Run("-v " + Trust() + ShellQuote(nginx->Url("/random.bin")));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("* TLS: TLSv1.3, TLS_AES_256_GCM_SHA384, ALPN http/1.1\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("* Server certificate: CN=localhost, issued by CN=Korvane Test CA,O=Korvane Tests\n"),
              std::string::npos)
        << result.output;
}

TEST_F(KtGetTlsTest, AnUnreadableCaFileIsAnError) {
    const auto nginx = Https("server");
    const CommandResult result = Run("--cacert " + ShellQuote(work / "none.pem") + " " + nginx->Url("/random.bin"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("TLS CA file cannot be used: cannot read the CA file"), std::string::npos)
        << result.output;
}

}  // namespace
