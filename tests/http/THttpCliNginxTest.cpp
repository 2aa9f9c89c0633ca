// The HTTP client against a real nginx: what an update server really sends
// for HEAD, ranges, conditional requests, the three body framings and
// relocations, and a large download into a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "HttpTestSupport.h"
#include "NginxSite.h"
#include "http/THttpCli.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"

using httptest::HttpEventLog;
using httptest::NginxSite;
using httptest::NginxSiteTest;
using httptest::PumpUntil;

namespace {

// The access log's fields after the connection serial: "GET /x HTTP/1.0 200 6 ...".
std::vector<std::string> Requests(const std::vector<std::string>& log) {
    // Drops each line's connection serial, everything up to and including the first blank. A line
    // without a blank comes back whole, because npos + 1 wraps to 0.
    std::vector<std::string> requests;
    for (const auto& line : log)
        requests.push_back(line.substr(line.find(' ') + 1));
    return requests;
}

// Collects the distinct connection serials, the first field of each line; the set's size is how
// many connections the requests used.
std::set<std::string> Connections(const std::vector<std::string>& log) {
    std::set<std::string> serials;
    for (const auto& line : log)
        serials.insert(line.substr(0, line.find(' ')));
    return serials;
}

// rfind from position 0 can only match at the start.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class THttpCliNginxTest : public NginxSiteTest {
protected:
    // Calls the base SetUp first so that site is ready, then sets version 1.0 and the agent string
    // that the HEAD test finds in the access log.
    void SetUp() override {
        NginxSiteTest::SetUp();
        // The launcher's settings.
        cli.SetRequestVer("1.0");
        cli.Agent = "Mozilla/3.0 (compatible)";
        // Every test's body goes into the in-memory stream unless the test points RcvdStream
        // elsewhere.
        cli.RcvdStream = &received;
    }
    std::string Received() const { return std::string(received.Bytes()); }

    THttpCli cli;
    platform::TMemoryStream received;
};

TEST_F(THttpCliNginxTest, HeadReportsLastModifiedAndReadsNoBody) {
    std::vector<std::string> lastModified;
    // Keeps each header line that contains "Last-Modified:"; the test expects exactly one such
    // line, verbatim.
    cli.OnHeaderData = [&](void*) {
        if (cli.LastResponse().find("Last-Modified:") != std::string::npos)
            lastModified.push_back(cli.LastResponse());
    };
    cli.URL = site->Url("/stamped.txt");
    cli.Head();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(lastModified, std::vector<std::string>{"Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT"});
    // ContentLength comes from the HEAD answer's header, even though no body is read.
    EXPECT_EQ(cli.ContentLength(), static_cast<std::int64_t>(site->stamped.size()));
    EXPECT_EQ(Received(), "");
    const auto log = Requests(site->nginx->WaitForAccessLog(1));
    ASSERT_EQ(log.size(), 1u);
    // The log line shows HEAD, version 1.0, status 200, 0 body bytes, and the agent set in SetUp.
    EXPECT_EQ(log[0], "HEAD /stamped.txt HTTP/1.0 200 0 \"Mozilla/3.0 (compatible)\"");
}

struct FramingCase {
    const char* name;
    const char* requestVer;
    const char* path;
    bool filtered;                // the answer is doc.txt after the substitution
    bool byLength;                // else ContentLength stays -1
    const char* transferEncoding;
    friend void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }
};

class Framing : public THttpCliNginxTest, public ::testing::WithParamInterface<FramingCase> {};

// Checks the status, transfer encoding and ContentLength (-1 when the answer gives no length),
// plus RcvdCount and the bytes themselves.
TEST_P(Framing, DeliversTheWholeDocument) {
    const FramingCase& c = GetParam();
    cli.SetRequestVer(c.requestVer);
    cli.URL = site->Url(c.path);
    cli.Get();
    const std::string& expected = c.filtered ? site->filtered : site->doc;
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.TransferEncoding(), c.transferEncoding);
    EXPECT_EQ(cli.ContentLength(), c.byLength ? static_cast<std::int64_t>(expected.size()) : -1);
    EXPECT_EQ(cli.RcvdCount(), static_cast<std::int64_t>(expected.size()));
    // EXPECT_TRUE on a comparison, unlike EXPECT_EQ, keeps a failure from printing the whole
    // document; only its size is shown.
    EXPECT_TRUE(Received() == expected) << "received " << Received().size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, Framing,
    ::testing::Values(FramingCase{"ByLengthOverHttp10", "1.0", "/doc.txt", false, true, ""},
                      FramingCase{"ByLengthOverHttp11", "1.1", "/doc.txt", false, true, ""},
                      // The substitution drops the length: HTTP/1.1 gets chunks...
                      FramingCase{"Chunked", "1.1", "/filtered/doc.txt", true, false, "chunked"},
                      // ...and HTTP/1.0 a body that runs until the connection closes.
                      FramingCase{"UntilClose", "1.0", "/filtered/doc.txt", true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(THttpCliNginxTest, ARangeGivesPartialContent) {
    // The range bounds are strings. 1000 to 1999 inclusive is 1000 bytes, hence substr(1000,
    // 1000).
    cli.ContentRangeBegin = "1000";
    cli.ContentRangeEnd = "1999";
    cli.URL = site->Url("/doc.txt");
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 206);
    EXPECT_EQ(Received(), site->doc.substr(1000, 1000));
    // Read back from the answer's Content-Range.
    EXPECT_EQ(cli.ContentRangeBegin, "1000");
    EXPECT_EQ(cli.ContentRangeEnd, "1999");
}

TEST_F(THttpCliNginxTest, ModifiedSinceGivesNotModifiedOnlyForTheFilesTime) {
    cli.URL = site->Url("/stamped.txt");
    // A ModifiedSince equal to the file's stamp time gives 304 and no body.
    cli.ModifiedSince = NginxSite::kStampTime;
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 304);
    EXPECT_EQ(Received(), "");

    // nginx answers 304 only for the exact time; any other sends the file.
    cli.ModifiedSince = NginxSite::kStampTime - 3600;
    // The same client is reused: ModifiedSince is overwritten one hour earlier, so nginx sends the
    // whole file.
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(Received(), site->stamped);
}

class Relocation : public THttpCliNginxTest, public ::testing::WithParamInterface<const char*> {};

// /hop1 answers with an absolute target, /dir/hop2 with the relative target.txt.
TEST_P(Relocation, FollowsAbsoluteAndRelativeTargets) {
    // Two hops: /hop1 leads to /dir/hop2, whose relative target.txt resolves under /dir/.
    cli.SetRequestVer(GetParam());
    cli.URL = site->Url("/hop1");
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(Received(), site->target) << "the relocation bodies are cut from the stream";
    // Counts the hops of this request: 2.
    EXPECT_EQ(cli.LocationChangeCurCount(), 2);
    // Location ends as the final URL, port included.
    EXPECT_EQ(cli.Location, site->Url("/dir/target.txt")) << "with the port";
    const auto log = site->nginx->WaitForAccessLog(3);
    const auto requests = Requests(log);
    ASSERT_EQ(requests.size(), 3u);
    const std::string version = std::string(" HTTP/") + GetParam() + " ";
    EXPECT_TRUE(StartsWith(requests[0], "GET /hop1" + version + "302")) << requests[0];
    EXPECT_TRUE(StartsWith(requests[1], "GET /dir/hop2" + version + "302")) << requests[1];
    EXPECT_TRUE(StartsWith(requests[2], "GET /dir/target.txt" + version + "200")) << requests[2];
    // HTTP/1.0 closes after each answer; HTTP/1.1 keeps the connection for every hop.
    EXPECT_EQ(Connections(log).size(), std::string(GetParam()) == "1.0" ? 3u : 1u);
}

// /loop keeps relocating. After five LocationChange events the client stops and ends, without
// error, on the sixth answer, a 302.
TEST_P(Relocation, ALoopEndsWithTheRelocationAnswerPastTheLimit) {
    HttpEventLog events;
    events.Attach(cli);
    cli.SetRequestVer(GetParam());
    cli.URL = site->Url("/loop");
    cli.GetASync();
    ASSERT_TRUE(PumpUntil([&] { return events.done; }));
    EXPECT_EQ(events.errCode, 0);
    EXPECT_EQ(cli.StatusCode(), 302);
    const auto changes = std::count_if(events.events.begin(), events.events.end(),
                                       [](const std::string& e) { return StartsWith(e, "LocationChange("); });
    EXPECT_EQ(changes, 5);
    // That last 302's body stays in the received stream.
    EXPECT_NE(Received().find("302 Found"), std::string::npos) << "the last answer's body stays: " << Received();
    // Six requests reach nginx: the first plus five hops.
    EXPECT_EQ(site->nginx->WaitForAccessLog(6).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Versions, Relocation, ::testing::Values("1.0", "1.1"),
                         [](const auto& info) { return std::string(info.param) == "1.0" ? "Http10" : "Http11"; });

TEST_F(THttpCliNginxTest, ALargeFileArrivesWholeInAFileStream) {
    // 50 * 1024 * 1024 is 52428800 bytes of pseudo-random data, written into the site's root
    // before the download.
    const std::string large = httptest::PseudoRandomBytes(50 * 1024 * 1024, 2024);
    testsupport::WriteFile(site->www / "large.bin", large);
    testsupport::TempDir downloads;
    {
        // The inner block closes the file stream before it is read back. RcvdStream is cleared
        // before the block ends, so the client holds no pointer to the destroyed stream.
        platform::TFileStream file(downloads / "large.bin", platform::TFileMode::fmCreate);
        cli.RcvdStream = &file;
        cli.URL = site->Url("/large.bin");
        cli.Get();
        cli.RcvdStream = nullptr;
    }
    EXPECT_EQ(cli.StatusCode(), 200);
    // RcvdCount must equal the full size, 52428800 bytes.
    EXPECT_EQ(cli.RcvdCount(), static_cast<std::int64_t>(large.size()));
    // EXPECT_TRUE again, so a mismatch does not print 50 MiB.
    EXPECT_TRUE(testsupport::ReadFile(downloads / "large.bin") == large) << "the downloaded file differs";
}

}  // namespace
