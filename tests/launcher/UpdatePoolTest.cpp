// The request pool against real servers: requests share a few kept-open
// connections, every request ends once from the loop, a server that cannot
// be reached or stays silent costs one bounded wait, and a GET's document
// holds only a 2xx body, continued where a kept download stopped.
#include "launcher/UpdatePool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "NginxServer.h"
#include "Pump.h"
#include "ScriptedHttpServer.h"
#include "SilentPort.h"
#include "TempDir.h"
#include "platform/MemoryStream.h"

using launcher::UpdatePool;
using testsupport::NginxServer;
using testsupport::PumpUntil;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Deterministic bytes that differ by size and seed, so each file's body can be rebuilt for
// comparison; with seed 0, byte 2 is 14.
std::string Bytes(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

struct UpdatePoolTest : ::testing::Test {
    TempDir www;
    std::unique_ptr<NginxServer> nginx;

    // GTEST_SKIP in SetUp skips the test body and leaves nginx null, so no test of this fixture
    // runs without a server.
    void SetUp() override {
        if (!NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed";
        nginx = std::make_unique<NginxServer>(www.str());
    }
    // The connection serials of the requests nginx logged.
    std::set<std::string> Connections(std::size_t requests) const {
        std::set<std::string> serials;
        // Each access log line starts with the connection serial; the set keeps one entry per
        // connection, so its size counts the distinct connections those requests used.
        for (const std::string& line : nginx->WaitForAccessLog(requests))
            serials.insert(line.substr(0, line.find(' ')));
        return serials;
    }
};

TEST_F(UpdatePoolTest, ManyRequestsShareAFewKeptOpenConnections) {
    constexpr int kFiles = 20;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(www / ("f" + std::to_string(i)), Bytes(20000 + i, static_cast<char>(i)));
    // The expectations below tie the first setting, 3, to the connection count: 40 requests may
    // use at most three connections.
    UpdatePool pool({3, 1, 30, ""});
    std::vector<UpdatePool::Result> heads(kFiles), gets(kFiles);
    // The vectors are sized before any Submit and never grow, so the stream pointers and result
    // slots the callbacks write to stay valid.
    std::vector<platform::TMemoryStream> bodies(kFiles);
    int ended = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string url = nginx->Url("/f" + std::to_string(i));
        // Both callbacks count into one shared ended, so 2 * kFiles completions mean that every
        // request of both kinds has finished.
        pool.Submit(UpdatePool::Request::Head(url), [&, i](const UpdatePool::Result& r) { heads[i] = r, ++ended; });
        pool.Submit(UpdatePool::Request::Get(url, &bodies[i]), [&, i](const UpdatePool::Result& r) { gets[i] = r, ++ended; });
    }
    // Submit only queues the request; completions are delivered while the loop is pumped.
    EXPECT_EQ(ended, 0) << "nothing ends inside Submit";
    ASSERT_TRUE(PumpUntil([&] { return ended == 2 * kFiles; }, 30000));
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heads[i].error, 0);
        EXPECT_EQ(heads[i].status, 200);
        // lastModified holds the whole header line, name included; the resume test strips that
        // prefix.
        EXPECT_TRUE(heads[i].lastModified.starts_with("Last-Modified: ")) << heads[i].lastModified;
        EXPECT_EQ(gets[i].status, 200);
        EXPECT_EQ(bodies[i].Bytes(), Bytes(20000 + i, static_cast<char>(i)));
    }
    // Distinct serials from the server's own log are checked alongside the pool's count, so the
    // reuse is confirmed on both sides.
    EXPECT_LE(Connections(2 * kFiles).size(), 3u);
    EXPECT_LE(pool.ConnectionsMade(), 3u);
    // Nothing is left queued once every callback has run.
    EXPECT_EQ(pool.Pending(), 0u);
}

TEST_F(UpdatePoolTest, AnErrorPageNeverReachesTheDocument) {
    platform::TMemoryStream body;
    UpdatePool::Result result;
    bool ended = false;
    UpdatePool pool({6, 1, 30, ""});
    pool.Submit(UpdatePool::Request::Get(nginx->Url("/missing.zip"), &body), [&](const UpdatePool::Result& r) { result = r, ended = true; });
    ASSERT_TRUE(PumpUntil([&] { return ended; }));
    // A 404 body must not be written to the stream, so the stream stays empty.
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(body.Size(), 0);
}

TEST_F(UpdatePoolTest, AKeptDownloadContinuesOnlyWhileTheFileIsTheSame) {
    const std::string whole = Bytes(100000, 'a');
    WriteFile(www / "big.bin", whole);
    UpdatePool pool({6, 1, 30, ""});
    UpdatePool::Result head;
    bool ended = false;
    pool.Submit(UpdatePool::Request::Head(nginx->Url("/big.bin")), [&](const UpdatePool::Result& r) { head = r, ended = true; });
    ASSERT_TRUE(PumpUntil([&] { return ended; }));
    // Drops the header name and keeps only the date, which is sent as ifRange.
    const std::string date = head.lastModified.substr(std::string("Last-Modified: ").size());
    struct Case {
        const char* what;
        std::string ifRange;
        bool resumed;
    } cases[] = {
        {"the same file", date, true},
        {"the file changed meanwhile", "Mon, 01 Jan 2001 00:00:00 GMT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the first 40000 bytes already kept, positioned at the end so
        // further bytes append.
        platform::TMemoryStream body(whole.substr(0, 40000));
        body.Seek(0, platform::TSeekOrigin::soEnd);
        UpdatePool::Request request = UpdatePool::Request::Get(nginx->Url("/big.bin"), &body);
        // Resuming at 40000 means a matching date yields 100000 - 40000 = 60000 new bytes. The
        // changed date makes the server send all 100000, and the pool must then replace the kept
        // part, because the document must equal whole in both cases.
        request.resumeFrom = 40000;
        request.ifRange = c.ifRange;
        UpdatePool::Result result;
        // ended is shared with the HEAD above and with the previous case, so it is reset before
        // each wait.
        ended = false;
        pool.Submit(request, [&](const UpdatePool::Result& r) { result = r, ended = true; });
        ASSERT_TRUE(PumpUntil([&] { return ended; }));
        EXPECT_EQ(result.error, 0) << result.reason;
        EXPECT_EQ(result.resumed, c.resumed);
        EXPECT_EQ(result.bytes, c.resumed ? 60000 : 100000);
        EXPECT_TRUE(body.Bytes() == whole) << "the document is whole either way";
    }
}

TEST_F(UpdatePoolTest, ABodyPastItsLimitIsCutOff) {
    // 2 << 20 is 2 MiB against a 1024-byte limit; the check below allows under 1 MiB in the
    // stream, so reading must stop long before the end.
    WriteFile(www / "huge.ini", Bytes(2 << 20, 'x'));
    platform::TMemoryStream body;
    UpdatePool::Result result;
    bool ended = false;
    UpdatePool pool({6, 1, 30, ""});
    pool.Submit(UpdatePool::Request::Get(nginx->Url("/huge.ini"), &body, 1024), [&](const UpdatePool::Result& r) { result = r, ended = true; });
    ASSERT_TRUE(PumpUntil([&] { return ended; }));
    EXPECT_TRUE(result.tooLarge);
    EXPECT_NE(result.error, 0);
    EXPECT_LT(body.Size(), 1 << 20) << "cut off soon after the limit, not read whole";
}

TEST(UpdatePoolReach, AServerThatCannotBeReachedFailsItsQueueAtOnce) {
    // Port 1 on the loopback address is expected to refuse. With at most two connections, all
    // eight queued requests must fail from the first refusals rather than each making its own
    // attempt.
    UpdatePool pool({2, 1, 30, ""});
    std::vector<UpdatePool::Result> results;
    for (int i = 0; i < 8; ++i)
        pool.Submit(UpdatePool::Request::Head("http://127.0.0.1:1/f" + std::to_string(i)),
                    [&](const UpdatePool::Result& r) { results.push_back(r); });
    ASSERT_TRUE(PumpUntil([&] { return results.size() == 8; }));
    for (const auto& r : results) {
        EXPECT_TRUE(r.hostUnreachable);
        EXPECT_NE(r.reason.find("refused"), std::string::npos) << r.reason;
    }
    EXPECT_LE(pool.ConnectionsMade(), 2u) << "the queue did not try again one by one";
    // Another request to it ends the same way without a new attempt.
    bool ended = false;
    // The host stays marked unreachable, so this request ends without raising ConnectionsMade.
    pool.Submit(UpdatePool::Request::Head("http://127.0.0.1:1/again"), [&](const UpdatePool::Result& r) {
        EXPECT_TRUE(r.hostUnreachable);
        ended = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return ended; }));
    EXPECT_LE(pool.ConnectionsMade(), 2u);
}

// A server that never accepts, and one that accepts and never answers:
// each request is given up after the speed time, the first as a server
// that cannot be reached, the second not.
TEST(UpdatePoolReach, SilenceIsGivenUpAfterTheSpeedTime) {
    testsupport::SilentPort silent;
    testsupport::ScriptedHttpServer mute([](const std::string&, int) {
        testsupport::ScriptedHttpServer::Reply reply;
        reply.silent = true;
        return reply;
    });
    struct Case {
        const char* what;
        std::string url;
        bool unreachable;
        const char* reason;
    } cases[] = {
        {"never accepts", "http://127.0.0.1:" + silent.PortText() + "/f", true, "no connection within 1 seconds"},
        {"never answers", mute.Url("/f"), false, "less than 1 bytes in 1 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The never-accepts case runs only when SilentPort reports Silent().
        if (c.unreachable && !silent.Silent())
            continue;
        // A fresh pool per case shares no state between cases; its third setting is 1 where the
        // other tests use 30, and the expected reasons name one second.
        UpdatePool pool({6, 1, 1, ""});
        UpdatePool::Result result;
        bool ended = false;
        pool.Submit(UpdatePool::Request::Get(c.url), [&](const UpdatePool::Result& r) { result = r, ended = true; });
        // The 10-second pump bound leaves room for the one-second give-up.
        ASSERT_TRUE(PumpUntil([&] { return ended; }, 10000));
        EXPECT_NE(result.error, 0);
        EXPECT_EQ(result.hostUnreachable, c.unreachable);
        EXPECT_EQ(result.reason, c.reason);
    }
}

TEST(UpdatePoolAbort, AbortAllEndsEveryRequestOnceAndFromTheLoop) {
    testsupport::ScriptedHttpServer mute([](const std::string&, int) {
        testsupport::ScriptedHttpServer::Reply reply;
        reply.silent = true;
        return reply;
    });
    // Two connections for five requests: some requests wait in the queue and some sit on the mute
    // server, and AbortAll must end both kinds.
    UpdatePool pool({2, 1, 30, ""});
    std::vector<int> ends(5, 0);
    std::vector<std::string> reasons(5);
    for (int i = 0; i < 5; ++i)
        pool.Submit(UpdatePool::Request::Head(mute.Url("/f" + std::to_string(i))), [&, i](const UpdatePool::Result& r) {
            ++ends[i];
            reasons[i] = r.reason;
        });
    // Lets the pool connect and send before the abort.
    testsupport::PumpFor(200);
    pool.AbortAll("the window was closed");
    // Like Submit, AbortAll only schedules the endings; the callbacks run from the loop.
    EXPECT_EQ(ends, std::vector<int>(5, 0)) << "nothing ends inside AbortAll";
    ASSERT_TRUE(PumpUntil([&] { return pool.Pending() == 0; }));
    // A further pump after Pending reaches zero would reveal a second callback for any request.
    testsupport::PumpFor(100);
    EXPECT_EQ(ends, std::vector<int>(5, 1));
    for (const std::string& reason : reasons)
        EXPECT_EQ(reason, "the window was closed");
}

}  // namespace
