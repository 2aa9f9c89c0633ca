// The launcher window and its run sequence.
//
// The window is created with its components; then, driven by the program
// entry (RunLauncher): FormCreate prepares the work folder, FormShow checks
// and fetches the manifest and starts the timer, TimerTimer runs the update
// pass once and ends the message loop, and FormDestroy starts the programs
// the local manifest names. The window itself is drawn by the application's
// back end; TForm1 only sets its values, so tests drive it without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/AbUnZipper.h"
#include "http/THttpCli.h"
#include "platform/Application.h"
#include "platform/ProgressWindow.h"
#include "platform/Timer.h"

namespace launcher {

// The product's name, shown as the window caption and naming the work folder.
inline constexpr const char* kProductName = "Korvane Tessup";
inline constexpr const char* kApplicationTitle = "Application Launcher";
inline constexpr const char* kManifestVersionFile = "Curr_download_Version.ini";

class TForm1 {
public:
    // The desktop's "open" action: file, parameters, working directory.
    using OpenAction = std::function<bool(const std::string&, const std::string&, const std::string&)>;

    TForm1(platform::Application& application, OpenAction open);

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

    // Components.
    std::unique_ptr<platform::ProgressWindow> Window;  // lbProgress, ProgressBar, lbProgressPercent
    platform::Timer Timer;
    THttpCli HttpCli;
    archive::TAbUnZipper AbUnZipper;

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
    std::string HTTPResponse;
    std::int32_t ProgressPart = 0;

private:
    std::string ManifestPath() const;
    std::string VersionFileFor(const std::string& url) const;
    void WriteVersion(const std::string& versionFile, const std::string& version);
    void ShowPercent();
    void OpenSection(const std::string& section, const std::string& parameters);

    platform::Application& application_;
    OpenAction open_;
};

}  // namespace launcher
