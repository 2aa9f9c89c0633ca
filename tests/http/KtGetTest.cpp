// kt-get, the command-line client, against a real nginx: the bytes it
// writes, its header output and its exit status.
#include <gtest/gtest.h>

#include <chrono>

#include "Command.h"
#include "NginxSite.h"

using httptest::NginxSite;
using httptest::NginxSiteTest;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

class KtGetTest : public NginxSiteTest {
protected:
    // Runs kt-get with its standard output in a file; the result's output
    // is what it printed on standard error.
    testsupport::CommandResult Run(const std::string& arguments) {
        return RunCommand("{ " + ShellQuote(KT_GET_BINARY) + " " + arguments + " >" + ShellQuote(stdoutFile) + "; }");
    }
    std::string Stdout() const { return ReadFile(stdoutFile); }

    testsupport::TempDir work;
    std::string stdoutFile = work / "stdout";
};

struct FetchCase {
    const char* name;
    const char* options;
    const char* path;
    std::string NginxSite::*expected;
    bool toFile;  // with -o, else on standard output
    friend void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }
};

class Fetch : public KtGetTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(Fetch, WritesTheDocumentByteForByte) {
    const FetchCase& c = GetParam();
    const std::string out = work / "out";
    const auto result = Run(std::string(c.options) + (c.toFile ? " -o " + ShellQuote(out) : "") + " " +
                            ShellQuote(site->Url(c.path)));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "");
    const std::string written = ReadFile(c.toFile ? out : stdoutFile);
    EXPECT_TRUE(written == (*site).*c.expected) << "wrote " << written.size() << " bytes";
    if (c.toFile) {
        EXPECT_EQ(Stdout(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Fetch,
    ::testing::Values(FetchCase{"ToStandardOutput", "", "/random.bin", &NginxSite::random, false},
                      FetchCase{"ToAFile", "", "/random.bin", &NginxSite::random, true},
                      FetchCase{"Chunked", "--http1.1", "/filtered/doc.txt", &NginxSite::filtered, false},
                      FetchCase{"UntilClose", "", "/filtered/doc.txt", &NginxSite::filtered, true},
                      // Only the final document: the relocation answers' bodies are dropped.
                      FetchCase{"AfterRelocations", "", "/hop1", &NginxSite::target, false},
                      FetchCase{"AfterRelocationsOverHttp11", "--http1.1", "/hop1", &NginxSite::target, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KtGetTest, HeadPrintsTheResponseHeader) {
    const auto result = Run("-I " + ShellQuote(site->Url("/stamped.txt")));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string header = Stdout();
    EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << header;
    EXPECT_NE(header.find("\r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n"), std::string::npos) << header;
    EXPECT_NE(header.find("\r\nContent-Length: 10\r\n"), std::string::npos) << header;
    EXPECT_EQ(header.substr(header.size() - 4), "\r\n\r\n") << "one empty line ends the header";
    EXPECT_EQ(header.find("\r\n\r\n"), header.size() - 4) << "nothing follows the header";
    const auto log = site->nginx->WaitForAccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(" HEAD /stamped.txt HTTP/1.0 200 0 \"kt-get\""), std::string::npos) << log[0];
}

TEST_F(KtGetTest, IncludeWritesEveryAnswersHeaderAndTheFinalBody) {
    const auto result = Run("-i " + ShellQuote(site->Url("/hop1")));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string out = Stdout();
    const auto first = out.find("HTTP/1.1 302 ");
    const auto second = out.find("HTTP/1.1 302 ", first + 1);
    const auto final = out.find("HTTP/1.1 200 OK\r\n", second);
    ASSERT_EQ(first, 0u) << out;
    ASSERT_NE(second, std::string::npos) << out;
    ASSERT_NE(final, std::string::npos) << out;
    EXPECT_NE(out.find("\r\nLocation: target.txt\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("\r\n\r\n", final) + 4), site->target);
}

// A command line with {site} for the nginx address and {refused} for one
// where nothing listens.
// 20 MiB at 2 MiB a second: ten seconds, less the first allowance that
// goes at once (half a second's worth).
TEST_F(KtGetTest, LimitRateKeepsTheDownloadToTheRate) {
    const std::string big = httptest::PseudoRandomBytes(20 * 1024 * 1024, 11);
    testsupport::WriteFile(site->www / "big.bin", big);
    const std::string out = work / "out";
    const auto start = std::chrono::steady_clock::now();
    const auto result = Run("--limit-rate 2M -o " + ShellQuote(out) + " " + ShellQuote(site->Url("/big.bin")));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(ReadFile(out) == big);
    EXPECT_GE(seconds, 9.0);
    EXPECT_LE(seconds, 20.0);  // a loaded machine may be slower, never faster
}

// On a terminal (script gives kt-get one) the meter shows while the
// document goes to a file; -s silences it.
struct MeterCase {
    const char* name;
    const char* options;
    const char* shows;  // "" for nothing at all
    const char* neverShows;
    friend void PrintTo(const MeterCase& c, std::ostream* os) { *os << c.name; }
};

class Meter : public KtGetTest, public ::testing::WithParamInterface<MeterCase> {};

TEST_P(Meter, ShowsOnATerminalOnly) {
    const MeterCase& c = GetParam();
    const std::string out = work / "out";
    const std::string command = ShellQuote(KT_GET_BINARY) + " " + c.options + " -o " + ShellQuote(out) + " " +
                                ShellQuote(site->Url("/random.bin"));
    const auto result = RunCommand("script -qec " + ShellQuote(command) + " /dev/null");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(ReadFile(out) == site->random);
    if (*c.shows)
        EXPECT_NE(result.output.find(c.shows), std::string::npos) << result.output;
    else
        EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.output.find(c.neverShows), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Styles, Meter,
    ::testing::Values(MeterCase{"Numbers", "", "100%  3.00 MiB of 3.00 MiB  ", "#"},
                      MeterCase{"Bar", "-#", "###### 100.0%", "MiB"},
                      MeterCase{"Silent", "-s", "", "%"},
                      MeterCase{"NotWithVerbose", "-v", "* Done: 200 OK", "MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    const char* arguments;
    int exitCode;
    const char* message;  // part of what kt-get prints on standard error
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class Failure : public KtGetTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, EndsWithItsExitStatusAndReason) {
    const FailureCase& c = GetParam();
    std::string arguments = c.arguments;
    arguments = httptest::ReplaceAll(arguments, "{site}", site->Url(""));
    arguments = httptest::ReplaceAll(arguments, "{refused}",
                                     "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()));
    const auto result = Run(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(
        FailureCase{"NotFound", "{site}/missing.txt", 1, "kt-get: the server answered 404 Not Found"},
        FailureCase{"RefusedPort", "{refused}/x", 1, ": Connection refused (error 10061)"},
        FailureCase{"TooManyRelocations", "--max-redirs 2 {site}/loop", 4,
                    "kt-get: stopped after 2 relocations: 302 Moved Temporarily"},
        FailureCase{"OutputNotWritable", "-o /dev/full {site}/random.bin", 3,
                    "kt-get: cannot write to /dev/full: "},
        FailureCase{"NoUrl", "-v", 2, "kt-get: no URL given"},
        FailureCase{"BadRange", "-r 5 {site}/doc.txt", 2, "kt-get: bad range '5'"},
        FailureCase{"UnknownOption", "--fast {site}/doc.txt", 2, "kt-get: unknown option --fast"},
        FailureCase{"BadRate", "--limit-rate 2X {site}/doc.txt", 2, "kt-get: bad rate '2X'"},
        FailureCase{"RateOutOfRange", "--limit-rate 4G {site}/doc.txt", 2, "kt-get: bad rate '4G'"},
        FailureCase{"BadConnectTimeout", "--connect-timeout 0 {site}/doc.txt", 2,
                    "kt-get: bad connect timeout '0'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
