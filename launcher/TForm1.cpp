#include "launcher/TForm1.h"

#include <vector>

#include "launcher/UpdateServer.h"
#include "launcher/UrlNames.h"
#include "platform/FileUtils.h"
#include "platform/SettingsFile.h"
#include "platform/StringList.h"
#include "platform/TempFileStream.h"
#include "platform/TickCount.h"
#include "platform/UserFolders.h"

namespace launcher {

namespace {

constexpr std::uint32_t kTimerInterval = 50;
constexpr std::uint32_t kStepPause = 300;
constexpr std::uint32_t kHeadLimit = 120000;
constexpr int kPercentForEntries = 95;

// The "name=value" lines of a section of the manifest; empty when there is no manifest.
std::vector<std::string> SectionLines(const std::string& manifest, const std::string& section) {
    std::vector<std::string> lines;
    if (platform::FileExists(manifest))
        platform::SettingsFile(manifest).ReadSectionValues(section, lines);
    return lines;
}

}  // namespace

TForm1::TForm1(platform::Application& application, OpenAction open)
    : Window(application.CreateProgressWindow()), Timer(application), application_(application),
      open_(std::move(open)) {
    Window->SetCaption(kApplicationTitle);
    Window->SetStatusText("Please wait, preparing files...");
    Window->SetPercentText("0%");
    Window->OnClose = [this] { application_.Terminate(); };
    Timer.SetInterval(kTimerInterval);
    Timer.OnTimer = [this] { TimerTimer(); };

    HttpCli.SetRequestVer("1.0");
    HttpCli.Agent = "Mozilla/3.0 (compatible)";
    HttpCli.Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    HttpCli.NoCache = false;
    HttpCli.ContentTypePost = "application/x-www-form-urlencoded";
    HttpCli.FollowRelocation = true;
    HttpCli.LocationChangeMaxCount = 5;
    HttpCli.Timeout = 30;
    HttpCli.LocalAddr = "0.0.0.0";
    HttpCli.ProxyPort = "80";
    HttpCli.OnHeaderData = [this](void* sender) { HttpCliHeaderData(sender); };
    HttpCli.OnRequestDone = [this](void* sender, THttpRequest rq, std::uint16_t error) {
        HttpCliRequestDone(sender, rq, error);
    };
    AbUnZipper.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
}

void TForm1::FormCreate() {
    const std::string name = kProductName;
    const std::string folder = platform::UserDataFolder();
    AppPath = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
    // The data folder itself may not exist yet on a fresh account, so missing
    // parents are created too. A failure shows later, when files are written.
    if (!platform::DirectoryExists(AppPath))
        platform::ForceDirectories(AppPath);
    DownloadIniFilename = LastUrlSegment(ManifestUrl(), "/");
    Window->SetCaption(name);
    Window->HideFromTaskbar();
    Window->SetBarColors(0xFFFFFF, 0x00FF00);
}

void TForm1::FormShow() {
    DownloadIniVersionFile = AppPath + "/" + kManifestVersionFile;
    CompareFileVersion(DownloadIniVersionFile, DownloadIniCurrVersion, DownloadIniNewVersion, ManifestUrl());
    if (DownloadIniCurrVersion != DownloadIniNewVersion)
        DownloadFileFromServer(DownloadIniVersionFile, DownloadIniCurrVersion, DownloadIniNewVersion, ManifestUrl());
    Timer.SetEnabled(true);
}

void TForm1::TimerTimer() {
    Timer.SetEnabled(false);
    if (platform::FileExists(ManifestPath()))
        ProceedIniFile();
    Window->SetPosition(100);
    ShowPercent();
    application_.ProcessMessages();
    platform::Sleep(kStepPause);
    application_.Terminate();
}

void TForm1::FormDestroy() {
    OpenSection("execute", "");
    OpenSection("execute-java", "java -jar");
}

void TForm1::HttpCliHeaderData(void*) {
    if (HttpCli.LastResponse().find("Last-Modified:") != std::string::npos)
        HTTPResponse = HttpCli.LastResponse();
}

void TForm1::HttpCliRequestDone(void*, THttpRequest, std::uint16_t) {
    FDoneFlag = true;
}

// Whether a HEAD of url ends with status 200 within two minutes. The window
// stays alive meanwhile; the wait sleeps until something arrives instead of
// spinning.
bool TForm1::IsAddressValid(const std::string& url) {
    try {
        FDoneFlag = false;
        HttpCli.URL = url;
        HttpCli.HeadASync();
        const std::uint32_t start = platform::GetTickCount();
        for (;;) {
            if (FDoneFlag)
                return HttpCli.StatusCode() == 200;
            const std::uint32_t waited = platform::GetTickCount() - start;
            if (waited > kHeadLimit || application_.Terminated()) {
                HttpCli.Abort();
                return false;
            }
            application_.WaitMessage(static_cast<int>(std::min<std::uint32_t>(100, kHeadLimit - waited + 1)));
            application_.ProcessMessages();
        }
    } catch (const std::exception&) {
        return false;
    }
}

// The version file of a downloaded file: "Curr_" + its name without the
// extension + "_Version.ini", in the work folder.
std::string TForm1::VersionFileFor(const std::string& url) const {
    std::string base = LastUrlSegment(url, "/");
    const auto dot = base.rfind('.');
    if (dot != std::string::npos && base.find_first_of("/:", dot) == std::string::npos)
        base.erase(dot);
    return AppPath + "/Curr_" + base + "_Version.ini";
}

void TForm1::CompareFileVersion(std::string& versionFile, std::string& currVersion, std::string& newVersion,
                                const std::string& downloadUrl) {
    if (versionFile.find_first_not_of(' ') == std::string::npos)
        versionFile = VersionFileFor(downloadUrl);
    currVersion = platform::FileExists(versionFile)
                      ? platform::SettingsFile(versionFile).ReadString("version", "ver", "")
                      : std::string();
    if (IsAddressValid(downloadUrl) && !HTTPResponse.empty())
        newVersion = HTTPResponse;
}

namespace {

// A decoded URL segment names a file in the work folder only when it stays
// there: no separators, no NUL, not "." or "..".
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

// Fetches url into the work folder as filename. The body goes to a
// temporary file that replaces the old one only when the whole document
// arrived with a 2xx status: a failed download leaves the working copy
// exactly as it was.
bool TForm1::HTTPDownload(const std::string& url, const std::string& filename) {
    if (!IsPlainFileName(filename))
        return false;
    HttpCli.URL = url;
    platform::TTempFileStream file(AppPath);  // an error creating it propagates
    HttpCli.RcvdStream = &file;
    bool ok = false;
    try {
        HttpCli.Get();
        ok = HttpCli.StatusCode() >= 200 && HttpCli.StatusCode() < 300;
    } catch (const EHttpException&) {
        ok = false;
    } catch (...) {
        HttpCli.RcvdStream = nullptr;
        throw;
    }
    HttpCli.RcvdStream = nullptr;
    if (ok)
        file.CommitAs(AppPath + "/" + filename);
    return ok;
}

void TForm1::DownloadFileFromServer(std::string& versionFile, std::string& currVersion, std::string& newVersion,
                                    const std::string& downloadUrl) {
    if (currVersion == newVersion)
        return;
    const std::string filename = LastUrlSegment(downloadUrl, "/");
    if (!HTTPDownload(downloadUrl, filename)) {
        // Nobody is there to read it once the user has closed the window.
        if (!application_.Terminated())
            application_.ShowMessage("Unable to download file : " + filename);
        return;
    }
    const std::string path = AppPath + "/" + filename;
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".zip") == 0) {
        AbUnZipper.SetFileName(path);
        AbUnZipper.SetBaseDirectory(AppPath);
        AbUnZipper.ExtractFiles("*.*");
        const bool clean = AbUnZipper.FailureCount() == 0;
        AbUnZipper.CloseArchive();
        // A partly extracted archive is fetched again next time.
        if (!clean)
            return;
    }
    WriteVersion(versionFile, newVersion);
}

void TForm1::WriteVersion(const std::string& versionFile, const std::string& version) {
    platform::SettingsFile(versionFile).WriteString("version", "ver", version);
}

void TForm1::ProceedIniFile() {
    const std::vector<std::string> lines = SectionLines(ManifestPath(), "download");
    if (lines.empty())
        return;
    ProgressPart = kPercentForEntries / static_cast<std::int32_t>(lines.size());
    for (const std::string& line : lines) {
        // The user closed the window: the files fetched so far are complete,
        // the programs start now.
        if (application_.Terminated())
            return;
        VersionFile.clear();
        CurrVersion.clear();
        NewVersion.clear();
        const std::string url = platform::ValueOfName(lines, platform::NameOfLine(line));
        CompareFileVersion(VersionFile, CurrVersion, NewVersion, url);
        if (CurrVersion != NewVersion)
            DownloadFileFromServer(VersionFile, CurrVersion, NewVersion, url);
        Window->SetPosition(Window->Position() + ProgressPart);
        ShowPercent();
        application_.ProcessMessages();
        platform::Sleep(kStepPause);
    }
}

std::string TForm1::ManifestPath() const {
    return AppPath + "/" + DownloadIniFilename;
}

void TForm1::ShowPercent() {
    Window->SetPercentText(std::to_string(Window->Position()) + "%");
}

// Opens every entry of a manifest section, in file order. A repeated key
// opens the value of its first occurrence; failures are ignored.
void TForm1::OpenSection(const std::string& section, const std::string& parameters) {
    const std::vector<std::string> lines = SectionLines(ManifestPath(), section);
    for (const std::string& line : lines)
        open_(platform::ValueOfName(lines, platform::NameOfLine(line)), parameters, AppPath);
}

}  // namespace launcher
