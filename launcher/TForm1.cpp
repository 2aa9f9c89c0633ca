#include "launcher/TForm1.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "launcher/Sha256.h"
#include "launcher/UpdateServer.h"
#include "launcher/UrlNames.h"
#include "platform/FileSystem.h"
#include "platform/FileUtils.h"
#include "platform/MemoryStream.h"
#include "platform/SettingsFile.h"
#include "platform/StringList.h"
#include "platform/TempFileStream.h"
#include "platform/TickCount.h"
#include "platform/UserFolders.h"
#include "sockets/SocketErrorTexts.h"
#include "sockets/SslErrors.h"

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

std::string OrNothing(const std::string& version) {
    return version.empty() ? "nothing" : version;
}

// A memory stream that takes no more than a given number of bytes: a
// server cannot make a small document take up memory without end. The
// failed write ends the request.
class LimitedMemoryStream : public platform::TMemoryStream {
public:
    explicit LimitedMemoryStream(std::size_t limit) : limit_(limit) {}
    std::size_t Write(const void* aBuffer, std::size_t aCount) override {
        if (static_cast<std::size_t>(Position()) + aCount > limit_)
            throw std::runtime_error("more than " + std::to_string(limit_) + " bytes");
        return TMemoryStream::Write(aBuffer, aCount);
    }

private:
    std::size_t limit_;
};

}  // namespace

TForm1::TForm1(platform::Application& application, OpenAction open, std::string lockProblem, std::string updateKey)
    : Window(application.CreateProgressWindow()), Timer(application), Signing(std::move(updateKey)),
      application_(application), open_(std::move(open)), lockProblem_(std::move(lockProblem)) {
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
    // https servers are always verified: against a private CA when one is given.
    HttpCli.SslCaFile = UpdateCaFile();
    // Every answer, each hop of a relocation too, brings its own version
    // line or none: a file never takes another one's.
    HttpCli.OnHeaderBegin = [this](void*) { HTTPResponse.clear(); };
    HttpCli.OnHeaderData = [this](void* sender) { HttpCliHeaderData(sender); };
    HttpCli.OnRequestDone = [this](void* sender, THttpRequest rq, std::uint16_t error) {
        HttpCliRequestDone(sender, rq, error);
    };
    AbUnZipper.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
    Log.OnLine = [this](const std::string& line) { application_.ShowLogLine(line); };
}

void TForm1::FormCreate() {
    const std::string name = kProductName;
    const std::string folder = platform::UserDataFolder();
    AppPath = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
    DownloadIniFilename = LastUrlSegment(ManifestUrl(), "/");
    Window->SetCaption(name);
    Window->HideFromTaskbar();
    Window->SetBarColors(0xFFFFFF, 0x00FF00);
    PrepareWorkFolder();
}

// The work folder with its log. Stale temporary files of a run that was
// killed are removed, but only while we hold the single-instance lock:
// without it they may belong to a run that is still going.
void TForm1::PrepareWorkFolder() {
    // The data folder itself may not exist yet on a fresh account, so
    // missing parents are created too.
    std::string folderProblem;
    workFolderReady_ = platform::DirectoryExists(AppPath) || platform::ForceDirectories(AppPath, &folderProblem);
    const std::string logProblem = workFolderReady_ ? Log.Open(AppPath + "/" + kLogFile) : "";
    Log.Add("start: work folder " + AppPath + ", manifest " + ManifestUrl());
    if (Signing.Required())
        Log.Add("updates must be signed with the key " + Signing.PublicKey());
    if (!logProblem.empty())
        Log.Add("cannot write the log " + AppPath + "/" + kLogFile + ": " + logProblem);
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
    for (const std::string& path : platform::TTempFileStream::RemoveLeftovers(AppPath))
        Log.Add("removed the stale temporary file " + path);
}

void TForm1::FormShow() {
    DownloadIniVersionFile = AppPath + "/" + kManifestVersionFile;
    if (workFolderReady_)
        UpdateEntry(ManifestUrl(), DownloadIniVersionFile, DownloadIniCurrVersion, DownloadIniNewVersion);
    Timer.SetEnabled(true);
}

void TForm1::TimerTimer() {
    Timer.SetEnabled(false);
    if (workFolderReady_ && platform::FileExists(ManifestPath()))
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
    Log.Add("end: " + std::to_string(FailedEntries) + " file(s) failed, exit status " +
            std::to_string(ExitStatus()));
}

int TForm1::ExitStatus() const {
    return !workFolderReady_ ? 2 : FailedEntries > 0 ? 1 : 0;
}

void TForm1::HttpCliHeaderData(void*) {
    if (HttpCli.LastResponse().find("Last-Modified:") != std::string::npos)
        HTTPResponse = platform::TrimBlanks(HttpCli.LastResponse());
}

void TForm1::HttpCliRequestDone(void*, THttpRequest, std::uint16_t ErrCode) {
    requestError_ = ErrCode;
    FDoneFlag = true;
}

// What went wrong with the request that just ended, for the log.
std::string TForm1::RequestFailure(std::uint16_t error) const {
    if (error == 0)
        return std::to_string(HttpCli.StatusCode()) + " " + HttpCli.ReasonPhrase();
    if (error >= 10000 && !IsSslError(error))  // a TLS failure's reason names the certificate
        return SocketErrorText(error);
    return HttpCli.ReasonPhrase() + " (error " + std::to_string(error) + ")";
}

// Whether a HEAD of url ends with status 200 within two minutes. The window
// stays alive meanwhile; the wait sleeps until something arrives instead of
// spinning.
bool TForm1::IsAddressValid(const std::string& url) {
    HTTPResponse.clear();
    try {
        FDoneFlag = false;
        requestError_ = 0;
        HttpCli.URL = url;
        HttpCli.HeadASync();
        const std::uint32_t start = platform::GetTickCount();
        for (;;) {
            if (FDoneFlag) {
                const bool valid = requestError_ == 0 && HttpCli.StatusCode() == 200;
                headOutcome_ = valid ? "200 " + HttpCli.ReasonPhrase() : RequestFailure(requestError_);
                return valid;
            }
            const std::uint32_t waited = platform::GetTickCount() - start;
            if (waited > kHeadLimit || application_.Terminated()) {
                HttpCli.Abort();
                headOutcome_ = waited > kHeadLimit ? "no answer within 120 seconds" : "the window was closed";
                return false;
            }
            application_.WaitMessage(static_cast<int>(std::min<std::uint32_t>(100, kHeadLimit - waited + 1)));
            application_.ProcessMessages();
        }
    } catch (const std::exception& e) {
        headOutcome_ = e.what();
        return false;
    }
}

// The version file of a downloaded file, in the work folder.
std::string TForm1::VersionFileFor(const std::string& url) const {
    return AppPath + "/" + VersionFileName(url);
}

// A file that cannot be checked, or whose answer carries no version line,
// counts as failed: nobody can tell whether it is up to date.
void TForm1::CompareFileVersion(std::string& versionFile, std::string& currVersion, std::string& newVersion,
                                const std::string& downloadUrl) {
    if (versionFile.find_first_not_of(' ') == std::string::npos)
        versionFile = VersionFileFor(downloadUrl);
    currVersion = platform::FileExists(versionFile)
                      ? platform::SettingsFile(versionFile).ReadString("version", "ver", "")
                      : std::string();
    const bool valid = IsAddressValid(downloadUrl);
    if (valid && !HTTPResponse.empty())
        newVersion = HTTPResponse;
    std::string line = "check " + downloadUrl + ": ";
    if (!valid)
        line += "failed: " + headOutcome_;
    else if (HTTPResponse.empty())
        line += headOutcome_ + " without a Last-Modified line";
    else if (newVersion == currVersion)
        line += headOutcome_ + ", up to date: " + newVersion;
    else
        line += headOutcome_ + ", " + newVersion + " (recorded: " + OrNothing(currVersion) + ")";
    Log.Add(line);
    if (!valid || HTTPResponse.empty())
        entryFailed_ = true;
}

// Why the file just fetched as filename may not take its place, or "" when
// it may: the manifest is replaced only by a manifest, never by an error or
// login page that a server or proxy sends with status 200, and never by a
// document too large to be one (it is read whole into memory at every
// start).
std::string TForm1::ManifestRefusal(const std::string& filename, const std::string& path) {
    if (filename != DownloadIniFilename)
        return "";
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return "cannot read it: " + error.message();
    if (size > kMaxManifestSize)
        return "the answer is larger than " + std::to_string(kMaxManifestSize) + " bytes, too large for a manifest";
    const platform::SettingsFile file(path);
    if (file.HasSection("download") || file.HasSection("execute") || file.HasSection("execute-java"))
        return "";
    return "the answer holds none of the sections download, execute and execute-java";
}

// Fetches url into the work folder as filename. The body goes to a
// temporary file that replaces the old one only when the whole document
// arrived with a 2xx status: a failed download leaves the working copy
// exactly as it was.
bool TForm1::HTTPDownload(const std::string& url, const std::string& filename) {
    const std::string failed = "fetch " + url + " failed: ";
    notSigned_ = false;
    if (!IsPlainFileName(filename)) {
        Log.Add(failed + "the name \"" + filename + "\" does not stay in the work folder");
        return false;
    }
    if (!PrepareSignedFetch(url))
        return false;
    HttpCli.URL = url;
    try {
        platform::TTempFileStream file(AppPath);
        HttpCli.RcvdStream = &file;
        try {
            HttpCli.Get();
        } catch (const EHttpException& e) {
            HttpCli.RcvdStream = nullptr;
            Log.Add(failed + (e.ErrorCode == HttpCli.StatusCode() ? RequestFailure(0) : RequestFailure(e.ErrorCode)));
            return false;
        }
        HttpCli.RcvdStream = nullptr;
        if (HttpCli.StatusCode() < 200 || HttpCli.StatusCode() >= 300) {
            Log.Add(failed + RequestFailure(0));
            return false;
        }
        // Bytes that may not be taken are not even parsed.
        if (const std::string refusal = SignatureRefusal(url, file.FileName()); !refusal.empty()) {
            notSigned_ = true;
            Log.Add("refused " + url + ": " + refusal);
            return false;
        }
        if (const std::string refusal = ManifestRefusal(filename, file.FileName()); !refusal.empty()) {
            Log.Add(failed + refusal);
            return false;
        }
        // Like any file the user creates; the temporary file was private.
        file.SetMode(0666 & ~platform::ProcessUmask());
        file.CommitAs(AppPath + "/" + filename);
    } catch (const std::exception& e) {
        HttpCli.RcvdStream = nullptr;
        Log.Add(failed + e.what());
        return false;
    }
    Log.Add("fetched " + url + ": " + std::to_string(HttpCli.RcvdCount()) + " bytes into " + filename);
    return true;
}

// With signed updates, what a download needs before it starts: the
// manifest's signature, fetched first so that the manifest's bytes are
// checked as soon as they are complete, and for any other file the digest
// the manifest gives for it. False, with the reason logged, when it cannot
// start.
bool TForm1::PrepareSignedFetch(const std::string& url) {
    if (!Signing.Required())
        return true;
    if (url == ManifestUrl())
        return FetchSignature(url);
    if (!entryDigest_.empty())
        return true;
    notSigned_ = true;
    Log.Add("refused " + url + ": the signed manifest gives no SHA-256 digest for it");
    return false;
}

// Reads the manifest's signature file into signature_, at most
// kMaxSignatureSize bytes of it. A server that answers without a usable one
// refuses the update (notSigned_); one that cannot be reached fails the
// download like any other file.
bool TForm1::FetchSignature(const std::string& manifestUrl) {
    const std::string url = manifestUrl + kSignatureSuffix;
    LimitedMemoryStream text(kMaxSignatureSize);
    HttpCli.URL = url;
    HttpCli.RcvdStream = &text;
    std::uint16_t error = 0;
    std::string problem;
    try {
        HttpCli.Get();
    } catch (const EHttpException& e) {
        // A status of 400 or more is an answer too.
        error = e.ErrorCode == HttpCli.StatusCode() ? 0 : e.ErrorCode;
        problem = e.what();
    }
    HttpCli.RcvdStream = nullptr;
    if (error == 0 && HttpCli.StatusCode() >= 200 && HttpCli.StatusCode() < 300) {
        signature_ = text.Bytes();
        return true;
    }
    const bool tooLarge = error == httperror::DataNotHandled;
    notSigned_ = error == 0 || tooLarge;
    Log.Add("fetch " + url + " failed: " + (tooLarge ? "the signature file holds " + problem : RequestFailure(error)));
    return false;
}

// Why a fetched file may not take its place under signed updates, or "".
// A manifest taken raises the serial on record before it replaces the old
// one, so that no older release is taken after it, whatever fails next.
std::string TForm1::SignatureRefusal(const std::string& url, const std::string& path) {
    if (!Signing.Required())
        return "";
    if (url != ManifestUrl())
        return FileDigestProblem(path, entryDigest_);
    const std::string versionFile = AppPath + "/" + kManifestVersionFile;
    std::uint64_t serial = 0;
    std::string problem = Signing.CheckManifest(path, signature_, AcceptedSerial(versionFile), serial);
    if (problem.empty()) {
        RecordAcceptedSerial(versionFile, serial);
        Log.Add("signature of " + url + " verified, serial " + std::to_string(serial));
    }
    return problem;
}

// Unpacks a fetched archive into the work folder; false when the archive
// cannot be read or any of its items failed.
bool TForm1::ExtractArchive(const std::string& filename) {
    AbUnZipper.OnProcessItemFailure = [&](archive::TObject&, archive::TAbArchiveItem& item, archive::TAbProcessType,
                                          archive::TAbErrorClass, std::int32_t) {
        const archive::TAbArchive* opened = AbUnZipper.Archive();
        Log.Add("extract " + filename + ": " + item.FileName() + " failed: " +
                (opened ? opened->ItemFailureText() : std::string()));
    };
    bool clean = false;
    try {
        AbUnZipper.SetFileName(AppPath + "/" + filename);
        AbUnZipper.SetBaseDirectory(AppPath);
        AbUnZipper.ExtractFiles("*.*");
        const int failures = AbUnZipper.FailureCount();
        Log.Add("extracted " + filename + ": " + std::to_string(AbUnZipper.Count()) + " items, " +
                std::to_string(failures) + " failed");
        clean = failures == 0;
    } catch (const std::exception& e) {
        Log.Add("extract " + filename + " failed: " + e.what());
    }
    AbUnZipper.CloseArchive();
    AbUnZipper.OnProcessItemFailure = nullptr;
    return clean;
}

void TForm1::DownloadFileFromServer(std::string& versionFile, std::string& currVersion, std::string& newVersion,
                                    const std::string& downloadUrl) {
    if (currVersion == newVersion)
        return;
    const std::string filename = LastUrlSegment(downloadUrl, "/");
    if (!HTTPDownload(downloadUrl, filename)) {
        EntryFailed((notSigned_ ? kNotSignedMessage : "Unable to download file : ") + filename);
        return;
    }
    // A partly extracted archive is not recorded, so it is fetched again next time.
    if (filename.ends_with(".zip") && !ExtractArchive(filename)) {
        EntryFailed("Unable to extract file : " + filename);
        return;
    }
    WriteVersion(versionFile, newVersion);
}

void TForm1::WriteVersion(const std::string& versionFile, const std::string& version) {
    platform::SettingsFile(versionFile).WriteString("version", "ver", version);
    Log.Add("recorded " + versionFile + ": " + OrNothing(version));
}

void TForm1::EntryFailed(const std::string& message) {
    entryFailed_ = true;
    // Nobody is there to read it once the user has closed the window.
    if (!application_.Terminated())
        application_.ShowMessage(message);
}

// One file brought up to date. Whatever fails ends this file's update only;
// an error nobody expected is shown as it is.
void TForm1::UpdateEntry(const std::string& url, std::string& versionFile, std::string& currVersion,
                         std::string& newVersion) {
    entryFailed_ = false;
    try {
        CompareFileVersion(versionFile, currVersion, newVersion, url);
        if (currVersion != newVersion)
            DownloadFileFromServer(versionFile, currVersion, newVersion, url);
    } catch (const std::exception& e) {
        entryFailed_ = true;
        const platform::EIniFileException* write = dynamic_cast<const platform::EIniFileException*>(&e);
        Log.Add("update " + url + " failed: " + e.what() +
                (write ? std::string(": ") + std::strerror(write->ErrorCode()) : ""));
        if (!application_.Terminated())
            application_.ShowException(e.what());
    }
    if (entryFailed_)
        ++FailedEntries;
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
        const std::string key = platform::NameOfLine(line);
        const std::string url = platform::ValueOfName(lines, key);
        entryDigest_ = Signing.Required() ? ManifestDigest(ManifestPath(), key) : "";
        UpdateEntry(url, VersionFile, CurrVersion, NewVersion);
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
// opens the value of its first occurrence; an empty value opens nothing. A
// program the manifest says to execute is made executable when it is one (a
// fetched file has no execute bit). Failures are logged; the other entries
// still start.
void TForm1::OpenSection(const std::string& section, const std::string& parameters) {
    const std::vector<std::string> lines = SectionLines(ManifestPath(), section);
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
