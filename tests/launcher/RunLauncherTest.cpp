#include "launcher/RunLauncher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "TempDir.h"
#include "platform/HeadlessApplication.h"

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// What the window was asked to show; outlives the window.
struct WindowRecord {
    std::vector<std::string> percents;
    std::string caption, status;
    int position = 0;
    bool shown = false;
    bool hiddenFromTaskbar = false;
    unsigned background = 0, bar = 0;
};

class RecordingWindow : public platform::ProgressWindow {
public:
    RecordingWindow(WindowRecord& record, std::function<void(ProgressWindow&)> onShow)
        : record_(record), onShow_(std::move(onShow)) {}

    void HideFromTaskbar() override { record_.hiddenFromTaskbar = true; }
    void SetBarColors(unsigned b, unsigned f) override { record_.background = b, record_.bar = f; }
    void Show() override {
        record_.shown = true;
        if (onShow_)
            onShow_(*this);
    }

protected:
    void ShowCaption() override { record_.caption = Caption(); }
    void ShowStatusText() override { record_.status = StatusText(); }
    void ShowPercentText() override { record_.percents.push_back(PercentText()); }
    void ShowPosition() override { record_.position = Position(); }

private:
    WindowRecord& record_;
    std::function<void(ProgressWindow&)> onShow_;
};

// The headless application with the recording window.
class TestApplication : public platform::HeadlessApplication {
public:
    TestApplication() : HeadlessApplication(out_, err_) {}
    WindowRecord window;
    std::function<void(platform::ProgressWindow&)> onShow;

    std::unique_ptr<platform::ProgressWindow> CreateProgressWindow() override {
        return std::make_unique<RecordingWindow>(window, onShow);
    }
    std::string Errors() const { return err_.str(); }

private:
    std::ostringstream out_, err_;
};

struct Opened {
    std::string file, parameters, directory;
    bool operator==(const Opened&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Opened& o) {
    return os << "{" << o.file << ", " << o.parameters << ", " << o.directory << "}";
}

struct RunLauncherTest : ::testing::Test {
    TempDir data;
    ScopedEnv xdg{"XDG_DATA_HOME", data.str()};
    ScopedEnv host{"KORVANE_UPDATE_HOST", "127.0.0.1:1"};
    std::string workFolder = data / "Korvane Tessup";
    TestApplication app;
    std::vector<Opened> opened;

    void Run() {
        launcher::RunLauncher(app, [this](const std::string& f, const std::string& p, const std::string& d) {
            opened.push_back({f, p, d});
            return true;
        });
    }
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
        "[execute-java]\n"
        "j1=agent.jar\n"
        "j2=/opt/tools/report.jar\n");
    Run();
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
    app.onShow = [](platform::ProgressWindow& w) { w.OnClose(); };
    Run();
    EXPECT_EQ(opened, (std::vector<Opened>{{"crm-client", "", workFolder}}));
    EXPECT_EQ(app.window.percents, (std::vector<std::string>{"0%"})) << "the pass never ran";
}

TEST_F(RunLauncherTest, DataFolderIsCreatedWithMissingParents) {
    TempDir base;
    ScopedEnv deeper("XDG_DATA_HOME", base / "fresh/account/share");
    Run();
    EXPECT_TRUE(std::filesystem::is_directory(base / "fresh/account/share/Korvane Tessup"));
}

}  // namespace
