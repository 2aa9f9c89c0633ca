// The real program, run as a person would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Command.h"
#include "LauncherTestSupport.h"
#include "ScriptedHttpServer.h"
#include "TempDir.h"
#include "Wait.h"

using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ScriptedHttpServer;
using testsupport::ScopedEnv;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct ApplicationLauncherTest : ::testing::Test {
    TempDir data, runtime, bin;
    ScopedEnv xdgData{"XDG_DATA_HOME", data.str()};
    ScopedEnv xdgRuntime{"XDG_RUNTIME_DIR", runtime.str()};
    ScopedEnv host{"KORVANE_UPDATE_HOST", "127.0.0.1:1"};
    ScopedEnv path{"PATH", bin.str() + ":/usr/bin:/bin"};
    std::string workFolder = data / "Korvane Tessup";

    // A local manifest whose entries write marker files.
    void WriteManifestWithMarkers() {
        std::filesystem::create_directories(workFolder);
        WriteFile(workFolder + "/start-crm.sh", "#!/bin/sh\necho \"$PWD\" > crm.started\n");
        chmod((workFolder + "/start-crm.sh").c_str(), 0755);
        WriteFile(bin / "java", "#!/bin/sh\necho \"$*\" > \"$PWD/java.started\"\n");
        chmod((bin / "java").c_str(), 0755);
        WriteFile(workFolder + "/agent.jar", "PK");
        WriteFile(workFolder + "/download.ini", "[execute]\ncrm=start-crm.sh\n[execute-java]\nagent=agent.jar\n");
    }

    static std::string Launcher(const std::string& prefix = "env -u DISPLAY -u WAYLAND_DISPLAY ") {
        return prefix + ShellQuote(KT_LAUNCHER_BINARY);
    }
};

TEST_F(ApplicationLauncherTest, HeadlessRunEndsByItselfAndStartsTheManifestsPrograms) {
    WriteManifestWithMarkers();
    const auto result = RunCommand("timeout 60 " + Launcher());
    EXPECT_EQ(result.exitCode, 1) << "no server: the manifest could not be checked\n" << result.output;
    EXPECT_NE(result.output.find("100%"), std::string::npos) << result.output;
    ASSERT_TRUE(testsupport::WaitForFile(workFolder + "/crm.started"));
    EXPECT_EQ(ReadFile(workFolder + "/crm.started"), workFolder + "\n");
    ASSERT_TRUE(testsupport::WaitForFile(workFolder + "/java.started"));
    EXPECT_EQ(ReadFile(workFolder + "/java.started"), "-jar " + workFolder + "/agent.jar\n");
}

// Runs the program on a virtual display, finds its window by its title and
// saves a picture of it into the build folder for a person to look at.
TEST_F(ApplicationLauncherTest, ShowsItsWindowOnADisplay) {
    if (!launchertest::CanUseVirtualDisplay())
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    WriteManifestWithMarkers();
    // The server holds the launcher's first request until the picture is
    // taken, so the window stays up however slow the machine is; then it
    // closes every connection unanswered, as if no server were there.
    const std::string pictureTaken = data / "picture-taken";
    ScriptedHttpServer server([&](const std::string&, int) {
        testsupport::WaitForFile(pictureTaken, std::chrono::seconds(100));
        return ScriptedHttpServer::Reply{""};
    });
    ScopedEnv serverHost{"KORVANE_UPDATE_HOST", "127.0.0.1:" + std::to_string(server.Port())};
    const std::string shot = std::string(KT_BINARY_DIR) + "/launcher-window.png";
    std::filesystem::remove(shot);
    const auto result = launchertest::RunOnVirtualDisplay(shot, 0, "echo done > " + ShellQuote(pictureTaken));
    EXPECT_NE(result.output.find("exit=1"), std::string::npos) << "no answer from the server\n" << result.output;
    EXPECT_EQ(result.output.find("window=\n"), std::string::npos) << "no window titled Korvane Tessup\n"
                                                                  << result.output;
    EXPECT_TRUE(std::filesystem::exists(shot)) << result.output;
    EXPECT_TRUE(testsupport::WaitForFile(workFolder + "/crm.started"));
}

}  // namespace
