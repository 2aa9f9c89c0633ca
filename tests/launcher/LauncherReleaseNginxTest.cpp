// A release against a real nginx as a call centre runs it: many files over
// a few connections, servers that fail in the middle, stall, trickle, are
// down or answer with a portal page, mirrors, downloads cut off and
// continued, and files a release drops. Whatever happens, the work folder
// holds the old release or the new one, and the programs start.
#include <gtest/gtest.h>

#include <set>

#include "NginxLauncherFixture.h"
#include "ScriptedHttpServer.h"

using namespace launchertest;

namespace {

struct LauncherReleaseTest : NginxLauncherFixture {
    // The distinct connections and the requests of the lines.
    static std::pair<std::size_t, std::size_t> ConnectionsAndRequests(const Lines& lines) {
        std::set<std::string> connections;
        for (const std::string& line : lines)
            connections.insert(line.substr(0, line.find(' ')));
        return {connections.size(), lines.size()};
    }
    // A release of count small text files besides the zip and notes.
    void ManyFiles(int count) {
        std::string manifest = "[download]\ncrm=" + nginx->Url("/files/crm.zip") + "\n";
        for (int i = 0; i < count; ++i) {
            const std::string name = "files/f" + std::to_string(i) + ".txt";
            Put(name, std::string(20000, static_cast<char>('a' + i % 26)) + std::to_string(i));
            manifest += "f" + std::to_string(i) + "=" + nginx->Url("/" + name) + "\n";
        }
        Manifest(manifest + "[execute]\ncrm=crm/start.sh\n");
    }
};

// The checks and downloads go out side by side over at most six kept-open
// connections, and land as they would one at a time.
TEST_F(LauncherReleaseTest, FiftyFilesGoOverSixConnectionsAndLandAsOneAtATime) {
    ManyFiles(50);
    RunLauncher();
    const auto [connections, requests] = ConnectionsAndRequests(NewLogLines());
    EXPECT_EQ(requests, 2u + 2 * 51) << "a HEAD and a GET per file, and the manifest's";
    EXPECT_LE(connections, 6u);
    const auto together = Snapshot();
    EXPECT_EQ(together.at("f49.txt"), std::string(20000, 'a' + 49 % 26) + "49");
    ASSERT_TRUE(Started());

    RunLauncher();
    const auto [unchangedConnections, unchangedRequests] = ConnectionsAndRequests(NewLogLines());
    EXPECT_EQ(unchangedRequests, 52u) << "a HEAD per file, and the manifest's";
    EXPECT_LE(unchangedConnections, 6u);

    std::filesystem::remove_all(work);
    ScopedEnv one("KORVANE_CONNECTIONS", "1");
    RunLauncher();
    const auto [oneConnection, oneRequests] = ConnectionsAndRequests(NewLogLines());
    EXPECT_EQ(oneConnection, 1u);
    EXPECT_EQ(oneRequests, 2u + 2 * 51);
    EXPECT_EQ(Snapshot(), together);
}

// The manifest cannot be had although its files could: nothing of the
// release is asked for, nothing is touched.
TEST_F(LauncherReleaseTest, AFailingManifestTouchesNothingThoughItsFilesWouldCome) {
    RunLauncher();
    const auto before = Snapshot();
    NewRequests();
    Change("files/notes.txt", "second notes\n");
    Change(kManifest.substr(1), ReadFile(www / kManifest.substr(1)) + "; changed\n");
    Put("manifest.500", "");
    const CommandResult result = Run();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(Count(result.output, "Application Launcher: Unable to download file : download.ini\n"), 1u)
        << result.output;
    EXPECT_EQ(NewRequestsSorted(),
              (Lines{"HEAD " + kManifest, "GET " + kManifest, "HEAD /files/crm.zip", "HEAD /files/notes.txt"}))
        << "the files are not fetched";
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(Started());
}

// A captive portal answers everything with 200 and its page, without a
// Last-Modified line: the manifest is fetched once and refused, and no file
// is fetched, let alone written over (the files the manifest in place
// names are only asked for their versions, beside the manifest).
TEST_F(LauncherReleaseTest, ACaptivePortalTouchesNothing) {
    RunLauncher();
    const auto before = Snapshot();
    std::filesystem::remove(work + "/started.txt");
    testsupport::ScriptedHttpServer portal([](const std::string& request, int) {
        const std::string page = "<html><body>Please accept the terms of use</body></html>\n";
        return testsupport::ScriptedHttpServer::Reply{
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
            "\r\n\r\n" + (request.starts_with("HEAD ") ? "" : page)};
    });
    ScopedEnv portalHost("KORVANE_UPDATE_HOST", "127.0.0.1:" + std::to_string(portal.Port()));
    const CommandResult result = Run();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(Count(result.output, "Application Launcher: Unable to download file : download.ini\n"), 1u)
        << result.output;
    Lines fetched;
    for (const std::string& request : portal.Requests())
        if (request.starts_with("GET "))
            fetched.push_back(request.substr(0, request.find(' ', 4)));
    EXPECT_EQ(fetched, (Lines{"GET " + kManifest}));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(Started());
}

// A server that accepts and then says nothing costs the speed time per
// request, not the two minutes of a HEAD and the half minute of a GET per
// file; one that trickles a byte now and then is stopped by the deadline.
// Either way the previous release starts.
TEST_F(LauncherReleaseTest, StallingAndTricklingServersEndWithinTheirLimits) {
    RunLauncher();
    const auto before = Snapshot();
    testsupport::ScriptedHttpServer stall([](const std::string&, int) {
        testsupport::ScriptedHttpServer::Reply reply;
        reply.silent = true;
        return reply;
    });
    struct Case {
        const char* what;
        std::function<void()> serve;
        Lines env;
        std::string message;
    } cases[] = {
        {"a server that stalls", [] {},
         {"KORVANE_UPDATE_HOST=127.0.0.1:" + std::to_string(stall.Port()), "KORVANE_SPEED_TIME=2"},
         "Application Launcher: Unable to download file : download.ini\n"},
        {"a server that trickles",
         [&] {
             Put("files/trickle.txt", std::string(90, 't'));
             Change(kManifest.substr(1), "[download]\ntrickle=" + nginx->Url("/files/trickle.txt") +
                                             "\n[execute]\ncrm=crm/start.sh\n");
         },
         {"KORVANE_UPDATE_DEADLINE=3"}, "Application Launcher: The update did not finish within 3 seconds\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(work + "/started.txt");
        c.serve();
        std::string env = "env ";
        for (const std::string& setting : c.env)
            env += setting + " ";
        const CommandResult result = Run("", env);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(Count(result.output, c.message), 1u) << result.output;
        EXPECT_EQ(Count(result.output, "Application Launcher: "), 1u) << result.output;
        EXPECT_EQ(Snapshot(), before);
        EXPECT_TRUE(Started());
    }
}

// Update hosts are mirrors tried in order: the manifest comes from the
// first that answers, and so do the files the manifest names on the first.
TEST_F(LauncherReleaseTest, AMirrorTakesOverFromAnUpdateHostThatCannotBeReached) {
    const std::string down = "127.0.0.1:1";
    Manifest("[download]\nnotes=http://" + down + "/files/notes.txt\n[execute]\ncrm=crm/start.sh\n");
    ScopedEnv hosts("KORVANE_UPDATE_HOST", down + ", 127.0.0.1:" + std::to_string(nginx->Port()));
    const std::string output = RunLauncher();
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "first notes\n");
    EXPECT_NE(output.find("the update server http://" + down + " cannot be reached: Connection refused (#10061); trying http://127.0.0.1:" +
                          std::to_string(nginx->Port())),
              std::string::npos)
        << output;
    EXPECT_EQ(NewRequestsSorted(), (Lines{"HEAD " + kManifest, "GET " + kManifest, "GET /files/notes.txt",
                                          "HEAD /files/notes.txt"}));
}

// A download cut off by the deadline is kept; the next start asks only for
// the rest, and the file lands whole.
TEST_F(LauncherReleaseTest, ADownloadCutOffContinuesWhereItStopped) {
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 + i / 4093);
    Put("files/slow.bin", big);
    Manifest("[download]\nslow=" + nginx->Url("/files/slow.bin") + "\n");
    const CommandResult cut = Run("", "env KORVANE_UPDATE_DEADLINE=1 ");
    EXPECT_EQ(cut.exitCode, 1) << cut.output;
    EXPECT_FALSE(std::filesystem::exists(work + "/slow.bin"));
    NewLogLines();
    RunLauncher();
    EXPECT_TRUE(ReadFile(work + "/slow.bin") == big);
    bool continued = false;
    for (const std::string& line : NewLogLines()) {
        if (line.find("GET /files/slow.bin") == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.find(" HTTP/1.1 ") + 10));
        int status = 0;
        long bytes = 0;
        fields >> status >> bytes;
        continued = status == 206 && bytes > 0 && bytes < static_cast<long>(big.size());
    }
    EXPECT_TRUE(continued) << "the second start asked for the rest only";
    EXPECT_FALSE(std::filesystem::exists(work + "/.kt-partial")) << "nothing kept once the release is in";
}

// With prune, what the previous release installed and this one no longer
// has goes, the items an archive dropped too; never a file of the user's.
TEST_F(LauncherReleaseTest, PruneRemovesWhatTheReleaseDroppedAndNothingElse) {
    Put("src/crm/lib/old.jar", "old");
    Zip("crm.zip", "crm");
    RunLauncher();
    ASSERT_TRUE(std::filesystem::exists(work + "/crm/lib/old.jar"));
    WriteFile(work + "/crm/lib/mine.txt", "the user's own");
    WriteFile(work + "/mine.txt", "the user's own");
    std::filesystem::remove(www / "src/crm/lib/old.jar");
    std::filesystem::remove(www / "files/crm.zip");
    Zip("crm.zip", "crm");
    std::filesystem::last_write_time(www / "files/crm.zip",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    Change(kManifest.substr(1), "[download]\ncrm=" + nginx->Url("/files/crm.zip") +
                                    "\n[execute]\ncrm=crm/start.sh\n[manifest]\nprune=yes\n");
    const std::string output = RunLauncher();
    EXPECT_FALSE(std::filesystem::exists(work + "/notes.txt"));
    EXPECT_FALSE(std::filesystem::exists(work + "/Curr_notes_Version.ini"));
    EXPECT_FALSE(std::filesystem::exists(work + "/crm/lib/old.jar"));
    EXPECT_EQ(ReadFile(work + "/crm/lib/mine.txt"), "the user's own");
    EXPECT_EQ(ReadFile(work + "/mine.txt"), "the user's own");
    EXPECT_TRUE(std::filesystem::exists(work + "/crm/start.sh"));
    EXPECT_NE(output.find("removed notes.txt: the release no longer has it"), std::string::npos) << output;
}

}  // namespace
