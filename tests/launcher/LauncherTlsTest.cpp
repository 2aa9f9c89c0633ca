// The real launcher program against nginx over https, with a private CA
// made at test time: the update pass as over http, and a certificate that
// cannot be trusted is a failed download that replaces nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <memory>

#include "LauncherTestSupport.h"
#include "NginxServer.h"
#include "TempDir.h"
#include "TestPki.h"

using launchertest::Count;
using testsupport::CommandResult;
using testsupport::NginxServer;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ScopedEnv;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::TestPki;
using testsupport::WriteFile;
using Lines = std::vector<std::string>;

namespace {

// Written with a leading slash so that it compares with logged paths; substr(1) gives the path
// under the web root.
const std::string kManifest = "/korvane-tessup/apps/update/download.ini";

struct LauncherTlsTest : ::testing::Test {
    // Null when a test CA cannot be made, in which case SetUp skips the test.
    const TestPki* pki = testsupport::SharedTestPki();
    TempDir www, data, runtime;
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<ScopedEnv> host, caFile;
    ScopedEnv xdgData{"XDG_DATA_HOME", data.str()};
    ScopedEnv xdgRuntime{"XDG_RUNTIME_DIR", runtime.str()};
    std::string work = data / "Korvane Tessup";
    std::size_t logSeen = 0;

    void SetUp() override {
        if (!NginxServer::Installed() || !pki)
            GTEST_SKIP() << "nginx or openssl is not installed";
        // Serves the web root over TLS with the server certificate that the private CA issued.
        nginx = std::make_unique<NginxServer>(www.str(), pki->NginxConfig("server"), "ssl");
        host = std::make_unique<ScopedEnv>("KORVANE_UPDATE_HOST", "https://localhost:" + std::to_string(nginx->Port()));
        // Lets the launcher trust the private CA; the untrusted-server test resets this, which
        // unsets the variable again.
        caFile = std::make_unique<ScopedEnv>("KORVANE_CA_FILE", pki->Ca());
        Put("files/notes.txt", "first notes\n");
        Put(kManifest.substr(1), "[download]\nnotes=https://localhost:" + std::to_string(nginx->Port()) +
                                     "/files/notes.txt\n");
    }
    void Put(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(www / path).parent_path());
        WriteFile(www / path, bytes);
    }
    CommandResult Run() {
        return RunCommand("timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY " + ShellQuote(KT_LAUNCHER_BINARY));
    }
    Lines NewRequests() { return launchertest::RequestsSince(*nginx, logSeen); }
};

TEST_F(LauncherTlsTest, UpdatesOverHttpsThenOnlyAsks) {
    CommandResult result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // File requests go out in no fixed order, so the first run's requests are sorted; the second
    // run's two HEADs come in a fixed order and are compared as logged.
    EXPECT_EQ(launchertest::ManifestFirst(NewRequests()),
              (Lines{"HEAD " + kManifest, "GET " + kManifest, "GET /files/notes.txt", "HEAD /files/notes.txt"}));
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "first notes\n");

    result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(NewRequests(), (Lines{"HEAD " + kManifest, "HEAD /files/notes.txt"}));
}

// Over https the connections after the first resume its TLS session.
TEST_F(LauncherTlsTest, ConnectionsAfterTheFirstResumeItsSession) {
    std::string manifest = "[download]\n";
    for (int i = 0; i < 12; ++i) {
        Put("files/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
        manifest += "f" + std::to_string(i) + "=https://localhost:" + std::to_string(nginx->Port()) + "/files/f" +
                    std::to_string(i) + ".txt\n";
    }
    Put(kManifest.substr(1), manifest);
    const CommandResult result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::regex summary(R"((\d+) request\(s\) over (\d+) connection\(s\), (\d+) resuming a TLS session)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.output, match, summary)) << result.output;
    // 26 requests for 12 files: the manifest's HEAD and GET, plus a GET and a HEAD for each file.
    EXPECT_EQ(std::stoi(match[1]), 2 + 2 * 12);
    EXPECT_GT(std::stoi(match[2]), 1);
    // If there are four connections, three of them must resume the session made by the first.
    EXPECT_EQ(std::stoi(match[3]), std::stoi(match[2]) - 1) << "the first made the session the others resumed";
}

// Without the private CA the server cannot be trusted: that is said once,
// for the server, and what is on disk, with its version, stays.
TEST_F(LauncherTlsTest, AnUntrustedServerReplacesNothing) {
    ASSERT_EQ(Run().exitCode, 0);
    NewRequests();
    // Saved so that the test can show the recorded version is kept when the server cannot be
    // trusted.
    const std::string version = ReadFile(work + "/Curr_notes_Version.ini");
    Put("files/notes.txt", "second notes\n");
    // Dated an hour ahead, so the launcher would fetch the new notes if it could reach the server.
    std::filesystem::last_write_time(www / "files/notes.txt",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    // Without the CA file the server's certificate chain ends at an unknown CA.
    caFile.reset();
    const CommandResult result = Run();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(Count(result.output, "Application Launcher: The update server https://localhost:" +
                                       std::to_string(nginx->Port()) +
                                       " cannot be reached: TLS certificate not trusted (unknown CA)"),
              1u)
        << result.output;
    EXPECT_EQ(Count(result.output, "Application Launcher: "), 1u) << result.output;
    // The TLS handshake fails before any request is sent, so nginx logs nothing.
    EXPECT_EQ(NewRequests(), Lines{}) << "nothing was asked of a server that is not trusted";
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "first notes\n");
    EXPECT_EQ(ReadFile(work + "/Curr_notes_Version.ini"), version);
}

}  // namespace
