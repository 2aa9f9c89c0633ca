// The launcher driven through the headless application with a window that
// records what it was asked to show, and an "open" action that records
// what it was asked to start.
#pragma once

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "Command.h"
#include "NginxServer.h"
#include "TempDir.h"
#include "launcher/RunLauncher.h"
#include "platform/HeadlessApplication.h"

namespace launchertest {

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

// The headless application with the recording window; messages are kept.
class TestApplication : public platform::HeadlessApplication {
public:
    TestApplication() : HeadlessApplication(out_, err_) {}
    WindowRecord window;
    std::function<void(platform::ProgressWindow&)> onShow;
    std::vector<std::string> messages;

    std::unique_ptr<platform::ProgressWindow> CreateProgressWindow() override {
        return std::make_unique<RecordingWindow>(window, onShow);
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::string Errors() const { return err_.str(); }
    // The progress lines and the log lines, as a run without a display prints them.
    std::string Output() const { return out_.str(); }

private:
    std::ostringstream out_, err_;
};

struct Opened {
    std::string file, parameters, directory;
    bool operator==(const Opened&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Opened& o) {
    return os << "{" << o.file << ", " << o.parameters << ", " << o.directory << "}";
}

// Runs the launcher once on app and returns what it opened at exit;
// updateKey as the program is built with.
inline std::vector<Opened> RunOnce(TestApplication& app, int* exitStatus = nullptr, const std::string& updateKey = "") {
    std::vector<Opened> opened;
    const auto open = [&](const std::string& f, const std::string& p, const std::string& d) {
        opened.push_back({f, p, d});
        return platform::ShellOpenResult{true, f, ""};
    };
    const int status = launcher::RunLauncher(app, open, "", updateKey);
    if (exitStatus)
        *exitStatus = status;
    return opened;
}

// The requests nginx logged after the first seen ones, as "METHOD /path";
// seen moves past them.
inline std::vector<std::string> RequestsSince(const testsupport::NginxServer& nginx, std::size_t& seen) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nginx logs after answering
    const std::vector<std::string> all = nginx.AccessLog();
    std::vector<std::string> fresh;
    for (std::size_t i = seen; i < all.size(); ++i) {
        std::istringstream fields(all[i]);
        std::string serial, method, path;
        fields >> serial >> method >> path;
        fresh.push_back(method + " " + path);
    }
    seen = all.size();
    return fresh;
}

// Requests as "METHOD /path", the way the launcher makes them: the
// manifest's HEAD first, then its GET (and its signature's, side by side),
// then the files' requests, which go out side by side in no fixed order.
// Sorted so, a run's requests compare with a list.
inline std::vector<std::string> ManifestFirst(std::vector<std::string> lines) {
    const auto group = [](const std::string& line) {
        const bool manifest = line.find("/korvane-tessup/apps/update/download.ini") != std::string::npos;
        return !manifest ? 2 : line.starts_with("HEAD ") ? 0 : 1;
    };
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        return group(a) != group(b) ? group(a) < group(b) : group(a) > 0 && a < b;
    });
    return lines;
}

// How often what occurs in text, without overlaps.
inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++count;
    return count;
}

// A zip made by the reference tool from files given as name -> bytes.
inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files, bool stored = false) {
    testsupport::TempDir tree;
    std::string names;
    for (const auto& [name, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(tree / name).parent_path());
        testsupport::WriteFile(tree / name, bytes);
        names += " " + testsupport::ShellQuote(name);
    }
    const auto result = testsupport::RunCommand("cd " + testsupport::ShellQuote(tree.str()) + " && zip " +
                                                (stored ? "-0" : "-9") + " -qr out.zip" + names);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return testsupport::ReadFile(tree / "out.zip");
}

// Whether the programs for a run on a virtual display are installed.
inline bool CanUseVirtualDisplay() {
    return testsupport::RunCommand("command -v Xvfb && command -v xdotool && command -v import").exitCode == 0;
}

// Runs a shell script on a virtual display of its own, for at most 120 s.
inline testsupport::CommandResult RunWithVirtualDisplay(const std::string& script) {
    using testsupport::ShellQuote;
    return testsupport::RunCommand("timeout 120 " + ShellQuote(KT_SOURCE_DIR "/tests/support/virtual-display.sh") +
                                   " sh -c " + ShellQuote(script));
}

// Shell commands that set variable to the first visible window titled
// title, polling while the program started as $pid runs: one that ended
// without it never shows it. The display's time-out bounds the wait.
inline std::string WaitForWindow(const std::string& variable, const std::string& title) {
    return variable + "=; while [ -z \"$" + variable + "\" ] && kill -0 $pid 2>/dev/null; do " + variable +
           "=$(xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1); [ -n \"$" + variable +
           "\" ] || sleep 0.02; done; ";
}

// Runs the real program on a virtual display, waits for its window titled
// "Korvane Tessup" and, settleMs later, saves a picture of it to shot. The
// output ends with "window=ID" (empty when none showed) and "exit=STATUS".
// afterShot, when given, is a shell command run once the picture is taken.
inline testsupport::CommandResult RunOnVirtualDisplay(const std::string& shot, int settleMs = 0,
                                                      const std::string& afterShot = "") {
    using testsupport::ShellQuote;
    // The toolkit's libraries (fontconfig, D-Bus) keep memory to the end on
    // purpose, so leak checking is off for the windowed run.
    const std::string script =
        "ASAN_OPTIONS=detect_leaks=0 " + ShellQuote(KT_LAUNCHER_BINARY) + " & pid=$!; " +
        WaitForWindow("wid", "Korvane Tessup") + "sleep " + std::to_string(settleMs / 1000.0) + "; "
        "[ -n \"$wid\" ] && import -window \"$wid\" " + ShellQuote(shot) + "; " +
        (afterShot.empty() ? "" : afterShot + "; ") + "echo \"window=$wid\"; wait $pid; echo \"exit=$?\"";
    return RunWithVirtualDisplay(script);
}

}  // namespace launchertest
