// The HTTP client against a scripted server: exact request bytes, response
// parsing, framing, failures and relocation.
#include "http/THttpCli.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "HttpTestSupport.h"
#include "ScriptedHttpServer.h"
#include "platform/MemoryStream.h"

using httptest::HttpEventLog;
using httptest::PumpUntil;
using testsupport::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;
using Events = std::vector<std::string>;

namespace {

// The client as the launcher sets it up.
void LauncherSettings(THttpCli& c) {
    // Version 1.0 is why every expected request line in this file ends in HTTP/1.0; the keep-alive
    // test further down switches to 1.1 itself.
    c.SetRequestVer("1.0");
    c.Agent = "Mozilla/3.0 (compatible)";
    c.Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    c.Timeout = 30;
}

Reply Respond(const std::string& bytes) {
    return Reply{bytes};
}

// Each TEST_F gets a fresh client with the launcher settings, its events recorded in log and its
// body written into received.
struct THttpCliTest : ::testing::Test {
    THttpCli cli;
    HttpEventLog log;
    platform::TMemoryStream received;

    void SetUp() override {
        LauncherSettings(cli);
        log.Attach(cli);
        // Bodies accumulate in this stream across separate requests of one test:
        // AKeptAliveConnectionCarriesTheNextRequest expects "a" and then "ab".
        cli.RcvdStream = &received;
    }
    // Runs an asynchronous request to its end.
    void RunAsync(void (THttpCli::*start)(), const std::string& url) {
        cli.URL = url;
        (cli.*start)();
        // The assertion fails if the log never reports the request as done, and it prints the
        // events seen so far to show how far the request got.
        ASSERT_TRUE(PumpUntil([&] { return log.done; })) << testing::PrintToString(log.events);
    }
    std::string Received() const { return std::string(received.Bytes()); }
};

TEST_F(THttpCliTest, TheLaunchersHeadRequestIsFiveLines) {
    ScriptedHttpServer server([](const std::string&, int) {
        return Respond("HTTP/1.1 200 OK\r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\nContent-Length: 5000\r\n\r\n");
    });
    // The test sets no Cookie and no SendStream, so the request must be exactly five lines: the
    // request line, Accept, User-Agent, Host and the empty line.
    RunAsync(&THttpCli::HeadASync, server.Url("/korvane-tessup/apps/update/download.ini"));
    ASSERT_EQ(server.Requests().size(), 1u);
    // Host carries the server's port because the scripted server listens on a port other than 80.
    EXPECT_EQ(server.Requests()[0],
              "HEAD /korvane-tessup/apps/update/download.ini HTTP/1.0\r\n"
              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible)\r\n"
              "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
              "\r\n");
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(log.errCode, 0);
    // The reply announces Content-Length 5000, yet the HEAD still ends and stores nothing.
    EXPECT_EQ(Received(), "") << "a HEAD reads no body";
}

TEST_F(THttpCliTest, AGetRaisesItsEventsInOrder) {
    ScriptedHttpServer server([](const std::string&, int) {
        return Respond("HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello");
    });
    cli.URL = server.Url("/a.txt");
    cli.Get();
    ASSERT_TRUE(PumpUntil([&] { return log.done; }));
    // The full order runs as follows: the connection states, then the request header events, then
    // one HeaderData per response line without its line end, then the body events, with
    // BodyReceived before DocEnd and RequestDone(0) last, after Ready.
    EXPECT_EQ(log.events,
              (Events{"State(NotConnected)", "State(DnsLookup)", "State(DnsLookupDone)", "State(Connected)",
                      "SessionConnected", "State(WaitingHeader)", "RequestHeaderBegin", "RequestHeaderEnd",
                      "HeaderBegin", "HeaderData(HTTP/1.0 200 OK)", "HeaderData(Content-Length: 5)",
                      "HeaderData(Content-Type: text/plain)", "HeaderEnd", "State(WaitingBody)", "DocBegin",
                      "DocData", "State(BodyReceived)", "DocEnd", "SessionClosed", "State(Ready)",
                      "RequestDone(0)"}));
    EXPECT_EQ(Received(), "hello");
    EXPECT_EQ(cli.RcvdCount(), 5);
    // DocName is the last path segment of the URL.
    EXPECT_EQ(cli.DocName(), "a.txt");
}

// One response, what the client must make of it, whatever the splitting.
struct ResponseCase {
    const char* name;
    std::string response;
    int status;
    std::string reason;
    std::string body;
    int errCode;
    // Requests default to 1.0; a case may name another version, which is applied through
    // SetRequestVer before its request.
    std::string requestVer = "1.0";
};

class Responses : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(Responses, AreReadAlikeInAnyPieces) {
    const ResponseCase& c = GetParam();
    std::vector<Events> seen;
    // The same response is served four times, with 0, 1, 2 and 7 passed to the server as its piece
    // size, and each run uses its own client, log and stream.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
        THttpCli cli;
        HttpEventLog log;
        platform::TMemoryStream received;
        LauncherSettings(cli);
        cli.SetRequestVer(c.requestVer);
        log.Attach(cli);
        cli.RcvdStream = &received;
        // The lambda captures c by reference and answers every request with the same bytes.
        ScriptedHttpServer server([&](const std::string&, int) { return Respond(c.response); }, piece);
        cli.URL = server.Url("/x");
        cli.GetASync();
        ASSERT_TRUE(PumpUntil([&] { return log.done; })) << "pieces of " << piece;
        EXPECT_EQ(cli.StatusCode(), c.status) << "pieces of " << piece;
        EXPECT_EQ(cli.ReasonPhrase(), c.reason) << "pieces of " << piece;
        EXPECT_EQ(std::string(received.Bytes()), c.body) << "pieces of " << piece;
        EXPECT_EQ(log.errCode, c.errCode) << "pieces of " << piece;
        seen.push_back(log.events);
    }
    // Every later run's full event list is compared with the first run's, not only the final
    // status and body.
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], seen[0]) << "the events depend on how the bytes were split";
}

// On an error the reason phrase holds the error text, and the status stays as parsed: 200, or 0
// when no status code was read. Bytes stored before the error stay in the stream ("hello" in
// ChunkDataLongerThanItsSize), while a length conflict (16) stores nothing. In
// InterimFieldsDoNotCarryOver the 103's Content-Length 3 is dropped, so the final 200 runs until
// the close, and in ChunkedIsTheLastCoding chunked framing wins over Content-Length 1. The test
// names come from param.name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Responses,
    ::testing::Values(
        ResponseCase{"ByLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "OK", "hello", 0},
        ResponseCase{"NotFound", "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 404, "Not Found", "gone",
                     0},
        ResponseCase{"TwoBlanksBeforeTheCode", "HTTP/1.1  200 OK\r\nContent-Length: 0\r\n\r\n", 200, "OK", "", 0},
        ResponseCase{"NoReasonPhrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 200, "", "ok", 0},
        ResponseCase{"LengthWithBlanks", "HTTP/1.1 200 OK\r\nContent-Length:   3  \r\n\r\nabc", 200, "OK", "abc", 0},
        ResponseCase{"UntilClose", "HTTP/1.0 200 OK\r\n\r\nthe whole rest", 200, "OK", "the whole rest", 0},
        ResponseCase{"NotModifiedHasNoBody", "HTTP/1.0 304 Not Modified\r\n\r\n", 304, "Not Modified", "", 0},
        ResponseCase{"Chunked",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n",
                     200, "OK", "hello, world", 0},
        ResponseCase{"ChunkedWithTrailer",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked \r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n", 200,
                     "OK", "abc", 0},
        ResponseCase{"ChunkedIsTheLastCoding",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 1\r\n\r\n2\r\nzz\r\n0\r\n\r\n",
                     200, "OK", "zz", 0},
        ResponseCase{"NoContentHasNoBodyWhateverItsLength",
                     "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, "No Content", "", 0},
        ResponseCase{"NotModifiedHasNoBodyWhateverItsFraming",
                     "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", 304, "Not Modified", "", 0},
        ResponseCase{"InterimFieldsDoNotCarryOver",
                     "HTTP/1.1 103 Early Hints\r\nContent-Length: 3\r\n\r\nHTTP/1.0 200 OK\r\n\r\nuntil the close",
                     200, "OK", "until the close", 0},
        ResponseCase{"RepeatedEqualLengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
                     200, "OK", "hello", 0},
        ResponseCase{"ConflictingLengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
                     200, "HTTP Content-Length conflicting or out of range", "", 16},
        ResponseCase{"ConflictingLengthList", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!", 200,
                     "HTTP Content-Length conflicting or out of range", "", 16},
        ResponseCase{"LengthTooLarge", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nhello", 200,
                     "HTTP Content-Length conflicting or out of range", "", 16},
        ResponseCase{"ChunkSizeWithHexPrefix",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n", 200,
                     "HTTP chunk size is not a hexadecimal number", "", 12},
        ResponseCase{"ChunkDataLongerThanItsSize",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello, world\r\n0\r\n\r\n", 200,
                     "HTTP chunk data not followed by a line end", "hello", 12},
        ResponseCase{"StatusCodeOfFourDigits", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok", 0,
                     "HTTP no status code (connection closed prematurely)", "ok", 9},
        ResponseCase{"InterimContinue",
                     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "OK", "ok", 0},
        ResponseCase{"NoStatusLine", "HTTP/2 200\r\n\r\n", 0, "HTTP no status code (connection closed prematurely)",
                     "", 9},
        ResponseCase{"CodeIsNoNumber", "HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok", 0,
                     "HTTP no status code (connection closed prematurely)", "ok", 9},
        ResponseCase{"BodyCutShort", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 200,
                     "HTTP body incomplete (connection closed before the end of the document)", "short", 10},
        ResponseCase{"ChunkedCutShort", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", 200,
                     "HTTP body incomplete (connection closed before the end of the document)", "hel", 10},
        ResponseCase{"ChunkSizeMissing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 200,
                     "HTTP chunked body without chunk size", "", 12},
        ResponseCase{"ClosedInTheHeader", "HTTP/1.1 200 OK\r\nContent-Len", 200,
                     "HTTP no status code (connection closed prematurely)", "", 9},
        // The document arrives whole, the first line included; without a
        // status code the request still ends as a failure.
        ResponseCase{"HtmlWithoutStatusLine", "<HTML><body>hi</body>\r\n</HTML>\r\n", 0,
                     "HTTP no status code (connection closed prematurely)", "<HTML><body>hi</body>\n</HTML>\r\n", 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(THttpCliTest, ASilentServerTimesOut) {
    // The reply carries no bytes, so only the client's own timer can end the request.
    ScriptedHttpServer server([](const std::string&, int) { return Reply{"", false, false, true}; });
    // Timeout is counted in seconds here: 1 s is what the 900 ms lower bound below is measured
    // against.
    cli.Timeout = 1;
    cli.URL = server.Url("/");
    const auto start = std::chrono::steady_clock::now();
    try {
        cli.Get();
        FAIL() << "no time-out";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 8);
        EXPECT_STREQ(e.what(), "Request aborted on timeout");
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(5000));  // generous for a loaded machine
}

TEST_F(THttpCliTest, AResetMidBodyFailsWithItsCode) {
    ScriptedHttpServer server([](const std::string&, int) {
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true, true};
    });
    cli.URL = server.Url("/");
    try {
        cli.Get();
        FAIL();
    } catch (const EHttpException& e) {
        // The test accepts either code; 10 is the body-incomplete code that BodyCutShort expects.
        EXPECT_TRUE(e.ErrorCode == 10054 || e.ErrorCode == 10) << e.ErrorCode << " " << e.what();
    }
}

TEST_F(THttpCliTest, AHugeHeaderLineEndsTheRequest) {
    ScriptedHttpServer server([](const std::string&, int) {
        // The single header line is 100000 bytes long, and the request must end with error 11
        // rather than succeed.
        return Respond("HTTP/1.1 200 OK\r\nX-Big: " + std::string(100000, 'b') + "\r\n\r\n");
    });
    RunAsync(&THttpCli::GetASync, server.Url("/"));
    EXPECT_EQ(log.errCode, 11);
}

// Trace of the chain: /start is answered with a 302 to /hop1, /hop1 with one to /hop2, and so on,
// because index is the request's number. /final is never named, so the chain never ends on its
// own.
TEST_F(THttpCliTest, RelocationsAreFollowedUpToTheLimit) {
    ScriptedHttpServer server([](const std::string& request, int index) {
        if (request.rfind("GET /final ", 0) == 0)
            return Respond("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
        return Respond("HTTP/1.1 302 Found\r\nLocation: /hop" + std::to_string(index + 1) +
                       "\r\nContent-Length: 5\r\n\r\nmoved");
    });
    int exceeded = 0;
    // The sixth relocation raises this handler with count 6, and setting allow to false stops the
    // chain there.
    cli.OnLocationChangeExceeded = [&](void*, int count, bool& allow) {
        ++exceeded;
        EXPECT_EQ(count, 6);
        allow = false;
    };
    RunAsync(&THttpCli::GetASync, server.Url("/start"));
    // Refusing the relocation is not an error: the request still ends with RequestDone(0).
    EXPECT_EQ(log.Count("RequestDone(0)"), 1);
    EXPECT_EQ(exceeded, 1);
    int changes = 0;
    for (const auto& e : log.events)
        changes += e.rfind("LocationChange(", 0) == 0;
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(cli.StatusCode(), 302);
    EXPECT_EQ(Received(), "moved") << "each hop's body replaces the last";
    // Six requests in total: /start plus the five followed hops. The last 302 and its body "moved"
    // are the result.
    EXPECT_EQ(server.Requests().size(), 6u);
}

TEST_F(THttpCliTest, ARelativeTargetResolvesAgainstTheDirectory) {
    ScriptedHttpServer server([](const std::string& request, int) {
        if (request.rfind("GET /a/d.html ", 0) == 0)
            return Respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        return Respond("HTTP/1.1 302 Found\r\nLocation: d.html\r\n\r\n");
    });
    // From /a/b.html?x=1 the relative target d.html replaces the last segment and drops the query,
    // giving /a/d.html on the same host and port.
    RunAsync(&THttpCli::GetASync, server.Url("/a/b.html?x=1"));
    EXPECT_EQ(Received(), "ok");
    EXPECT_EQ(cli.Location, server.Url("/a/d.html")) << "the target keeps its port";
}

TEST_F(THttpCliTest, CredentialsAndCookiesStayWithTheirOrigin) {
    ScriptedHttpServer other([](const std::string&, int) { return Respond("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    // other is declared first so that origin's lambda can name other's URL in its Location.
    ScriptedHttpServer origin([&](const std::string&, int) {
        return Respond("HTTP/1.1 302 Found\r\nLocation: " + other.Url("/elsewhere") + "\r\n\r\n");
    });
    cli.Cookie = "session=secret";
    RunAsync(&THttpCli::GetASync, origin.Url("/"));
    ASSERT_EQ(origin.Requests().size(), 1u);
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_NE(origin.Requests()[0].find("Cookie: session=secret\r\n"), std::string::npos);
    // The Cookie set on the client goes only to the first host and port, not to the relocated
    // target.
    EXPECT_EQ(other.Requests()[0].find("Cookie:"), std::string::npos) << other.Requests()[0];
    // Host is rebuilt for the new target's port.
    EXPECT_NE(other.Requests()[0].find("Host: 127.0.0.1:" + std::to_string(other.Port())), std::string::npos);
}

TEST_F(THttpCliTest, TheRequestTargetIsOneWordWithoutFragment) {
    ScriptedHttpServer server([](const std::string&, int) { return Respond("HTTP/1.1 204 No Content\r\n\r\n"); });
    RunAsync(&THttpCli::GetASync, server.Url("/my file.zip#part"));
    // The space is sent as %20 and #part is dropped, so the request target is a single word.
    EXPECT_EQ(server.Requests()[0].substr(0, server.Requests()[0].find("\r\n")), "GET /my%20file.zip HTTP/1.0");
}

TEST_F(THttpCliTest, HeaderPropertiesWithLineBreaksAreRefused) {
    // A CR LF here would start a header line of its own.
    cli.Agent = "evil\r\nX-Injected: 1";
    // The throw comes from GetASync itself, and the URL points at port 1, where nothing is
    // expected to listen.
    cli.URL = "http://127.0.0.1:1/";
    try {
        cli.GetASync();
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 13);
    }
    EXPECT_EQ(cli.State(), httpReady);
}

TEST_F(THttpCliTest, StartErrorsAndImmediateEnds) {
    ScriptedHttpServer server([](const std::string&, int) { return Reply{"", false, false, true}; });
    cli.URL = server.Url("/");
    // The server stays silent, so this request is still running when HeadASync is tried.
    cli.GetASync();
    try {
        cli.HeadASync();
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 1);
        EXPECT_STREQ(e.what(), "HTTP component HttpCli is busy");
    }
    cli.Abort();
    ASSERT_TRUE(PumpUntil([&] { return log.done; }));
    // Aborting a running request ends it with error 3 and this reason phrase.
    EXPECT_EQ(log.errCode, 3);
    EXPECT_EQ(cli.ReasonPhrase(), "Connection aborted on request");

    log.done = false;
    cli.Abort();  // idle: done before Abort returns
    EXPECT_TRUE(log.done);
    EXPECT_EQ(log.errCode, 0);
    EXPECT_EQ(cli.StatusCode(), 200);

    try {
        // Version 2.0 is refused with code 5.
        cli.SetRequestVer("2.0");
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 5);
    }
    // A scheme the client does not implement is refused with 501, and the message names the scheme
    // in quotes.
    cli.URL = "ftp://127.0.0.1:1/";
    try {
        cli.Get();
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 501);
        EXPECT_STREQ(e.what(), "Protocol \"ftp\" not implemented");
    }
}

TEST_F(THttpCliTest, APostSendsItsBodyInBlocks) {
    ScriptedHttpServer server([](const std::string&, int) { return Respond("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    platform::TMemoryStream body(std::string(20000, 'p'));
    cli.SendStream = &body;
    std::vector<int> blocks;
    cli.OnSendData = [&](void*, const void*, int n) { blocks.push_back(n); };
    cli.URL = server.Url("/upload");
    cli.Post();
    // The body goes out in blocks of at most 8192 bytes, each reported through OnSendData: 8192 +
    // 8192 + 3616 = 20000.
    EXPECT_EQ(blocks, (std::vector<int>{8192, 8192, 3616}));
    const std::string request = server.Requests().at(0);
    EXPECT_NE(request.find("Content-Length: 20000\r\n"), std::string::npos);
    // The bytes after the empty line must be exactly the body: the request size, less the offset
    // of CR LF CR LF, less its 4 bytes.
    EXPECT_EQ(request.size() - request.find("\r\n\r\n") - 4, 20000u);
}

// httpoBandwidthControl applies BandwidthLimit to the connection: an upload
// of 2 MB at 1 MB/s (the first half-second allowance goes at once) takes
// about 1.5 s; without the option the limit is not applied.
TEST_F(THttpCliTest, BandwidthControlThrottlesAnUploadOnlyWithTheOption) {
    ScriptedHttpServer server([](const std::string&, int) { return Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    const std::size_t size = 2000000;
    cli.BandwidthLimit = 1000000;
    // With 1000000 bytes per second sampled every 500 ms, the first 500000 bytes go at once and
    // the remaining 1500000 take about 1.5 s.
    cli.BandwidthSampling = 500;
    // One client serves both runs: the limited run sets the option, and the second run clears it
    // again. Each run gets a new body stream.
    for (bool limited : {true, false}) {
        SCOPED_TRACE(limited);
        cli.SetOptions(limited ? cli.Options().Include(httpoBandwidthControl) : cli.Options().Exclude(httpoBandwidthControl));
        platform::TMemoryStream body(std::string(size, 'u'));
        cli.SendStream = &body;
        cli.URL = server.Url("/upload");
        const auto start = std::chrono::steady_clock::now();
        cli.Post();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // back() is this run's request, since the server keeps the requests of both runs.
        const std::string request = server.Requests().back();
        EXPECT_EQ(request.size() - request.find("\r\n\r\n") - 4, size);
        if (limited) {
            // The accepted range is 1.35 s to 4.5 s around the expected 1.5 s.
            EXPECT_GE(seconds, 1.5 * 0.9);
            EXPECT_LE(seconds, 1.5 * 3);  // generous for a loaded machine
        } else {
            // Under 1 s, which is below the throttled run's minimum.
            EXPECT_LT(seconds, 1.0);
        }
    }
}

TEST_F(THttpCliTest, AKeptAliveConnectionCarriesTheNextRequest) {
    ScriptedHttpServer server([](const std::string&, int index) {
        // The first body is chunked and ends with the trailer field T: x. The second request on
        // the same connection only parses if that trailer and the final empty line were consumed.
        return Reply{index == 0 ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nT: x\r\n\r\n"
                                : "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb",
                     false};
    });
    // Version 1.1 is set so that the connection may be kept open between the two Gets.
    cli.SetRequestVer("1.1");
    cli.URL = server.Url("/one");
    cli.Get();
    EXPECT_EQ(Received(), "a");
    cli.URL = server.Url("/two");
    cli.Get();
    // received is not cleared between the Gets, so the second body is appended after the first.
    EXPECT_EQ(Received(), "ab");
    // Both requests travelled over a single connection.
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(cli.StatusCode(), 200);
}

}  // namespace
