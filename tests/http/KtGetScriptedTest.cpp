// kt-get against a scripted server: exit status and message for answers and
// failures that a real server does not give on demand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Command.h"
#include "HttpTestSupport.h"
#include "LoopbackPeer.h"
#include "ScriptedHttpServer.h"
#include "ScriptedNtlm.h"
#include "SilentPort.h"
#include "TempDir.h"

using testsupport::RunCommand;
using testsupport::ScriptedHttpServer;
using testsupport::ShellQuote;
using Reply = ScriptedHttpServer::Reply;
using httptest::HeaderValue;

namespace {

std::string KtGet(const std::string& arguments) {
    return ShellQuote(KT_GET_BINARY) + " " + arguments;
}

// Runs kt-get with its document thrown away; the result holds what it
// printed on standard error.
testsupport::CommandResult KtGetQuietly(const std::string& arguments) {
    return RunCommand("{ " + KtGet(arguments) + " >/dev/null; }");
}

struct OutcomeCase {
    const char* name;
    Reply reply;
    int exitCode;
    const char* says;     // part of what kt-get prints on standard error ("" for nothing)
    const char* neverSays;
    friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, ExitStatusAndMessage) {
    const OutcomeCase& c = GetParam();
    ScriptedHttpServer server([&](const std::string&, int) { return c.reply; });
    // Races between the answer and the close show over several runs.
    for (int run = 0; run < 5; ++run) {
        const auto result = KtGetQuietly(ShellQuote(server.Url("/doc")));
        EXPECT_EQ(result.exitCode, c.exitCode) << "run " << run << ": " << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find(c.neverSays), std::string::npos) << result.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Outcome,
    ::testing::Values(
        OutcomeCase{"Unauthorized", Reply{"HTTP/1.0 401 Unauthorized\r\nContent-Length: 6\r\n\r\nlog in"}, 1,
                    "kt-get: the server answered 401 Unauthorized", "code"},
        OutcomeCase{"ProxyAuthenticationRequired",
                    Reply{"HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}, 1,
                    "kt-get: the server answered 407 Proxy Authentication Required", "code"},
        OutcomeCase{"ResetInTheBody",
                    Reply{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npartial", true, true}, 1,
                    "Connection reset by peer (error 10054)", ": OK"},
        OutcomeCase{"ResetAfterTheWholeDocument",
                    Reply{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, true}, 0, "", "kt-get"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KtGetFailure, ARefusedConnectionNamesTheTarget) {
    const int port = testsupport::ClosedLoopbackPort();
    const auto result = RunCommand(KtGet("http://127.0.0.1:" + std::to_string(port) + "/x"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("kt-get: failed to connect to 127.0.0.1 port " + std::to_string(port) +
                                 ": Connection refused (error 10061)"),
              std::string::npos)
        << result.output;
}

TEST(KtGetFailure, AConnectWithoutAnswerEndsAtTheConnectTimeout) {
    testsupport::SilentPort port;
    if (!port.Silent())
        GTEST_SKIP() << "this system answers connections beyond a full backlog";
    const auto start = std::chrono::steady_clock::now();
    const auto result = RunCommand(KtGet("--connect-timeout 1 http://127.0.0.1:" + port.PortText() + "/x"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("kt-get: failed to connect to 127.0.0.1 port " + port.PortText() +
                                 ": timed out after 1 s (error 10060)"),
              std::string::npos)
        << result.output;
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 10.0);  // checked every second; the system alone would wait minutes
}

TEST(KtGetOutput, AClosedPipeEndsWithStatus3) {
    ScriptedHttpServer server([](const std::string&, int) {
        return Reply{"HTTP/1.0 200 OK\r\nContent-Length: 4000000\r\n\r\n" + std::string(4000000, 'p')};
    });
    testsupport::TempDir work;
    const std::string status = work / "status", errors = work / "errors";
    RunCommand("{ " + KtGet(ShellQuote(server.Url("/big"))) + " 2>" + ShellQuote(errors) + "; echo $? >" +
               ShellQuote(status) + "; } | head -c 10 >/dev/null");
    const std::string said = testsupport::ReadFile(errors);
    EXPECT_EQ(testsupport::ReadFile(status), "3\n") << said;
    EXPECT_NE(said.find("kt-get: cannot write to standard output"), std::string::npos) << said;
}

// A server that takes user:secret with whichever of the schemes it offers
// (Digest answers are taken at their word here: the client tests check them).
ScriptedHttpServer::Handler Protected(const std::string& challenges) {
    return [challenges](const std::string& request, int) {
        const std::string value = HeaderValue(request, "Authorization");
        const bool basic = value == "Basic dXNlcjpzZWNyZXQ=" && challenges.find("Basic") != std::string::npos;
        const bool digest = value.rfind("Digest username=\"user\"", 0) == 0;
        if (basic || digest)
            return Reply{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"};
        return Reply{"HTTP/1.0 401 Unauthorized\r\n" + challenges + "Content-Length: 0\r\n\r\n"};
    };
}

const std::string kBasicAndDigest =
    "WWW-Authenticate: Basic realm=\"r\"\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n";

struct AuthCase {
    const char* name;
    std::string challenges;
    std::string arguments;  // before the URL; "@" in the URL's place puts user:secret@ into it
    int exitCode;
    const char* says;
    const char* firstAuthorization;  // start of the first request's Authorization value
};

const AuthCase kAuthCases[] = {
    {"BasicWithTheFirstRequest", kBasicAndDigest, "-u user:secret", 0, "", "Basic dXNlcjpzZWNyZXQ="},
    {"CredentialsInTheUrl", kBasicAndDigest, "@", 0, "", "Basic dXNlcjpzZWNyZXQ="},
    {"DigestOnly", kBasicAndDigest, "--digest -u user:secret", 0, "", ""},
    {"AnyTakesDigest", kBasicAndDigest, "--anyauth -u user:secret", 0, "", ""},
    {"NoCredentials", "WWW-Authenticate: Negotiate\r\n" + kBasicAndDigest, "", 1,
     "401 Unauthorized; it offers Negotiate, Basic, Digest (no credentials given: -u USER:PASSWORD)", ""},
    {"Refused", kBasicAndDigest, "-u user:wrong", 1, "it offers Basic, Digest (the credentials were refused)",
     "Basic"},
    {"SchemeNotOffered", "WWW-Authenticate: Basic realm=\"r\"\r\n", "--ntlm -u user:secret", 1,
     "it offers Basic (not the scheme chosen; --anyauth answers any of Basic, Digest and NTLM)", "NTLM "},
    {"NothingKnown", "WWW-Authenticate: Bearer realm=\"r\"\r\n", "--anyauth -u user:secret", 1,
     "it offers Bearer (kt-get answers Basic, Digest and NTLM only)", ""},
};

class KtGetAuth : public ::testing::TestWithParam<AuthCase> {};

TEST_P(KtGetAuth, AnswersOrSaysWhy) {
    const AuthCase& c = GetParam();
    ScriptedHttpServer server(Protected(c.challenges));
    const std::string url = c.arguments == "@"
                                ? "http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/doc"
                                : server.Url("/doc");
    const auto result = KtGetQuietly((c.arguments == "@" ? "" : c.arguments) + " " + ShellQuote(url));
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("secret"), std::string::npos) << result.output;
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(HeaderValue(server.Requests()[0], "Authorization").rfind(c.firstAuthorization, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, KtGetAuth, ::testing::ValuesIn(kAuthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// NTLM with a server and with a proxy that check the answer: kt-get sends
// NTLMv2 responses, the domain comes from DOMAIN\USER, and the handshake
// keeps to one connection.
TEST(KtGetAuth, NtlmWithAServerAndAProxy) {
    const std::string doc = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const bool proxy : {false, true}) {
        for (const char* scheme : {"--ntlm", "--anyauth"}) {
            ScriptedHttpServer server(httptest::NtlmServer(proxy, "User", "Domain", "Password", doc));
            const std::string credentials = ShellQuote("Domain\\User:Password");
            const std::string target =
                proxy ? "-x 127.0.0.1:" + std::to_string(server.Port()) + " -U " + credentials + " http://origin.test/doc"
                      : "-u " + credentials + " " + ShellQuote(server.Url("/doc"));
            const auto result = RunCommand(KtGet(std::string(scheme) + " " + target));
            EXPECT_EQ(result.exitCode, 0) << scheme << " proxy " << proxy << ": " << result.output;
            EXPECT_EQ(result.output, "ok");
            // --ntlm sends the type 1 at once, --anyauth waits to be asked.
            const bool asked = std::string(scheme) == "--anyauth";
            const auto requests = server.Requests();
            ASSERT_EQ(requests.size(), asked ? 3u : 2u);
            if (!asked) {
                EXPECT_EQ(server.Connections(), 1);
            }
            const std::string type3 = HeaderValue(requests.back(), proxy ? "Proxy-Authorization" : "Authorization");
            EXPECT_GT(Base64ToBytes(type3.substr(5)).value_or("").size(), 64u + 24 + 16 + 28);  // an NTLMv2 response
        }
    }
    ScriptedHttpServer server(httptest::NtlmServer(false, "User", "Domain", "Password", doc));
    const auto refused = KtGetQuietly("--ntlm -u " + ShellQuote("Domain\\User:wrong") + " " + ShellQuote(server.Url("/")));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("it offers NTLM (the credentials were refused)"), std::string::npos) << refused.output;
}

// Credentials given for one host are not sent to another that a
// relocation leads to, and the message says so.
TEST(KtGetAuth, CredentialsStayWithTheirHost) {
    ScriptedHttpServer elsewhere(Protected(kBasicAndDigest));
    ScriptedHttpServer origin([&](const std::string&, int) {
        return Reply{"HTTP/1.0 302 Found\r\nLocation: " + elsewhere.Url("/doc") + "\r\nContent-Length: 0\r\n\r\n"};
    });
    const auto result = KtGetQuietly("--anyauth -u user:secret " + ShellQuote(origin.Url("/start")));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("(the credentials are not sent to another host a relocation leads to)"),
              std::string::npos)
        << result.output;
    for (const auto& request : elsewhere.Requests())
        EXPECT_EQ(HeaderValue(request, "Authorization"), "");
}

TEST(KtGetAuth, TracesHideCredentialsUnlessAsked) {
    ScriptedHttpServer server(Protected(kBasicAndDigest));
    const auto hidden = KtGetQuietly("-v -u user:secret " + ShellQuote(server.Url("/doc")));
    EXPECT_NE(hidden.output.find("> Authorization: Basic [hidden; --trace-auth shows it]"), std::string::npos)
        << hidden.output;
    EXPECT_EQ(hidden.output.find("dXNlcjpzZWNyZXQ="), std::string::npos);
    const auto shown = KtGetQuietly("-v --trace-auth -u user:secret " + ShellQuote(server.Url("/doc")));
    EXPECT_NE(shown.output.find("> Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos) << shown.output;
}

TEST(KtGetAuth, CredentialsMustHaveAColon) {
    for (const char* option : {"-u user", "-U :pw", "--user="})
        EXPECT_EQ(RunCommand(KtGet(std::string(option) + " http://127.0.0.1/")).exitCode, 2) << option;
}

TEST(KtGetCompressed, WritesTheDecodedDocument) {
    if (RunCommand("command -v gzip").exitCode != 0)
        GTEST_SKIP() << "gzip is not installed";
    testsupport::TempDir work;
    std::string doc;
    for (int i = 0; i < 20000; ++i)
        doc += "row " + std::to_string(i) + "\n";
    testsupport::WriteFile(work / "doc", doc);
    RunCommand("gzip -c " + ShellQuote(work / "doc") + " >" + ShellQuote(work / "doc.gz"));
    const std::string gz = testsupport::ReadFile(work / "doc.gz");
    ScriptedHttpServer server([&](const std::string& request, int) {
        const bool offered = HeaderValue(request, "Accept-Encoding") == "gzip, deflate, br, zstd";
        return Reply{offered ? "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                   std::to_string(gz.size()) + "\r\n\r\n" + gz
                             : "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(doc.size()) + "\r\n\r\n" + doc};
    });
    const auto result = RunCommand(KtGet("--compressed -o " + ShellQuote(work / "out") + " " + ShellQuote(server.Url("/doc"))));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(testsupport::ReadFile(work / "out") == doc);
    // A damaged body fails with the decoder's reason and exit status 1.
    ScriptedHttpServer broken([&](const std::string&, int) {
        return Reply{"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size() - 9) +
                     "\r\n\r\n" + gz.substr(0, gz.size() - 9)};
    });
    const auto failed = KtGetQuietly("--compressed " + ShellQuote(broken.Url("/doc")));
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.output.find("kt-get: the gzip body cannot be decoded"), std::string::npos) << failed.output;
    EXPECT_NE(failed.output.find("(error 18)"), std::string::npos) << failed.output;
}

}  // namespace

namespace {

// -o names the file only once the answer is complete: a broken transfer
// leaves the old file and nothing else; a complete one replaces it, with
// the old file's permissions.
TEST(KtGetOutput, TheFileIsReplacedOnlyByACompleteAnswer) {
    testsupport::TempDir work;
    const std::string out = work / "out";
    testsupport::WriteFile(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    ScriptedHttpServer broken([](const std::string&, int) {
        return Reply{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npartial"};
    });
    const auto failed = RunCommand(KtGet("-s -o " + ShellQuote(out) + " " + ShellQuote(broken.Url("/doc"))));
    EXPECT_NE(failed.exitCode, 0) << failed.output;
    EXPECT_EQ(testsupport::ReadFile(out), "old");
    ScriptedHttpServer whole([](const std::string&, int) {
        return Reply{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nnew"};
    });
    const auto fetched = RunCommand(KtGet("-s -o " + ShellQuote(out) + " " + ShellQuote(whole.Url("/doc"))));
    EXPECT_EQ(fetched.exitCode, 0) << fetched.output;
    EXPECT_EQ(testsupport::ReadFile(out), "new");
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(work.str()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "only the output file";
}

}  // namespace
