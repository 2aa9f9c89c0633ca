#include "launcher/TForm1.h"

#include <vector>

#include "launcher/UpdateServer.h"
#include "launcher/UrlNames.h"
#include "platform/FileUtils.h"
#include "platform/SettingsFile.h"
#include "platform/StringList.h"
#include "platform/TickCount.h"
#include "platform/UserFolders.h"

namespace launcher {

namespace {

constexpr std::uint32_t kTimerInterval = 50;
constexpr std::uint32_t kStepPause = 300;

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

void TForm1::CompareFileVersion(std::string&, std::string&, std::string&, const std::string&) {}

void TForm1::DownloadFileFromServer(std::string&, std::string&, std::string&, const std::string&) {}

void TForm1::ProceedIniFile() {}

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
