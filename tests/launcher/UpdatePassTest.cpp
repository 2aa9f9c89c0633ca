// The whole update pass against a fake update server: what is fetched, what
// is stored and recorded, what is shown, what starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Command.h"
#include "FakeUpdateServer.h"
#include "LauncherTestSupport.h"
#include "ScriptedHttpServer.h"
#include "TempDir.h"
#include "platform/Timer.h"

using namespace launchertest;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using Lines = std::vector<std::string>;

namespace {

// Runs whole update passes against local HTTP servers and checks what they leave: the requests
// made, the files and Curr_*_Version.ini records in the work folder, the messages and progress
// percents shown, and the programs started. The fixture points XDG_DATA_HOME at a temporary folder
// and the update host variable at a FakeUpdateServer, so the work folder lies inside the temporary
// one. Each test puts a manifest at kManifestPath, puts the files it lists, then calls RunOnce
// with a TestApplication that records what the pass shows and opens. ScriptedHttpServer is used
// where a test needs replies the fake server does not give: errors, redirects, delays, ranges.
const std::string kManifestPath = "/korvane-tessup/apps/update/download.ini";
const std::string kDate1 = "Tue, 15 Nov 1994 12:45:26 GMT";
const std::string kDate2 = "Wed, 16 Nov 1994 08:00:00 GMT";

// data and server are declared before the ScopedEnv members that read their path and host.
struct UpdatePassTest : ::testing::Test {
    TempDir data;
    FakeUpdateServer server;
    ScopedEnv xdg{"XDG_DATA_HOME", data.str()};
    ScopedEnv host{"KORVANE_UPDATE_HOST", server.Host()};
    std::string work = data / "Korvane Tessup";

    // The date is served as the manifest's Last-Modified; giving a new one is what makes a later
    // run fetch the manifest again.
    void Manifest(const std::string& text, const std::string& date = kDate1) {
        server.Put(kManifestPath, {date, text});
    }
    std::vector<Opened> Run(TestApplication& app) { return RunOnce(app); }
    std::string Version(const std::string& file) {
        return ReadFile(work + "/" + file);
    }
};


// A first run with nothing recorded: both files are fetched, then each gets a HEAD, and every
// Last-Modified seen is written to a version file named after the entry's file without its
// extension.
TEST_F(UpdatePassTest, FirstRunFetchesRecordsUnpacksAndStarts) {
    Manifest("[download]\n"
             "crm=" + server.Url("/files/crm.zip") + "\n"
             "doc=" + server.Url("/files/readme.txt") + "\n"
             "[execute]\n"
             "start=crm/start.sh\n");
    server.Put("/files/crm.zip", {kDate1, MakeZip({{"crm/start.sh", "#!/bin/sh\n"}, {"crm/lib/data.bin", "12345"}})});
    server.Put("/files/readme.txt", {kDate2, "read me"});
    TestApplication app;
    int exitStatus = -1;
    const auto opened = RunOnce(app, &exitStatus);

    EXPECT_EQ(exitStatus, 0);
    // The manifest comes first; its files are checked and fetched side by side.
    EXPECT_EQ(ManifestFirst(server.Log()),
              (Lines{"HEAD " + kManifestPath, "GET " + kManifestPath, "GET /files/crm.zip", "GET /files/readme.txt",
                     "HEAD /files/crm.zip", "HEAD /files/readme.txt"}));
    EXPECT_EQ(ReadFile(work + "/crm/lib/data.bin"), "12345");
    EXPECT_EQ(ReadFile(work + "/readme.txt"), "read me");
    EXPECT_TRUE(std::filesystem::exists(work + "/crm.zip")) << "the archive stays beside its contents";
    EXPECT_EQ(Version("Curr_download_Version.ini"), "[version]\nver=Last-Modified: " + kDate1 + "\n");
    EXPECT_EQ(Version("Curr_crm_Version.ini"), "[version]\nver=Last-Modified: " + kDate1 + "\n");
    EXPECT_EQ(Version("Curr_readme_Version.ini"), "[version]\nver=Last-Modified: " + kDate2 + "\n");
    EXPECT_EQ(opened, (std::vector<Opened>{{"crm/start.sh", "", work}}));
    EXPECT_TRUE(app.messages.empty());
    // Two entries step 0%, 47%, 94%, with 100% only at the end; each entry adds the same whole
    // step.
    EXPECT_EQ(app.window.percents, (Lines{"0%", "47%", "94%", "100%"}));
}

// With versions on record an unchanged run sends only HEADs; after b is put with a newer date, b
// alone is fetched again and its new version recorded.
TEST_F(UpdatePassTest, ASecondRunOnlyAsksAndATouchedFileIsFetchedAgain) {
    Manifest("[download]\na=" + server.Url("/a.txt") + "\nb=" + server.Url("/b.txt") + "\n");
    server.Put("/a.txt", {kDate1, "a1"});
    server.Put("/b.txt", {kDate1, "b1"});
    {
        TestApplication app;
        Run(app);
    }
    server.ClearLog();
    {
        TestApplication app;
        Run(app);
    }
    EXPECT_EQ(ManifestFirst(server.NewLog()), (Lines{"HEAD " + kManifestPath, "HEAD /a.txt", "HEAD /b.txt"}));

    server.Put("/b.txt", {kDate2, "b2"});
    server.ClearLog();
    {
        TestApplication app;
        Run(app);
    }
    EXPECT_EQ(ManifestFirst(server.NewLog()),
              (Lines{"HEAD " + kManifestPath, "GET /b.txt", "HEAD /a.txt", "HEAD /b.txt"}));
    EXPECT_EQ(ReadFile(work + "/b.txt"), "b2");
    EXPECT_EQ(Version("Curr_b_Version.ini"), "[version]\nver=Last-Modified: " + kDate2 + "\n");
}

TEST_F(UpdatePassTest, AFileThatIsGoneKeepsItsOldCopyAndVersion) {
    Manifest("[download]\na=" + server.Url("/a.txt") + "\n");
    server.Put("/a.txt", {kDate1, "good copy"});
    {
        TestApplication app;
        Run(app);
    }
    // Without an answer to HEAD the version is unknown; with a version on
    // record the file is fetched, which fails too.
    server.Put("/a.txt", {kDate2, "", 404});
    TestApplication app;
    Run(app);
    // One message names the file, and neither the copy nor the version record changes.
    EXPECT_EQ(app.messages, (Lines{"Unable to download file : a.txt"}));
    EXPECT_EQ(ReadFile(work + "/a.txt"), "good copy");
    EXPECT_EQ(Version("Curr_a_Version.ini"), "[version]\nver=Last-Modified: " + kDate1 + "\n");
}

TEST_F(UpdatePassTest, AGetThatFailsShowsTheMessageOnceAndRecordsNothing) {
    Manifest("[download]\na=" + server.Url("/a.txt") + "\n");
    server.Put("/a.txt", {kDate1, "good copy"});
    {
        TestApplication app;
        Run(app);
    }
    // HEAD says a new version is there, GET fails with an error page.
    testsupport::ScriptedHttpServer broken([&](const std::string& request, int) {
        if (request.rfind("HEAD", 0) == 0)
            return testsupport::ScriptedHttpServer::Reply{"HTTP/1.0 200 OK\r\nLast-Modified: " + kDate2 +
                                                          "\r\nContent-Length: 0\r\n\r\n"};
        return testsupport::ScriptedHttpServer::Reply{"HTTP/1.0 500 Oops\r\nContent-Length: 5\r\n\r\noops!"};
    });
    // The manifest moves a to the broken server and carries a new date, so it is fetched again.
    Manifest("[download]\na=" + broken.Url("/a.txt") + "\n", kDate2);
    TestApplication app;
    Run(app);
    EXPECT_EQ(app.messages, (Lines{"Unable to download file : a.txt"}));
    EXPECT_EQ(ReadFile(work + "/a.txt"), "good copy");
    EXPECT_EQ(Version("Curr_a_Version.ini"), "[version]\nver=Last-Modified: " + kDate1 + "\n");
}

// The version is the line of the file's final answer: a relocation that
// carries one does not lend it to a document that has none.
TEST_F(UpdatePassTest, ARelocationDoesNotLendItsVersionLine) {
    // /moved.txt answers with a redirect that carries a version line; every other path answers 200
    // without one.
    testsupport::ScriptedHttpServer moved([&](const std::string& request, int) {
        if (request.find(" /moved.txt ") != std::string::npos)
            return testsupport::ScriptedHttpServer::Reply{"HTTP/1.0 302 Found\r\nLast-Modified: " + kDate1 +
                                                          "\r\nLocation: /final.txt\r\nContent-Length: 0\r\n\r\n"};
        return testsupport::ScriptedHttpServer::Reply{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    });
    Manifest("[download]\nm=" + moved.Url("/moved.txt") + "\n");
    TestApplication app;
    int exitStatus = -1;
    RunOnce(app, &exitStatus);
    Lines requests;
    for (const auto& r : moved.Requests())
        requests.push_back(r.substr(0, r.find(" HTTP/")));
    // Both requests are HEADs: the redirect is followed, and no GET reaches this server.
    EXPECT_EQ(requests, (Lines{"HEAD /moved.txt", "HEAD /final.txt"}));
    EXPECT_FALSE(std::filesystem::exists(work + "/Curr_moved_Version.ini"));
    EXPECT_EQ(exitStatus, 1) << "a file without a version cannot be checked";
}

// A release lands whole or not at all: one damaged item keeps all of it
// out, the manifest too, and the next start tries the whole release again.
TEST_F(UpdatePassTest, AZipWithABadItemKeepsTheWholeReleaseOutUntilItIsFixed) {
    std::string zip = MakeZip({{"good.txt", "fine"}, {"bad.txt", "CORRUPT-ME-PLEASE"}}, true);
    // The marker text can be found only if the item was stored uncompressed, which is what lets
    // one byte of it be changed in place while the archive stays readable.
    const auto at = zip.find("CORRUPT-ME-PLEASE");
    ASSERT_NE(at, std::string::npos) << "the reference tool compressed a text it should have stored";
    zip[at] = 'X';  // the item's checksum no longer matches
    Manifest("[download]\nz=" + server.Url("/pack.zip") + "\nn=" + server.Url("/notes.txt") + "\n");
    server.Put("/pack.zip", {kDate1, zip});
    server.Put("/notes.txt", {kDate1, "notes"});
    {
        TestApplication app;
        int exitStatus = -1;
        RunOnce(app, &exitStatus);
        EXPECT_EQ(exitStatus, 1);
        EXPECT_EQ(app.messages, (Lines{"Unable to extract file : pack.zip"}));
        EXPECT_NE(app.Output().find("extract pack.zip: bad.txt failed: "), std::string::npos) << app.Output();
    }
    // Neither the intact notes.txt, the good zip item nor the manifest is kept; only the log is.
    EXPECT_EQ(testsupport::ListFolder(work, true), (Lines{"launcher.log"})) << "nothing of the release, nothing staged";
    server.ClearLog();
    // Only the zip is replaced; the manifest keeps its date, yet it is fetched again since it was
    // never recorded.
    server.Put("/pack.zip", {kDate2, MakeZip({{"good.txt", "fine"}, {"bad.txt", "mended"}})});
    TestApplication again;
    int exitStatus = -1;
    RunOnce(again, &exitStatus);
    EXPECT_EQ(exitStatus, 0);
    // The whole release is fetched again, notes.txt too, because nothing of the failed pass was
    // recorded.
    EXPECT_EQ(ManifestFirst(server.NewLog()),
              (Lines{"HEAD " + kManifestPath, "GET " + kManifestPath, "GET /notes.txt", "GET /pack.zip",
                     "HEAD /notes.txt", "HEAD /pack.zip"}));
    EXPECT_EQ(ReadFile(work + "/good.txt"), "fine");
    EXPECT_EQ(ReadFile(work + "/bad.txt"), "mended");
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "notes");
}

// Files come in whatever order their servers answer; what lands is what one
// at a time in manifest order would leave: of two entries with one name,
// the later one's file.
TEST_F(UpdatePassTest, OfTwoEntriesWithOneNameTheLaterOneLandsHoweverTheyCome) {
    // Every GET waits 300 ms before sending "first", so entry a's file arrives after entry b's.
    testsupport::ScriptedHttpServer slow([](const std::string& request, int) {
        if (request.starts_with("GET "))
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string body = request.starts_with("GET ") ? "first" : "";
        return testsupport::ScriptedHttpServer::Reply{"HTTP/1.1 200 OK\r\nLast-Modified: " + kDate1 +
                                                      "\r\nContent-Length: 5\r\n\r\n" + body};
    });
    // Both entries end in same.txt, so they land on the same file name; b, from the fake server,
    // has the newer date and the body "second".
    Manifest("[download]\na=" + slow.Url("/same.txt") + "\nb=" + server.Url("/same.txt") + "\n");
    server.Put("/same.txt", {kDate2, "second"});
    TestApplication app;
    int exitStatus = -1;
    RunOnce(app, &exitStatus);
    EXPECT_EQ(exitStatus, 0) << app.Output();
    // The later entry's body and version win though its file arrived first.
    EXPECT_EQ(ReadFile(work + "/same.txt"), "second");
    EXPECT_EQ(Version("Curr_same_Version.ini"), "[version]\nver=Last-Modified: " + kDate2 + "\n");
}

// Closing the window while a file is on its way starts the programs of the
// release in place at once; what came of the file is kept, and the next
// start asks only for the rest.
TEST_F(UpdatePassTest, ClosingTheWindowMidDownloadKeepsTheOldReleaseAndTheDownloadForLater) {
    Manifest("[download]\nn=" + server.Url("/notes.txt") + "\n[execute]\ns=start.sh\n");
    server.Put("/notes.txt", {kDate1, "old notes"});
    {
        TestApplication app;
        RunOnce(app);
    }
    // Filled with a repeating pattern of period 251, not a power of two, so bytes resumed at the
    // wrong offset would not equal big.
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 251);
    std::vector<std::string> ranges;
    std::mutex rangesMutex;
    // Sends the file in small pieces, slowly, from where a Range asks.
    testsupport::ScriptedHttpServer slow(
        [&](const std::string& request, int) {
            const std::string header = "HTTP/1.1 200 OK\r\nLast-Modified: " + kDate2 + "\r\n";
            if (request.starts_with("HEAD "))
                return testsupport::ScriptedHttpServer::Reply{header + "Content-Length: 1048576\r\n\r\n", false};
            std::size_t from = 0;
            // at + 15 skips the 15 characters of CR LF and "Range: bytes=" to reach the first
            // number; stoul stops at the dash.
            if (const auto at = request.find("\r\nRange: bytes="); at != std::string::npos) {
                from = std::stoul(request.substr(at + 15));
                std::lock_guard lock(rangesMutex);
                // at + 2 skips the CR LF, so the whole Range header line up to its CR is recorded.
                ranges.push_back(request.substr(at + 2, request.find('\r', at + 2) - at - 2));
            }
            // A resumed request gets a 206 whose Content-Range runs from the asked offset to the
            // last byte; from 4096 it reads bytes 4096-1048575/1048576.
            const std::string partial = from > 0 ? "HTTP/1.1 206 Partial Content\r\nLast-Modified: " + kDate2 +
                                                       "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                                       std::to_string(big.size() - 1) + "/" +
                                                       std::to_string(big.size()) + "\r\n"
                                                 : header;
            return testsupport::ScriptedHttpServer::Reply{
                partial + "Content-Length: " + std::to_string(big.size() - from) + "\r\n\r\n" + big.substr(from)};
        },
        512);
    Manifest("[download]\nn=" + server.Url("/notes.txt") + "\nbig=" + slow.Url("/big.bin") +
                 "\n[execute]\ns=start.sh\n",
             kDate2);
    // The folder as the old release left it, compared once the window is closed.
    const auto before = testsupport::ListFolder(work);
    {
        TestApplication app;
        platform::ProgressWindow* window = nullptr;
        // onShow hands over the progress window so the timer can close it.
        app.onShow = [&](platform::ProgressWindow& w) { window = &w; };
        platform::Timer close(app);
        close.SetInterval(150);
        // Disabling first makes the timer fire once, 150 ms in, while the slow download is still
        // sending.
        close.OnTimer = [&] {
            close.SetEnabled(false);
            window->OnClose();
        };
        close.SetEnabled(true);
        int exitStatus = -1;
        const auto opened = RunOnce(app, &exitStatus);
        // The old release's program is still started, with exit status 1 for the update left
        // unfinished.
        EXPECT_EQ(opened, (std::vector<Opened>{{"start.sh", "", work}}));
        EXPECT_EQ(exitStatus, 1) << app.Output();
    }
    EXPECT_EQ(testsupport::ListFolder(work), before) << "the release in place, nothing of the new one";
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "old notes");
    EXPECT_TRUE(std::filesystem::exists(work + "/.kt-partial")) << "what came is kept";
    TestApplication again;
    int exitStatus = -1;
    RunOnce(again, &exitStatus);
    EXPECT_EQ(exitStatus, 0) << again.Output();
    EXPECT_TRUE(ReadFile(work + "/big.bin") == big);
    std::lock_guard lock(rangesMutex);
    // Exactly one ranged request, and not from byte 0, shows the second start resumed from the
    // kept partial data.
    ASSERT_EQ(ranges.size(), 1u) << "the second start asked for the rest";
    EXPECT_NE(ranges[0], "Range: bytes=0-");
}

TEST_F(UpdatePassTest, ThreeEntriesShowTheirSteps) {
    // None of the three paths is put on the server; only the progress steps are checked.
    Manifest("[download]\na=" + server.Url("/a") + "\nb=" + server.Url("/b") + "\nc=" + server.Url("/c") + "\n");
    TestApplication app;
    Run(app);
    // Three entries step by 31% each to 93%; 100% comes only at the end.
    EXPECT_EQ(app.window.percents, (Lines{"0%", "31%", "62%", "93%", "100%"}));
}

TEST_F(UpdatePassTest, NinetySixEntriesStayAtZeroUntilTheEnd) {
    std::string manifest = "[download]\n";
    for (int i = 0; i < 96; ++i)
        manifest.append("e").append(std::to_string(i)).append("=http://127.0.0.1:1/x").append(std::to_string(i)) += '\n';
    Manifest(manifest);
    TestApplication app;
    Run(app);
    // With 96 entries each whole step is 0%, so every percent before the last reads 0%.
    for (std::size_t i = 0; i + 1 < app.window.percents.size(); ++i)
        EXPECT_EQ(app.window.percents[i], "0%");
    EXPECT_EQ(app.window.percents.back(), "100%");
}

// The %20 in the URL is decoded to a blank in both the stored file and its version file's name.
// Both zips have the same content; inside.txt comes from the one ending in lower-case .zip, while
// pkg.ZIP is stored without being unpacked.
TEST_F(UpdatePassTest, NamesAreDecodedAndOnlyLowerCaseZipIsUnpacked) {
    const std::string zip = MakeZip({{"inside.txt", "x"}});
    Manifest("[download]\nt=" + server.Url("/my%20tool.zip") + "\np=" + server.Url("/pkg.ZIP") + "\n");
    server.Put("/my%20tool.zip", {kDate1, zip});
    server.Put("/pkg.ZIP", {kDate1, zip});
    TestApplication app;
    Run(app);
    EXPECT_TRUE(std::filesystem::exists(work + "/my tool.zip"));
    EXPECT_TRUE(std::filesystem::exists(work + "/Curr_my tool_Version.ini"));
    EXPECT_TRUE(std::filesystem::exists(work + "/pkg.ZIP"));
    EXPECT_TRUE(std::filesystem::exists(work + "/inside.txt"));
    EXPECT_EQ(app.messages, Lines{});
}

TEST_F(UpdatePassTest, ANameThatWouldLeaveTheWorkFolderIsRefused) {
    // The %2F decodes to a slash, which makes the name ../escaped.txt.
    Manifest("[download]\nx=" + server.Url("/..%2Fescaped.txt") + "\n");
    server.Put("/..%2Fescaped.txt", {kDate1, "outside"});
    TestApplication app;
    Run(app);
    // The file would land in data, the parent of the work folder; it must not exist, and the
    // message names the decoded path.
    EXPECT_FALSE(std::filesystem::exists(data / "escaped.txt"));
    EXPECT_EQ(app.messages, (Lines{"Unable to download file : ../escaped.txt"}));
}

TEST_F(UpdatePassTest, AServerThatIsDownStillLaunchesTheLocalPrograms) {
    std::filesystem::create_directories(work);
    // A manifest already on disk lists one file and one program; it is what the pass falls back
    // on.
    testsupport::WriteFile(work + "/download.ini", "[download]\na=http://127.0.0.1:1/a\n[execute]\ns=start.sh\n");
    // Overrides the fixture's host so the manifest server is refused as well.
    ScopedEnv down("KORVANE_UPDATE_HOST", "127.0.0.1:1");
    TestApplication app;
    int exitStatus = -1;
    const auto opened = RunOnce(app, &exitStatus);
    EXPECT_EQ(opened, (std::vector<Opened>{{"start.sh", "", work}}));
    // One message for the unreachable server, none for the entry.
    EXPECT_EQ(app.messages, (Lines{"The update server http://127.0.0.1:1 cannot be reached: Connection refused (#10061)"}))
        << "one message for the server, none per file";
    EXPECT_EQ(exitStatus, 1) << "nothing could be checked";
    // Progress still ends at 100% though nothing was fetched.
    EXPECT_EQ(app.window.percents.back(), "100%");
}

}  // namespace
