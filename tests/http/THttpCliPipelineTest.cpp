// HEAD requests that go ahead on a kept-open connection (pipelining): each
// answer is read by its own request, in order, however the bytes arrive;
// whatever breaks the order (a close, a relocation, another request, bytes
// that are no answer) drops what went ahead, and the dropped requests still
// get their right answers on a connection of their own.
#include "http/THttpCli.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "NginxServer.h"
#include "ScriptedHttpServer.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TlsTestPeer.h"

using httptest::PumpUntil;
using testsupport::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;

namespace {

// The answer a test server gives a HEAD for /fN: its own version line.
std::string HeadAnswer(const std::string& request, const std::string& connection = "") {
    const auto start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    return "HTTP/1.1 200 OK\r\nLast-Modified: " + path + "\r\nContent-Length: 99\r\n" + connection + "\r\n";
}

// Runs HEADs for the paths on one client: the first by itself, the others
// sent ahead as soon as it runs, then each read by its own HeadASync. The
// version line each request read, or "failed: REASON".
struct Pipeline {
    THttpCli cli;
    std::vector<std::string> seen;
    std::string lastModified;
    bool done = false;
    std::size_t sentAhead = 0;

    Pipeline() {
        cli.SetRequestVer("1.1");
        cli.OnHeaderBegin = [this](void*) { lastModified.clear(); };
        cli.OnHeaderData = [this](void*) {
            if (cli.LastResponse().starts_with("Last-Modified: "))
                lastModified = cli.LastResponse().substr(15);
        };
        cli.OnRequestDone = [this](void*, THttpRequest, std::uint16_t error) {
            seen.push_back(error ? "failed: " + cli.ReasonPhrase() : lastModified);
            done = true;
        };
    }
    // Warms the connection up (a kept-open connection carries the next
    // request's header at once), then runs the paths.
    std::vector<std::string> Run(const std::string& base, const std::vector<std::string>& paths) {
        Head(base + "/warm");
        seen.clear();
        done = false;
        cli.URL = base + paths.front();
        cli.HeadASync();
        for (std::size_t i = 1; i < paths.size(); ++i)
            sentAhead += cli.HeadAhead(base + paths[i]) ? 1 : 0;
        for (std::size_t i = 1; i < paths.size(); ++i) {
            EXPECT_TRUE(PumpUntil([&] { return done; }));
            Head(base + paths[i]);
        }
        EXPECT_TRUE(PumpUntil([&] { return done; }));
        return seen;
    }
    void Head(const std::string& url) {
        PumpUntil([&] { return done || cli.State() == httpReady; });
        done = false;
        cli.URL = url;
        cli.HeadASync();
        if (url.ends_with("/warm"))
            PumpUntil([&] { return done; });
    }
};

const std::vector<std::string> kPaths = {"/f0", "/f1", "/f2", "/f3", "/f4"};

TEST(HeadAhead, EachAnswerIsReadByItsOwnRequestOverOneConnection) {
    for (std::size_t piece : {0u, 1u, 7u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        ScriptedHttpServer server([](const std::string& r, int) { return Reply{HeadAnswer(r), false}; }, piece);
        Pipeline p;
        EXPECT_EQ(p.Run(server.Url(""), kPaths), kPaths);
        EXPECT_EQ(p.sentAhead, 4u);
        EXPECT_EQ(server.Connections(), 1);
        EXPECT_EQ(server.Requests().size(), 6u);
    }
}

// A server that closes after an answer takes the rest with it; what went
// ahead is dropped and asked for again, each answer still its own.
TEST(HeadAhead, WhateverBreaksTheOrderDropsWhatWentAheadAndTheAnswersStayRight) {
    struct Case {
        const char* what;
        ScriptedHttpServer::Handler answer;
    } cases[] = {
        {"the server closes after the second answer",
         [](const std::string& r, int index) {
             return Reply{HeadAnswer(r, index == 2 ? "Connection: close\r\n" : ""), index == 2};
         }},
        {"the server closes without answering the third",
         [](const std::string& r, int index) { return index == 3 ? Reply{""} : Reply{HeadAnswer(r), false}; }},
        {"a relocation",
         [](const std::string& r, int) {
             if (r.starts_with("HEAD /f1 "))
                 return Reply{"HTTP/1.1 302 Found\r\nLocation: /f1\r\nContent-Length: 0\r\n\r\n", false};
             return Reply{HeadAnswer(r), false};
         }},
        {"bytes that are no answer",
         [](const std::string& r, int index) {
             return index == 2 ? Reply{"<html>not an answer</html>\r\n\r\n", false} : Reply{HeadAnswer(r), false};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHttpServer server(c.answer);
        Pipeline p;
        const std::vector<std::string> seen = p.Run(server.Url(""), kPaths);
        if (std::string(c.what) == "a relocation") {
            // The hop goes on a connection of its own and keeps coming back:
            // after five hops its last answer counts, which has no version.
            EXPECT_EQ(seen[1], "");
            EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()),
                      std::vector<std::string>(kPaths.begin() + 2, kPaths.end()));
        } else {
            EXPECT_EQ(seen, kPaths);
        }
        // How many went ahead depends on when the server broke off; some did.
        EXPECT_GE(p.sentAhead, 1u);
        EXPECT_GE(server.Connections(), 2) << "the rest went on a connection of its own";
        EXPECT_EQ(p.cli.HeadsAhead(), 0u);
    }
}

// Only a HEAD after a HEAD, to the same server, goes ahead; another request
// in its place drops it.
TEST(HeadAhead, GoesOnlyBehindAHeadToTheSameServerAndAnotherRequestDropsIt) {
    ScriptedHttpServer server([](const std::string& r, int) {
        if (r.starts_with("GET "))
            return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", false};
        return Reply{HeadAnswer(r), false};
    });
    ScriptedHttpServer other([](const std::string& r, int) { return Reply{HeadAnswer(r), false}; });
    Pipeline p;
    p.Head(server.Url("/warm"));
    EXPECT_FALSE(p.cli.HeadAhead(server.Url("/f1"))) << "nothing runs";
    p.done = false;
    p.cli.URL = server.Url("/f0");
    p.cli.HeadASync();
    EXPECT_FALSE(p.cli.HeadAhead(other.Url("/f1"))) << "another server";
    EXPECT_TRUE(p.cli.HeadAhead(server.Url("/f1")));
    ASSERT_TRUE(PumpUntil([&] { return p.done; }));
    p.done = false;
    p.cli.URL = server.Url("/f1");
    p.cli.GetASync();  // not the HEAD that went ahead
    EXPECT_EQ(p.cli.HeadsAhead(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return p.done; }));
    EXPECT_EQ(p.cli.StatusCode(), 200);
    EXPECT_EQ(server.Connections(), 2) << "the GET went on a connection of its own";
}

// Over TLS, answers that reach the socket while no request reads them (the
// next one starts later) are still read: starting a request looks at what
// the connection holds, which takes the records off the socket, and the
// read notification the socket then no longer gives must come all the same.
TEST(HeadAhead, AnswersThatArriveOverTlsBetweenRequestsAreRead) {
    const testsupport::TestPki* pki = testsupport::SharedTestPki();
    if (!pki)
        GTEST_SKIP() << "openssl is not installed";
    testsupport::TlsTestPeer::Options options;
    options.cert = pki->Cert("server");
    options.key = pki->Key("server");
    testsupport::TlsTestPeer server(options, [](SSL* ssl, int) {
        for (int index = 0;; ++index) {
            const std::string request = testsupport::TlsTestPeer::ReadHeader(ssl);
            if (request.empty())
                return;
            if (index >= 2)  // the checks that went ahead: answered one by one, later
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            testsupport::TlsTestPeer::WriteAll(ssl, HeadAnswer(request));
        }
    });
    Pipeline p;
    p.cli.SslCaFile = pki->Ca();
    const std::string base = "https://localhost:" + server.PortText();
    p.Head(base + "/warm");
    p.done = false;
    p.cli.URL = base + "/f0";
    p.cli.HeadASync();
    ASSERT_TRUE(p.cli.HeadAhead(base + "/f1"));
    ASSERT_TRUE(p.cli.HeadAhead(base + "/f2"));
    for (const char* next : {"/f1", "/f2"}) {
        ASSERT_TRUE(PumpUntil([&] { return p.done; }));
        // Not reading meanwhile: the next answers land in the socket.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        p.done = false;
        p.cli.URL = base + next;
        p.cli.HeadASync();
    }
    ASSERT_TRUE(PumpUntil([&] { return p.done; }, 3000)) << "an answer that arrived was never read";
    EXPECT_EQ(p.seen, (std::vector<std::string>{"/warm", "/f0", "/f1", "/f2"}));
}

// Against a real server, many checks over one connection.
TEST(HeadAhead, NginxAnswersTwentyChecksInTurnOnOneConnection) {
    if (!testsupport::NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed";
    testsupport::TempDir www;
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        paths.push_back("/f" + std::to_string(i));
        testsupport::WriteFile(www / ("f" + std::to_string(i)), std::string(static_cast<std::size_t>(i) + 1, 'x'));
    }
    testsupport::NginxServer nginx(www.str(), "add_header X-Path $uri;");
    Pipeline p;
    std::vector<std::string> lengths;
    p.cli.OnHeaderData = [&](void*) {
        if (p.cli.LastResponse().starts_with("Content-Length: "))
            p.lastModified = p.cli.LastResponse().substr(16);
    };
    const std::vector<std::string> seen = p.Run(nginx.Url(""), paths);
    ASSERT_EQ(seen.size(), paths.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], std::to_string(i + 1)) << paths[i];
    const auto log = nginx.WaitForAccessLog(21);
    for (const std::string& line : log)
        EXPECT_EQ(line.substr(0, line.find(' ')), log.front().substr(0, log.front().find(' '))) << line;
}

}  // namespace
