// kt-get against a scripted server: exit status and message for answers and
// failures that a real server does not give on demand.
#include <gtest/gtest.h>

#include <string>

#include "Command.h"
#include "LoopbackPeer.h"
#include "ScriptedHttpServer.h"
#include "TempDir.h"

using testsupport::RunCommand;
using testsupport::ScriptedHttpServer;
using testsupport::ShellQuote;
using Reply = ScriptedHttpServer::Reply;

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

TEST(KtGetCredentials, AreNotSentAndSaySo) {
    ScriptedHttpServer server([](const std::string&, int) {
        return Reply{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    });
    const auto result = KtGetQuietly("http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("warning: the credentials in the URL are not sent"), std::string::npos)
        << result.output;
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].find("Authorization"), std::string::npos);
    const auto help = RunCommand(KtGet("--help"));
    EXPECT_NE(help.output.find("Credentials in the URL (USER:PASSWORD@) are not sent yet"), std::string::npos);
}

}  // namespace
