/*
 * Runs the launcher's single pass against a test application whose window records what it was
 * shown. The data folder is temporary, and the update host points at port 1 on the local machine.
 * Each test writes a manifest or none, calls RunOnce, and then checks the recorded window state
 * and the list of entries the pass opened.
 */
#include "launcher/RunLauncher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "LauncherTestSupport.h"
#include "TempDir.h"

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;
using namespace launchertest;

namespace {

struct RunLauncherTest : ::testing::Test {
    TempDir data;
    ScopedEnv xdg{"XDG_DATA_HOME", data.str()};
    ScopedEnv host{"KORVANE_UPDATE_HOST", "127.0.0.1:1"};
    std::string workFolder = data / "Korvane Tessup";
    TestApplication app;
    std::vector<Opened> opened;

    // opened holds what RunOnce returned for the most recent run.
    void Run() { opened = RunOnce(app); }
    void WriteManifest(const std::string& text) {
        std::filesystem::create_directories(workFolder);
        WriteFile(workFolder + "/download.ini", text);
    }
};

TEST_F(RunLauncherTest, WithoutManifestGoesStraightTo100AndOpensNothing) {
    Run();
    EXPECT_TRUE(std::filesystem::is_directory(workFolder));
    EXPECT_TRUE(app.window.shown);
    EXPECT_TRUE(app.window.hiddenFromTaskbar);
    EXPECT_EQ(app.window.background, 0xFFFFFFu);
    EXPECT_EQ(app.window.bar, 0x00FF00u);
    EXPECT_EQ(app.window.caption, "Korvane Tessup");
    EXPECT_EQ(app.window.status, "Please wait, preparing files...");
    EXPECT_EQ(app.window.percents, (std::vector<std::string>{"0%", "100%"}));
    EXPECT_EQ(app.window.position, 100);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(app.Errors(), "");
}

TEST_F(RunLauncherTest, OpensExecuteThenExecuteJavaEntriesInFileOrder) {
    WriteManifest(
        "[download]\n"
        "[Execute]\n"
        "first=crm-client\n"
        "second=softphone.sh\n"
        "FIRST=ignored: a repeated key opens its first value\n"
        "empty=\n"
        "[execute-java]\n"
        "j1=agent.jar\n"
        "j2=/opt/tools/report.jar\n");
    Run();
    // Keys compare without regard to case, so FIRST repeats first and opens its first value,
    // crm-client, again. empty= opens nothing. execute-java entries come after all execute entries
    // and carry "java -jar".
    const std::vector<Opened> expected{
        {"crm-client", "", workFolder},
        {"softphone.sh", "", workFolder},
        {"crm-client", "", workFolder},
        {"agent.jar", "java -jar", workFolder},
        {"/opt/tools/report.jar", "java -jar", workFolder},
    };
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(app.window.percents.back(), "100%");
}

TEST_F(RunLauncherTest, ClosingTheWindowEarlyStillLaunches) {
    WriteManifest("[execute]\na=crm-client\n");
    // Closing the window as soon as it shows stops the update pass, yet the manifest's entry is
    // still opened.
    app.onShow = [](platform::ProgressWindow& w) { w.OnClose(); };
    Run();
    EXPECT_EQ(opened, (std::vector<Opened>{{"crm-client", "", workFolder}}));
    EXPECT_EQ(app.window.percents, (std::vector<std::string>{"0%"})) << "the pass never ran";
}

TEST_F(RunLauncherTest, DataFolderIsCreatedWithMissingParents) {
    TempDir base;
    // This overrides XDG_DATA_HOME with a path none of whose folders exist yet.
    ScopedEnv deeper("XDG_DATA_HOME", base / "fresh/account/share");
    Run();
    EXPECT_TRUE(std::filesystem::is_directory(base / "fresh/account/share/Korvane Tessup"));
}

}  // namespace
