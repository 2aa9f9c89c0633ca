#include "launcher/TForm1.h"

#include <vector>

#include "launcher/Release.h"
#include "launcher/UpdateServer.h"
#include "launcher/UpdateSettings.h"
#include "launcher/UrlNames.h"
#include "platform/FileUtils.h"
#include "platform/SettingsFile.h"
#include "platform/StringList.h"
#include "platform/TempFileStream.h"
#include "platform/UserFolders.h"

namespace launcher {

namespace {

constexpr std::uint32_t kStepPause = 300;

}  // namespace

std::string WorkFolder() {
    const std::string folder = platform::UserDataFolder();
    return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + kProductName;
}

TForm1::TForm1(platform::Application& application, OpenAction open, std::string lockProblem, std::string updateKey)
    : Window(application.CreateProgressWindow()), Timer(application), application_(application),
      open_(std::move(open)), lockProblem_(std::move(lockProblem)), updateKey_(std::move(updateKey)) {
    Window->SetCaption(kApplicationTitle);
    Window->SetStatusText("Please wait, preparing files...");
    Window->SetPercentText("0%");
    Window->OnClose = [this] { application_.Terminate(); };
    Timer.SetInterval(kStepPause);
    Timer.OnTimer = [this] { TimerTimer(); };
    Log.OnLine = [this](const std::string& line) { application_.ShowLogLine(line); };
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    AppPath = WorkFolder();
    DownloadIniFilename = LastUrlSegment(ManifestUrl(), "/");
    Window->SetCaption(kProductName);
    Window->HideFromTaskbar();
    Window->SetBarColors(0xFFFFFF, 0x00FF00);
    PrepareWorkFolder();
}

// The work folder with its log, brought to one release before anything
// reads it. Leftovers of a run that was killed are dealt with only while
// we hold the single-instance lock: without it they may belong to a run
// that is still going.
void TForm1::PrepareWorkFolder() {
    // The data folder itself may not exist yet on a fresh account, so
    // missing parents are created too.
    std::string folderProblem;
    workFolderReady_ = platform::DirectoryExists(AppPath) || platform::ForceDirectories(AppPath, &folderProblem);
    const std::string logProblem = workFolderReady_ ? Log.Open(AppPath + "/" + kLogFile) : "";
    Log.Add("start: work folder " + AppPath + ", manifest " + ManifestUrl());
    if (!updateKey_.empty())
        Log.Add("updates must be signed with the key " + updateKey_);
    if (!logProblem.empty())
        Log.Add("cannot write the log " + AppPath + "/" + kLogFile + ": " + logProblem);
    for (const std::string& problem : ReadUpdateSettings().problems)
        Log.Add(problem);
    if (!workFolderReady_) {
        const std::string message = "Cannot create the work folder " + AppPath + ": " + folderProblem;
        Log.Add(message);
        application_.ShowException(message);
        return;
    }
    if (!lockProblem_.empty()) {
        Log.Add(lockProblem_ + "; running without the single-instance lock");
        application_.ShowMessage(lockProblem_);
        return;
    }
    Release release(AppPath);
    release.OnLog = [this](const std::string& line) { Log.Add(line); };
    if (const std::string problem = release.Recover(); !problem.empty()) {
        // Half of a committed release is in place: the programs would run
        // on a mix of two releases. Every start tries again.
        Log.Add(problem);
        application_.ShowMessage("The update could not be completed: " + problem);
        recoveryFailed_ = true;
        return;
    }
    for (const std::string& path : platform::TTempFileStream::RemoveLeftovers(AppPath))
        Log.Add("removed the stale temporary file " + path);
}

void TForm1::FormShow() {
    if (!workFolderReady_ || recoveryFailed_) {
        PassEnded();
        return;
    }
    const UpdateSettings settings = ReadUpdateSettings();
    UpdatePass::Settings pass;
    for (const std::string& host : UpdateHosts())
        pass.manifestUrls.push_back(ManifestUrlOf(host));
    pass.deadline = settings.deadline;
    pass.pool.connectionsPerHost = settings.connections;
    pass.pool.speedLimit = settings.speedLimit;
    pass.pool.speedTime = settings.speedTime;
    pass.pool.caFile = UpdateCaFile();
    pass.updateKey = updateKey_;
    pass_ = std::make_unique<UpdatePass>(AppPath, DownloadIniFilename, pass, Log);
    pass_->OnEntries = [this](std::size_t count) {
        ProgressPart = count > 0 ? 95 / static_cast<std::int32_t>(count) : 0;
    };
    pass_->OnReport = [this](const UpdatePass::Report& report) { ShowReport(report); };
    pass_->OnDone = [this] { PassEnded(); };
    pass_->Start();
}

// A pause, a message or the end at 100 %.
void TForm1::TimerTimer() {
    Timer.SetEnabled(false);
    if (finishing_)
        application_.Terminate();
    else
        ShowReports();
}

void TForm1::FormDestroy() {
    // The user closed the window early: the programs start now, with the
    // release that is in place.
    if (pass_ && !pass_->Ended())
        pass_->Cancel();
    if (recoveryFailed_)
        Log.Add("nothing is started until the update is completed");
    else {
        OpenSection("execute", "");
        OpenSection("execute-java", "java -jar");
    }
    Log.Add("end: " + std::to_string((pass_ ? pass_->Failures() : 0) + failures_) + " file(s) failed, exit status " +
            std::to_string(ExitStatus()));
}

int TForm1::ExitStatus() const {
    if (!workFolderReady_)
        return 2;
    return recoveryFailed_ || (pass_ && pass_->Failures() > 0) || failures_ > 0 ? 1 : 0;
}

void TForm1::ShowReport(const UpdatePass::Report& report) {
    reports_.push_back(report);
    ShowReports();
}

// Shows what the pass reported, in its order. A message waits for its OK
// (the pass goes on meanwhile); with a window, a file that brought
// something new is followed by a pause.
void TForm1::ShowReports() {
    if (showing_ || Timer.Enabled())
        return;
    showing_ = true;
    while (!reports_.empty() && !application_.Terminated()) {
        const UpdatePass::Report report = reports_.front();
        reports_.pop_front();
        if (report.entry) {
            Window->SetPosition(Window->Position() + ProgressPart);
            ShowPercent();
        }
        // Nobody is there to read it once the user has closed the window.
        if (!report.message.empty() && !application_.Terminated())
            application_.ShowMessage(report.message);
        if (report.entry && report.changed && application_.ShowsWindow()) {
            Timer.SetEnabled(true);
            break;
        }
    }
    showing_ = false;
    if (reports_.empty() && passEnded_ && !Timer.Enabled())
        ShowDone();
}

void TForm1::PassEnded() {
    passEnded_ = true;
    ShowReports();
}

void TForm1::ShowDone() {
    if (finishing_)
        return;
    finishing_ = true;
    Window->SetPosition(100);
    ShowPercent();
    if (application_.ShowsWindow())
        Timer.SetEnabled(true);
    else
        application_.Terminate();
}

std::string TForm1::ManifestPath() const {
    return AppPath + "/" + DownloadIniFilename;
}

void TForm1::ShowPercent() {
    Window->SetPercentText(std::to_string(Window->Position()) + "%");
}

// Opens every entry of a manifest section, in file order. A repeated key
// opens the value of its first occurrence; an empty value opens nothing. A
// program the manifest says to execute is made executable when it is one (a
// fetched file has no execute bit). Failures are logged; the other entries
// still start.
void TForm1::OpenSection(const std::string& section, const std::string& parameters) {
    const std::vector<std::string> lines = ManifestSection(ManifestPath(), section);
    for (const std::string& line : lines) {
        const std::string file = platform::ValueOfName(lines, platform::NameOfLine(line));
        if (file.empty()) {
            Log.Add("nothing to start for the empty " + section + " entry " + platform::NameOfLine(line));
            continue;
        }
        const std::string path = AppPath + "/" + file;
        if (parameters.empty() && IsInWorkFolder(file) && platform::IsProgramWithoutExecuteBit(path)) {
            Log.Add(platform::AddOwnerExecuteBit(path) ? "made " + file + " executable"
                                                       : "cannot make " + file + " executable");
        }
        const platform::ShellOpenResult result = open_(file, parameters, AppPath);
        Log.Add(result.started ? "started " + file + ": " + result.command
                               : "cannot start " + file + ": " + result.command + ": " + result.error);
    }
}

}  // namespace launcher
