// The launcher window and its run sequence.
//
// The window is created with its components; then, driven by the program
// entry (RunLauncher): FormCreate prepares the work folder and its log and
// completes or discards a release that an earlier start left unfinished;
// FormShow starts the update pass (UpdatePass), which runs from the loop;
// the pass's steps are shown as they come in manifest order, and at 100 %
// the message loop ends; FormDestroy starts the programs the local manifest
// names. The window itself is drawn by the application's back end; TForm1
// only sets its values, so tests drive it without a display.
//
// With a window, the display pauses 300 ms after each file that brought
// something new and at 100 %, so that a person can follow it; without one
// it never waits. A failure is shown (the dialog names the file, the log
// gives the URL and the reason); nothing of the new release is installed
// then, and the programs of the previous release start.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "launcher/LauncherLog.h"
#include "launcher/UpdatePass.h"
#include "platform/Application.h"
#include "platform/ProgressWindow.h"
#include "platform/ShellOpen.h"
#include "platform/Timer.h"

namespace launcher {

// The product's name, shown as the window caption and naming the work folder.
inline constexpr const char* kProductName = "Korvane Tessup";
inline constexpr const char* kApplicationTitle = "Application Launcher";
inline constexpr const char* kLogFile = "launcher.log";
inline constexpr const char* kLockFile = ".kt-lock";

// The work folder: the user's data folder and the product's name.
std::string WorkFolder();

class TForm1 {
public:
    // The desktop's "open" action: file, parameters, working directory.
    using OpenAction =
        std::function<platform::ShellOpenResult(const std::string&, const std::string&, const std::string&)>;

    // lockProblem: why the single-instance lock could not be used, or ""
    // when this process holds it. updateKey: the public key that releases
    // must be signed with (SignedUpdates), "" when they need no signature.
    TForm1(platform::Application& application, OpenAction open, std::string lockProblem = "",
           std::string updateKey = "");
    ~TForm1();

    void FormCreate();
    void FormShow();
    void TimerTimer();
    void FormDestroy();

    // The run's outcome: 0 every file checked was up to date or updated, 1
    // some file failed, 2 the run could not start (no work folder).
    int ExitStatus() const;

    // Components.
    std::unique_ptr<platform::ProgressWindow> Window;  // lbProgress, ProgressBar, lbProgressPercent
    platform::Timer Timer;
    LauncherLog Log;

    // Fields.
    std::string AppPath;  // the work folder, without a trailing "/"
    std::string DownloadIniFilename;
    std::int32_t ProgressPart = 0;

private:
    void PrepareWorkFolder();
    void ShowReport(const UpdatePass::Report& report);
    void ShowReports();
    void PassEnded();
    void ShowDone();
    void ShowPercent();
    void OpenSection(const std::string& section, const std::string& parameters);
    std::string ManifestPath() const;

    platform::Application& application_;
    OpenAction open_;
    std::string lockProblem_;
    std::string updateKey_;
    bool workFolderReady_ = false;
    bool recoveryFailed_ = false;  // a committed release could not be completed
    int failures_ = 0;  // besides the pass's
    std::unique_ptr<UpdatePass> pass_;
    // The display: the pass's reports wait here for their turn.
    std::deque<UpdatePass::Report> reports_;
    bool showing_ = false, passEnded_ = false, finishing_ = false;
};

}  // namespace launcher
