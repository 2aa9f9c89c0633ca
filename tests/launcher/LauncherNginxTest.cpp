// The real launcher program against a real nginx: what it asks for (read
// from nginx's access log), what lands in the work folder, what starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Command.h"
#include "LauncherTestSupport.h"
#include "NginxServer.h"
#include "TempDir.h"
#include "Wait.h"

using testsupport::NginxServer;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ScopedEnv;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFile;
using Lines = std::vector<std::string>;

namespace {

const std::string kManifest = "/korvane-tessup/apps/update/download.ini";

struct LauncherNginxTest : ::testing::Test {
    TempDir www, data, runtime;
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<ScopedEnv> host;
    ScopedEnv xdgData{"XDG_DATA_HOME", data.str()};
    ScopedEnv xdgRuntime{"XDG_RUNTIME_DIR", runtime.str()};
    std::string work = data / "Korvane Tessup";
    std::size_t logSeen = 0;

    void SetUp() override {
        if (!NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed";
        if (RunCommand("command -v zip").exitCode != 0)
            GTEST_SKIP() << "zip is not installed";
        nginx = std::make_unique<NginxServer>(www.str());
        host = std::make_unique<ScopedEnv>("KORVANE_UPDATE_HOST", "127.0.0.1:" + std::to_string(nginx->Port()));
        // The client: a zip with folders whose start script leaves a marker.
        Put("src/crm/start.sh", "#!/bin/sh\necho \"$PWD\" > started.txt\n");
        chmod((www / "src/crm/start.sh").c_str(), 0755);
        Put("src/crm/conf/client.properties", "queue=inbound\n");
        std::filesystem::create_directories(www / "files");
        ASSERT_EQ(RunCommand("cd " + ShellQuote(www / "src") + " && zip -qr ../files/crm.zip crm").exitCode, 0);
        Put("files/notes.txt", "first notes\n");
        Put(kManifest.substr(1), "[download]\n"
                                 "crm=" + nginx->Url("/files/crm.zip") + "\n"
                                 "notes=" + nginx->Url("/files/notes.txt") + "\n"
                                 "[execute]\n"
                                 "crm=crm/start.sh\n");
    }

    void Put(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(www / path).parent_path());
        WriteFile(www / path, bytes);
    }
    // Runs the program without a display; returns what it printed.
    std::string RunLauncher() {
        const auto result =
            RunCommand("timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY " + ShellQuote(KT_LAUNCHER_BINARY));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }
    // The requests logged since the last call, as "METHOD /path".
    Lines NewRequests() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nginx logs after answering
        Lines all = nginx->AccessLog(), fresh;
        for (std::size_t i = logSeen; i < all.size(); ++i) {
            const auto first = all[i].find(' ') + 1;
            const auto third = all[i].find(' ', all[i].find(' ', first) + 1);
            fresh.push_back(all[i].substr(first, third - first));
        }
        logSeen = all.size();
        return fresh;
    }
    std::string LastModifiedLine(const std::string& path) {
        const auto result = RunCommand(ShellQuote(KT_GET_BINARY) + " -I " + ShellQuote(nginx->Url(path)));
        const auto at = result.output.find("Last-Modified:");
        NewRequests();  // not the launcher's
        return result.output.substr(at, result.output.find_first_of("\r\n", at) - at);
    }
};

TEST_F(LauncherNginxTest, FetchesOnceThenOnlyAsksThenFetchesWhatChanged) {
    RunLauncher();
    EXPECT_EQ(NewRequests(), (Lines{"HEAD " + kManifest, "GET " + kManifest, "HEAD /files/crm.zip",
                                    "GET /files/crm.zip", "HEAD /files/notes.txt", "GET /files/notes.txt"}));
    EXPECT_EQ(ReadFile(work + "/crm/conf/client.properties"), "queue=inbound\n");
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "first notes\n");
    EXPECT_EQ(ReadFile(work + "/Curr_crm_Version.ini"),
              "[version]\nver=" + LastModifiedLine("/files/crm.zip") + "\n");
    ASSERT_TRUE(testsupport::WaitForFile(work + "/started.txt")) << "the execute entry did not start";
    EXPECT_EQ(ReadFile(work + "/started.txt"), work + "\n");

    RunLauncher();
    EXPECT_EQ(NewRequests(), (Lines{"HEAD " + kManifest, "HEAD /files/crm.zip", "HEAD /files/notes.txt"}));

    Put("files/notes.txt", "second notes\n");
    std::filesystem::last_write_time(www / "files/notes.txt",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    RunLauncher();
    EXPECT_EQ(NewRequests(), (Lines{"HEAD " + kManifest, "HEAD /files/crm.zip", "HEAD /files/notes.txt",
                                    "GET /files/notes.txt"}));
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "second notes\n");
}

TEST_F(LauncherNginxTest, AnEntryThatIsGoneShowsItsMessageOnceAndKeepsTheOldCopy) {
    RunLauncher();
    NewRequests();
    std::filesystem::remove(www / "files/notes.txt");
    const std::string output = RunLauncher();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = output.find("Unable to download file : notes.txt", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 1u) << output;
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "first notes\n");
}

TEST_F(LauncherNginxTest, ShowsItsProgressWindowOnADisplay) {
    if (!launchertest::CanUseVirtualDisplay())
        GTEST_SKIP() << "xvfb-run, xdotool or ImageMagick's import is not installed";
    // A slow entry keeps the window up long enough to be photographed mid-pass.
    Put("big/slow.bin", std::string(1 << 20, 's'));
    Put(kManifest.substr(1), "[download]\ncrm=" + nginx->Url("/files/crm.zip") + "\nslow=" +
                                 nginx->Url("/big/slow.bin") + "\n[execute]\ncrm=crm/start.sh\n");
    const std::string shot = std::string(KT_BINARY_DIR) + "/launcher-progress.png";
    std::filesystem::remove(shot);
    const auto result = launchertest::RunOnVirtualDisplay(shot, 400);
    EXPECT_NE(result.output.find("exit=0"), std::string::npos) << result.output;
    EXPECT_TRUE(std::filesystem::exists(shot)) << result.output;
    EXPECT_TRUE(std::filesystem::exists(work + "/crm/start.sh"));
}

}  // namespace
