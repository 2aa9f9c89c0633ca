// The launcher window and its run sequence.
//
// The window is created with its components; then, driven by the program
// entry (RunLauncher): FormCreate prepares the work folder and its log,
// FormShow checks and fetches the manifest and starts the timer, TimerTimer
// runs the update pass once and ends the message loop, and FormDestroy
// starts the programs the local manifest names. The window itself is drawn
// by the application's back end; TForm1 only sets its values, so tests drive
// it without a display.
//
// A failure ends the update of one file only: it is shown (the dialog
// names the file, the log gives the URL and the reason), the file's version
// is not recorded, so the next start tries again, and the pass goes on to
// 100 % and the exit launch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/AbUnZipper.h"
#include "http/THttpCli.h"
#include "launcher/LauncherLog.h"
#include "launcher/SignedUpdates.h"
#include "platform/Application.h"
#include "platform/ProgressWindow.h"
#include "platform/ShellOpen.h"
#include "platform/Timer.h"

namespace launcher {

// The product's name, shown as the window caption and naming the work folder.
inline constexpr const char* kProductName = "Korvane Tessup";
inline constexpr const char* kApplicationTitle = "Application Launcher";
inline constexpr const char* kManifestVersionFile = "Curr_download_Version.ini";
inline constexpr const char* kLogFile = "launcher.log";
inline constexpr const char* kNotSignedMessage = "The update is not signed correctly : ";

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

    void FormCreate();
    void FormShow();
    void TimerTimer();
    void FormDestroy();

    // The update operations.
    void HttpCliHeaderData(void* Sender);
    void HttpCliRequestDone(void* Sender, THttpRequest RqType, std::uint16_t ErrCode);
    bool IsAddressValid(const std::string& url);
    bool HTTPDownload(const std::string& url, const std::string& filename);
    void CompareFileVersion(std::string& versionFile, std::string& currVersion, std::string& newVersion,
                            const std::string& downloadUrl);
    void DownloadFileFromServer(std::string& versionFile, std::string& currVersion, std::string& newVersion,
                                const std::string& downloadUrl);
    void ProceedIniFile();

    // The run's outcome: 0 every file checked was up to date or updated, 1
    // some file failed, 2 the run could not start (no work folder).
    int ExitStatus() const;

    // Components.
    std::unique_ptr<platform::ProgressWindow> Window;  // lbProgress, ProgressBar, lbProgressPercent
    platform::Timer Timer;
    THttpCli HttpCli;
    archive::TAbUnZipper AbUnZipper;
    LauncherLog Log;
    SignedUpdates Signing;

    // Fields.
    bool FDoneFlag = false;
    std::string CurrVersion;
    std::string NewVersion;
    std::string DownloadIniCurrVersion;
    std::string DownloadIniNewVersion;
    std::string AppPath;  // the work folder, without a trailing "/"
    std::string VersionFile;
    std::string DownloadIniVersionFile;
    std::string DownloadIniFilename;
    std::string HTTPResponse;  // the "Last-Modified:" line of the current HEAD answer
    std::int32_t ProgressPart = 0;
    int FailedEntries = 0;  // files whose update failed in this run

private:
    void PrepareWorkFolder();
    void UpdateEntry(const std::string& url, std::string& versionFile, std::string& currVersion,
                     std::string& newVersion);
    void EntryFailed(const std::string& message);
    bool ExtractArchive(const std::string& filename);
    std::string ManifestRefusal(const std::string& filename, const std::string& path);
    bool PrepareSignedFetch(const std::string& url);
    bool FetchSignature(const std::string& manifestUrl);
    std::string SignatureRefusal(const std::string& url, const std::string& path);
    std::string RequestFailure(std::uint16_t error) const;
    std::string ManifestPath() const;
    std::string VersionFileFor(const std::string& url) const;
    void WriteVersion(const std::string& versionFile, const std::string& version);
    void ShowPercent();
    void OpenSection(const std::string& section, const std::string& parameters);

    platform::Application& application_;
    OpenAction open_;
    std::string lockProblem_;
    bool workFolderReady_ = false;
    bool entryFailed_ = false;
    std::uint16_t requestError_ = 0;
    std::string headOutcome_;
    // Signed updates: the digest the manifest gives for the entry being
    // updated, the manifest's signature once fetched, and whether the last
    // download was refused for want of a valid signature or digest.
    std::string entryDigest_;
    std::string signature_;
    bool notSigned_ = false;
};

}  // namespace launcher
