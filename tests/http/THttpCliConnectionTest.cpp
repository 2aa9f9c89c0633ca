// The HTTP client around the edges of a response: what happens on the
// connection after a complete document, ports that cannot be connected to,
// responses that have no body, relocations through a proxy, and the reuse
// of a connection that was kept open.
#include "http/THttpCli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "ScriptedHttpServer.h"
#include "platform/MemoryStream.h"

using httptest::HttpEventLog;
using httptest::PumpUntil;
using testsupport::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;

namespace {

// Bundles a client with its event log and an in-memory receive stream, so each test run starts
// fresh. The log is attached in the constructor, so events from the very first request are
// recorded. RcvdStream points at the member stream, so anything the client writes stays with this
// Client.
struct Client {
    THttpCli cli;
    HttpEventLog log;
    platform::TMemoryStream received;

    // Defaults to request version 1.0. Tests that need chunked or kept-open behaviour pass "1.1".
    // Timeout is 5.
    explicit Client(const std::string& version = "1.0") {
        cli.SetRequestVer(version);
        cli.Timeout = 5;
        log.Attach(cli);
        cli.RcvdStream = &received;
    }
    // Runs an asynchronous request to its end; false when it never ended.
    bool Run(void (THttpCli::*start)(), const std::string& url, int timeoutMs = 5000) {
        // Clears done before starting. Otherwise a flag left true by an earlier Run on the same
        // Client would end the wait at once; ClosedBeforeAnswering calls Run twice on one Client.
        log.done = false;
        cli.URL = url;
        (cli.*start)();
        // PumpUntil drives the event loop until the log sees the request finish or timeoutMs
        // passes, and its result is what Run returns.
        return PumpUntil([&] { return log.done; }, timeoutMs);
    }
    // Returns everything written to the receive stream since construction, not just the last
    // request's: two runs that each get "yes" read back as "yesyes".
    std::string Body() const { return std::string(received.Bytes()); }
};

// What follows a document that was complete changes nothing about it.
struct AfterTheEndCase {
    const char* name;
    std::string version;
    // The whole scripted answer: the complete document followed by whatever the server sends after
    // it.
    Reply reply;
    // What the client must have stored: only the bytes inside the document's own framing.
    std::string body;
    friend void PrintTo(const AfterTheEndCase& c, std::ostream* os) { *os << c.name; }
};

class AfterACompleteDocument : public ::testing::TestWithParam<AfterTheEndCase> {};

// Each case runs five times, each time with a fresh client against the same server. A result that
// depends on how the trailing bytes are timed against the end of the document gets several chances
// to show.
TEST_P(AfterACompleteDocument, TheRequestStaysASuccess) {
    const AfterTheEndCase& c = GetParam();
    // Every request gets the same reply; the handler ignores both the request text and its index.
    ScriptedHttpServer server([&](const std::string&, int) { return c.reply; });
    for (int run = 0; run < 5; ++run) {
        Client client(c.version);
        ASSERT_TRUE(client.Run(&THttpCli::GetASync, server.Url("/doc"))) << "run " << run;
        // The reason phrase goes into the failure message, so a failed run shows what the client
        // reported.
        EXPECT_EQ(client.log.errCode, 0) << "run " << run << ": " << client.cli.ReasonPhrase();
        EXPECT_EQ(client.cli.StatusCode(), 200);
        EXPECT_EQ(client.Body(), c.body);
    }
}

// LengthThenBytes: Content-Length 5 takes "hello", and " and more\r\nlines" must stay outside the
// body. LengthThenAHugeLine appends 200000 'x' bytes with no line end, and the body must still be
// exactly "hello". In the chunked case, "0\r\n\r\n" ends the document before the reset.
INSTANTIATE_TEST_SUITE_P(
    Cases, AfterACompleteDocument,
    ::testing::Values(
        AfterTheEndCase{"LengthThenReset", "1.0",
                        Reply{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, true}, "hello"},
        AfterTheEndCase{"LastChunkThenReset", "1.1",
                        Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true, true},
                        "hello"},
        AfterTheEndCase{"LengthThenBytes", "1.0",
                        Reply{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello and more\r\nlines"}, "hello"},
        AfterTheEndCase{"LengthThenAHugeLine", "1.1",
                        Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + std::string(200000, 'x')},
                        "hello"}),
    [](const auto& info) { return std::string(info.param.name); });

// A port nothing can connect to ends the request at once, with a reason.
class InvalidPort : public ::testing::TestWithParam<const char*> {};

// The port comes straight from the URL, so no server is started. The request must end within 2000
// ms with code 15.
TEST_P(InvalidPort, InTheUrlFailsAtOnce) {
    Client client;
    ASSERT_TRUE(client.Run(&THttpCli::GetASync, std::string("http://127.0.0.1:") + GetParam() + "/x", 2000))
        << "no OnRequestDone";
    EXPECT_EQ(client.log.errCode, 15);
    // The phrase quotes the port text exactly as written, e.g. Invalid port "99999".
    EXPECT_EQ(client.cli.ReasonPhrase(), std::string("Invalid port \"") + GetParam() + "\"");
}

// The same check when the bad port arrives in a 302 Location: the first request reaches the
// server, and the hop must fail just as the direct URL does.
TEST_P(InvalidPort, InARelocationFailsAtOnce) {
    const std::string port = GetParam();
    // Captures port by reference; port is declared before server, so it is destroyed after the
    // server that uses it.
    ScriptedHttpServer server([&](const std::string&, int) {
        return Reply{"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + port + "/y\r\n\r\n"};
    });
    Client client;
    ASSERT_TRUE(client.Run(&THttpCli::GetASync, server.Url("/x"), 2000)) << "no OnRequestDone";
    EXPECT_EQ(client.log.errCode, 15);
    EXPECT_EQ(client.cli.ReasonPhrase(), "Invalid port \"" + port + "\"");
}

// 99999 is above the 16-bit port range, "abc" is not a number, "-1" is negative, and 0 cannot be
// connected to.
INSTANTIATE_TEST_SUITE_P(Ports, InvalidPort, ::testing::Values("99999", "abc", "-1", "0"),
                         [](const auto& info) {
                             // "-1" holds a character a test name cannot have, so it becomes
                             // Minus1. The others get a P prefix, e.g. P99999 and Pabc.
                             const std::string p = info.param;
                             return p == "-1" ? std::string("Minus1") : "P" + p;
                         });

// A HEAD relocates the same way whatever the version, and reads no body.
class HeadRelocation : public ::testing::TestWithParam<std::string> {};

// The server tells the two requests apart by prefix: "HEAD /b " gets the 200, and anything else
// gets the 302 to /b.
TEST_P(HeadRelocation, IsFollowed) {
    const std::string version = GetParam();
    ScriptedHttpServer server([&](const std::string& request, int) {
        // rfind with start position 0 only tests for a match at the start, so it acts as a
        // starts-with check.
        if (request.rfind("HEAD /b ", 0) == 0)
            return Reply{"HTTP/" + version + " 200 OK\r\nContent-Length: 5\r\n\r\n", version == "1.0"};
        // The 302 also claims 7 body bytes that it never sends, which the HEAD must skip too. The
        // second Reply field is true only for version 1.0.
        return Reply{"HTTP/" + version + " 302 Found\r\nLocation: /b\r\nContent-Length: 7\r\n\r\n", version == "1.0"};
    });
    Client client(version);
    ASSERT_TRUE(client.Run(&THttpCli::HeadASync, server.Url("/a")));
    EXPECT_EQ(client.log.errCode, 0);
    EXPECT_EQ(client.cli.StatusCode(), 200);
    // Exactly two requests: the HEAD to /a and the hop to /b, with nothing retried.
    EXPECT_EQ(server.Requests().size(), 2u);
    // The event carries the Location resolved against the server URL, so the relative /b shows up
    // as the full URL.
    EXPECT_EQ(client.log.Count("LocationChange(" + server.Url("/b") + ")"), 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, HeadRelocation, ::testing::Values("1.0", "1.1"),
                         [](const auto& info) { return info.param == "1.0" ? "Http10" : "Http11"; });

// An abort while the next hop of a relocation is about to start ends the
// request for good: the hop never goes out.
struct AbortedHopCase {
    const char* name;
    std::string version;
    bool insideTheEvent;  // Abort from OnLocationChange, else right after it
    friend void PrintTo(const AbortedHopCase& c, std::ostream* os) { *os << c.name; }
};

class AbortedHop : public ::testing::TestWithParam<AbortedHopCase> {};

// The 302 has Content-Length 0, so the client reaches the hop straight after the header. The abort
// has to take effect before that hop is sent.
TEST_P(AbortedHop, NeverStarts) {
    const AbortedHopCase& c = GetParam();
    ScriptedHttpServer server([&](const std::string&, int) {
        return Reply{"HTTP/" + c.version + " 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n",
                     c.version == "1.0"};
    });
    Client client(c.version);
    bool relocated = false;
    // Sets relocated so the test can wait for the event. In the inside cases, Abort runs from
    // within the event handler itself.
    client.cli.OnLocationChange = [&](void*) {
        relocated = true;
        if (c.insideTheEvent)
            client.cli.Abort();
    };
    client.cli.URL = server.Url("/a");
    client.cli.GetASync();
    // Waits only for the event. In the "right after" case, Abort then runs from the test before
    // the loop is pumped again.
    ASSERT_TRUE(PumpUntil([&] { return relocated; }));
    if (!c.insideTheEvent)
        client.cli.Abort();
    // Pumps 300 ms more, so a hop that went out anyway would reach the server before Requests() is
    // checked.
    httptest::PumpFor(300);
    // RequestDone must be logged exactly once, with code 3, and the client must be back in
    // httpReady.
    EXPECT_EQ(client.log.Count("RequestDone(3)"), 1) << testing::PrintToString(client.log.events);
    EXPECT_EQ(client.cli.State(), httpReady);
    EXPECT_EQ(server.Requests().size(), 1u) << "the hop went out after the abort";
}

// Only HTTP/1.1 has a "right after" case.
INSTANTIATE_TEST_SUITE_P(Cases, AbortedHop,
                         ::testing::Values(AbortedHopCase{"InsideTheEventHttp10", "1.0", true},
                                           AbortedHopCase{"InsideTheEventHttp11", "1.1", true},
                                           AbortedHopCase{"RightAfterTheEventHttp11", "1.1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 200 with a Location and a body framed by the close. The server never closes, so the blocking
// Get must time out after Timeout = 1 and throw with error code 8.
TEST(AbortedHop, ATimeOutInARelocatingAnswerStartsNoHop) {
    ScriptedHttpServer server([](const std::string&, int) {
        // The body runs until the close, which never comes.
        return Reply{"HTTP/1.0 200 OK\r\nLocation: /next\r\n\r\nthe start of a body", false};
    });
    Client client;
    client.cli.Timeout = 1;
    client.cli.URL = server.Url("/a");
    try {
        // Get blocks and reports failure by throwing EHttpException; reaching the FAIL line means
        // it returned normally.
        client.cli.Get();
        FAIL() << "no time-out";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 8);
    }
    // After the throw, the loop is pumped so that a hop queued by the Location would show up as a
    // second request.
    httptest::PumpFor(300);
    EXPECT_EQ(client.cli.State(), httpReady);
    // The synchronous call also reports through OnRequestDone, once, with the same code as the
    // exception.
    EXPECT_EQ(client.log.Count("RequestDone(8)"), 1) << testing::PrintToString(client.log.events);
    EXPECT_EQ(server.Requests().size(), 1u) << "the hop went out after the time-out";
}

// A 103 interim answer carries a Location, and the real 200 follows in the same reply. Only the
// final answer may decide whether to relocate.
TEST(InterimAnswer, ItsLocationIsIgnored) {
    ScriptedHttpServer server([](const std::string&, int) {
        return Reply{"HTTP/1.1 103 Early Hints\r\nLocation: /elsewhere\r\n\r\n"
                     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    });
    Client client("1.1");
    ASSERT_TRUE(client.Run(&THttpCli::GetASync, server.Url("/x")));
    EXPECT_EQ(client.Body(), "ok");
    EXPECT_EQ(server.Requests().size(), 1u) << "relocated on an interim answer";
}

// The scripted server plays an HTTP proxy: it sees the absolute targets.
TEST(ProxyRelocation, EveryHopGoesToTheProxyAndKeepsTheTargetsPort) {
    // Acting as the proxy, the server matches absolute request targets. The relative /b must
    // resolve against origin.example:8080 and keep port 8080, and the last hop must also carry
    // Host: other.example:9090.
    ScriptedHttpServer proxy([](const std::string& request, int) {
        if (request.rfind("GET http://origin.example:8080/a ", 0) == 0)
            return Reply{"HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n"};
        if (request.rfind("GET http://origin.example:8080/b ", 0) == 0)
            return Reply{"HTTP/1.0 302 Found\r\nLocation: http://other.example:9090/c\r\n\r\n"};
        if (request.rfind("GET http://other.example:9090/c ", 0) == 0 &&
            request.find("\r\nHost: other.example:9090\r\n") != std::string::npos)
            return Reply{"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone"};
        // Any unmatched request, e.g. one that lost its port, gets a 400 with an empty body, so
        // the body check for "done" would fail.
        return Reply{"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n"};
    });
    Client client;
    // The proxy's port is given inside Proxy as host:port while ProxyPort keeps its default, so
    // the port written in Proxy is the one that must be used.
    client.cli.Proxy = "127.0.0.1:" + std::to_string(proxy.Port());  // ProxyPort stays "80"
    ASSERT_TRUE(client.Run(&THttpCli::GetASync, "http://origin.example:8080/a"));
    EXPECT_EQ(client.log.errCode, 0) << client.cli.ReasonPhrase();
    EXPECT_EQ(client.Body(), "done") << testing::PrintToString(proxy.Requests());
    // Three requests, all to the proxy: /a, /b and /c.
    EXPECT_EQ(proxy.Requests().size(), 3u);
    EXPECT_EQ(client.log.Count("LocationChange(http://origin.example:8080/b)"), 1);
    EXPECT_EQ(client.log.Count("LocationChange(http://other.example:9090/c)"), 1);
}

// A hop to https through a proxy without a tunnel is refused, never sent to
// the proxy in the clear.
TEST(ProxyRelocation, AHopToHttpsWithoutATunnelIsRefused) {
    // Any request after the first gets the body "leaked". An empty body and a single request show
    // that the https hop never reached the proxy.
    ScriptedHttpServer proxy([](const std::string& request, int) {
        if (request.rfind("GET http://origin.example/a ", 0) == 0)
            return Reply{"HTTP/1.1 302 Found\r\nLocation: https://secure.example/b\r\nContent-Length: 0\r\n\r\n"};
        return Reply{"HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nleaked"};
    });
    Client client;
    client.cli.Proxy = "127.0.0.1";
    client.cli.ProxyPort = std::to_string(proxy.Port());
    // Keeps the proxy connection open, so the https hop must be refused even though a socket to
    // the proxy is still there.
    client.cli.Connection = "Keep-Alive";
    ASSERT_TRUE(client.Run(&THttpCli::GetASync, "http://origin.example/a"));
    // The 501 and its reason come from the client itself, since the proxy only ever answers with a
    // 302 or a 200.
    EXPECT_EQ(client.cli.StatusCode(), 501);
    EXPECT_EQ(client.cli.ReasonPhrase(), "Protocol \"https\" through an HTTP proxy needs ProxyTunnel");
    EXPECT_EQ(client.Body(), "");
    EXPECT_EQ(proxy.Requests().size(), 1u) << testing::PrintToString(proxy.Requests());
}

// Where one hop through a proxy goes: the request line and Host line the
// proxy sees for the Location that the first answer names.
struct ProxyHopCase {
    const char* name;
    // url is the first target, location is what the 302 names, and requestLine and hostLine are
    // what the second request must show.
    std::string url, location, requestLine, hostLine;
    friend void PrintTo(const ProxyHopCase& c, std::ostream* os) { *os << c.name; }
};

class ProxyHop : public ::testing::TestWithParam<ProxyHopCase> {};

TEST_P(ProxyHop, AsksTheProxyForTheResolvedTarget) {
    const ProxyHopCase& c = GetParam();
    // Chooses by request index: index 0 gets the 302 with the case's Location, and every later
    // request gets the 200.
    ScriptedHttpServer proxy([&](const std::string&, int index) {
        if (index == 0)
            return Reply{"HTTP/1.0 302 Found\r\nLocation: " + c.location + "\r\n\r\n"};
        return Reply{"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone"};
    });
    Client client;
    client.cli.Proxy = "127.0.0.1:" + std::to_string(proxy.Port());
    ASSERT_TRUE(client.Run(&THttpCli::GetASync, c.url));
    EXPECT_EQ(client.Body(), "done") << client.cli.ReasonPhrase();
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u) << testing::PrintToString(requests);
    // Compares the whole first line of the second request, up to its first CRLF.
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), c.requestLine);
    // The Host line is searched with a CRLF on both sides, so "Host: origin.example" cannot match
    // inside "Host: origin.example:8080".
    EXPECT_NE(requests[1].find("\r\n" + c.hostLine + "\r\n"), std::string::npos) << requests[1];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyHop,
    ::testing::Values(
        ProxyHopCase{"ARelativePathFromATargetWithoutOne", "http://origin.example:8080", "next",
                     "GET http://origin.example:8080/next HTTP/1.0", "Host: origin.example:8080"},
        // No host: the same one, on the protocol's port.
        ProxyHopCase{"AnAbsoluteLocationWithoutAHost", "http://origin.example:8080/a", "http:///c",
                     "GET http://origin.example/c HTTP/1.0", "Host: origin.example"}),
    [](const auto& info) { return std::string(info.param.name); });

// A relocation to a host name with blanks or control bytes is refused, on
// the kept-open connection too: through a proxy nothing resolves the name
// first, and its Host line (or a tunnel's request) would carry a lone CR
// or the like.
struct InvalidHostCase {
    const char* name;
    // escaped is the host as the reason phrase must quote it: each offending byte becomes %XX in
    // hex, e.g. CR as %0D and a blank as %20.
    std::string host, escaped;
    friend void PrintTo(const InvalidHostCase& c, std::ostream* os) { *os << c.name; }
};

class InvalidHost : public ::testing::TestWithParam<InvalidHostCase> {};

// A 1.1 client goes through the proxy, and the 302 names a bad host. The hop must fail with
// httperror::InvalidHost before any second request reaches the proxy.
TEST_P(InvalidHost, IsRefusedBeforeTheProxyHearsOfIt) {
    const InvalidHostCase& c = GetParam();
    ScriptedHttpServer proxy([&](const std::string&, int) {
        return Reply{"HTTP/1.1 302 Found\r\nLocation: http://" + c.host + "/y\r\nContent-Length: 0\r\n\r\n"};
    });
    Client client("1.1");
    client.cli.Proxy = "127.0.0.1:" + std::to_string(proxy.Port());
    ASSERT_TRUE(client.Run(&THttpCli::GetASync, "http://origin.example/x")) << "no OnRequestDone";
    EXPECT_EQ(client.log.errCode, httperror::InvalidHost);
    EXPECT_EQ(client.cli.ReasonPhrase(), "Invalid host name \"" + c.escaped + "\"");
    EXPECT_EQ(proxy.Requests().size(), 1u) << testing::PrintToString(proxy.Requests());
}

// Covers a CR that would split the Host line, a blank, a control byte and DEL. "\x01" "b" is
// written as two literals because "\x01b" would be read as a single hex escape.
INSTANTIATE_TEST_SUITE_P(Hosts, InvalidHost,
                         ::testing::Values(InvalidHostCase{"ALoneCr", "a\rX-Injected", "a%0DX-Injected"},
                                           InvalidHostCase{"ABlank", "a b", "a%20b"},
                                           InvalidHostCase{"AControlByte", "a\x01" "b", "a%01b"},
                                           InvalidHostCase{"Del", "a\x7F", "a%7F"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Location without a host stays on the host, and the Host line names the
// port the hop goes to.
TEST(Relocation, AnAbsoluteLocationWithoutAHostKeepsTheHostAndNamesItsPort) {
    // The second server is created first, so its port is known when the first server's Location is
    // built.
    ScriptedHttpServer second([](const std::string&, int) {
        return Reply{"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone"};
    });
    const std::string location = "http://:" + std::to_string(second.Port()) + "/c";
    ScriptedHttpServer first([&](const std::string&, int) {
        return Reply{"HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n"};
    });
    Client client;
    ASSERT_TRUE(client.Run(&THttpCli::GetASync, first.Url("/a")));
    EXPECT_EQ(client.Body(), "done") << client.cli.ReasonPhrase();
    const auto requests = second.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\r\nHost: 127.0.0.1:" + std::to_string(second.Port()) + "\r\n"), std::string::npos)
        << requests[0];
}

// A connection kept open after one response carries the next request only
// while it is in step.
TEST(KeptOpenConnection, BytesAfterAHeadResponseAreNeverReadAsTheNextResponse) {
    ScriptedHttpServer server([](const std::string& request, int) {
        if (request.rfind("HEAD ", 0) == 0) {
            // The HEAD answer advertises 5 body bytes and keeps the connection open.
            Reply r{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false};
            r.late = "hello";  // a body that a HEAD answer must not have
            // "hello" is sent 50 ms after the header, so it arrives after the client has finished
            // the HEAD and can still sit on the connection when the GET goes out.
            r.lateDelayMs = 50;
            return r;
        }
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", false};
    });
    Client client("1.1");
    // Timeout 3 bounds both blocking calls if the client ends up waiting on the connection.
    client.cli.Timeout = 3;
    client.cli.URL = server.Url("/x");
    client.cli.Head();
    EXPECT_EQ(client.cli.StatusCode(), 200);
    // The GET must neither throw nor take the stray "hello" as the start of its answer; its body
    // must be its own "body".
    ASSERT_NO_THROW(client.cli.Get());
    EXPECT_EQ(client.cli.StatusCode(), 200);
    EXPECT_EQ(client.Body(), "body");
}

// The server closes a kept-open connection as the next request arrives.
struct ClosedBeforeAnsweringCase {
    const char* name;
    // The asynchronous start method that the second Run calls.
    void (THttpCli::*start)();
    // Whether the dropped request is expected to be sent again on a new connection.
    bool retried;
    friend void PrintTo(const ClosedBeforeAnsweringCase& c, std::ostream* os) { *os << c.name; }
};

class ClosedBeforeAnswering : public ::testing::TestWithParam<ClosedBeforeAnsweringCase> {};

TEST_P(ClosedBeforeAnswering, IsRetriedOnceForIdempotentRequests) {
    const ClosedBeforeAnsweringCase& c = GetParam();
    // Index 1 is the second request, the first attempt of the second Run. Index 0 and any retry
    // get "yes" on a kept-open connection.
    ScriptedHttpServer server([](const std::string&, int index) {
        if (index == 1)
            return Reply{""};  // reads the request, closes without a word
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes", false};
    });
    Client client("1.1");
    // SendStream holds "payload" in every case; only the start method of the second Run differs
    // between cases.
    platform::TMemoryStream body(std::string("payload"));
    client.cli.SendStream = &body;
    ASSERT_TRUE(client.Run(&THttpCli::GetASync, server.Url("/one")));
    // The second request goes out on the connection kept open after the first; the server reads it
    // and then closes.
    ASSERT_TRUE(client.Run(c.start, server.Url("/two")));
    if (c.retried) {
        EXPECT_EQ(client.log.errCode, 0) << client.cli.ReasonPhrase();
        // Both runs write into the same stream: "yes" from /one plus "yes" from the retried /two.
        EXPECT_EQ(client.Body(), "yesyes");
        ASSERT_EQ(server.Requests().size(), 3u);
        // The retry must be byte for byte the request the server dropped.
        EXPECT_EQ(server.Requests()[2], server.Requests()[1]) << "the retry differs from the first attempt";
    } else {
        // POST is not retried: the run ends with code 9, and only two requests reached the server.
        EXPECT_EQ(client.log.errCode, 9);
        EXPECT_EQ(server.Requests().size(), 2u);
    }
    // A retry needs a second connection; without one, the single kept-open connection is the only
    // one used.
    EXPECT_EQ(server.Connections(), c.retried ? 2 : 1);
}

// GET and PUT are expected to be retried, POST is not.
INSTANTIATE_TEST_SUITE_P(Requests, ClosedBeforeAnswering,
                         ::testing::Values(ClosedBeforeAnsweringCase{"Get", &THttpCli::GetASync, true},
                                           ClosedBeforeAnsweringCase{"Put", &THttpCli::PutASync, true},
                                           ClosedBeforeAnsweringCase{"Post", &THttpCli::PostASync, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
