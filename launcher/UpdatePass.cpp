#include "launcher/UpdatePass.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "launcher/UrlNames.h"
#include "platform/FileContents.h"
#include "platform/FileSystem.h"
#include "platform/FileUtils.h"
#include "platform/SettingsFile.h"
#include "platform/StringList.h"

namespace launcher {

namespace {

constexpr std::uintptr_t kDeadlineTimer = 1;
constexpr const char* kManifestPath = "/korvane-tessup/apps/update/download.ini";

std::string OrNothing(const std::string& version) {
    return version.empty() ? "nothing" : version;
}

// scheme://host[:port] of a URL as it was written.
std::string OriginOf(const std::string& url) {
    const auto scheme = url.find("://");
    const auto path = url.find_first_of("/?#", scheme == std::string::npos ? 0 : scheme + 3);
    return url.substr(0, path);
}

bool Succeeded(const UpdatePool::Result& result) {
    return result.error == 0 && result.status >= 200 && result.status < 300;
}

// How a request ended, for the log: the status, or why there was none.
std::string Outcome(const UpdatePool::Result& result) {
    return result.error == 0 ? std::to_string(result.status) + " " + result.reason : result.reason;
}

// A manifest, not an error or login page that a server or proxy sends with
// status 200.
bool IsManifest(const std::string& path) {
    const platform::SettingsFile file(path, true);
    return file.HasSection("download") || file.HasSection("execute") || file.HasSection("execute-java");
}

// The version a version file records; "" when there is none. Throws when
// the file is there but cannot be read.
std::string RecordedVersion(const std::string& versionFile) {
    return platform::FileExists(versionFile) ? platform::SettingsFile(versionFile, true).ReadString("version", "ver", "")
                                             : std::string();
}

bool IsYes(const std::string& value) {
    return platform::SameText(value, "yes") || platform::SameText(value, "true") || value == "1" ||
           platform::SameText(value, "on");
}

}  // namespace

std::vector<std::string> ManifestSection(const std::string& manifest, const std::string& section, bool strict) {
    std::vector<std::string> lines;
    if (platform::FileExists(manifest))
        platform::SettingsFile(manifest, strict).ReadSectionValues(section, lines);
    return lines;
}

struct UpdatePass::Entry {
    std::size_t index = 0;
    std::string key, url, requestUrl, filename, versionName, digest;
    bool hasRecord = false;  // a version file is there: the file was fetched before
    std::string recorded, current;
    std::unique_ptr<PartialDownloads::File> file;
    std::vector<std::string> lines;  // for the log, in its turn
    std::string message;
    std::string unreachable;  // the message when its server could not be reached
    bool checkFailed = false, ended = false, changed = false;
    bool unpacked = false;  // an archive, unpacked into the staging area
};

UpdatePass::UpdatePass(std::string workFolder, std::string manifestName, Settings settings, LauncherLog& log)
    : work_(std::move(workFolder)), manifestName_(std::move(manifestName)), settings_(std::move(settings)),
      log_(log), signing_(settings_.updateKey), pool_(settings_.pool), release_(work_), partials_(work_) {
    release_.OnLog = [this](const std::string& line) { Log(line); };
    unzipper_.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
}

UpdatePass::~UpdatePass() {
    if (sink_)
        platform::ThreadLoop::Current().DestroySink(sink_);
}

void UpdatePass::Start() {
    started_ = true;
    platform::ThreadLoop& loop = platform::ThreadLoop::Current();
    sink_ = loop.CreateSink([this](platform::LoopMessage& message) {
        if (message.msg == platform::kTimerMessage && !ended_)
            DeadlinePassed();
    });
    if (settings_.deadline > 0)
        loop.SetTimer(sink_, kDeadlineTimer, settings_.deadline * 1000);
    manifestVersionFile_ = work_ + "/" + kManifestVersionFile;
    CheckManifest(0);
    CheckEarly();
}

// The files of the manifest in place are asked for side by side with the
// manifest itself: most starts find it unchanged, and then its check is
// not one round trip more before theirs. Only HEAD requests, which change
// nothing; what a changed manifest no longer names is never fetched.
void UpdatePass::CheckEarly() {
    for (const std::string& line : ManifestSection(work_ + "/" + manifestName_, "download")) {
        const std::string url = line.substr(line.find('=') + 1);
        if (url.empty() || early_.count(url) != 0)
            continue;
        early_[url];
        pool_.Submit(UpdatePool::Request::Head(url), [this, url](const UpdatePool::Result& r) {
            EarlyCheck& check = early_[url];
            check.result = r;
            for (Entry* entry : std::exchange(check.waiting, {}))
                Guarded(*entry, [&] { EntryChecked(*entry, r); });
        });
    }
}

// ---- The manifest -----------------------------------------------------------

void UpdatePass::CheckManifest(std::size_t host) {
    host_ = host;
    manifestUrl_ = settings_.manifestUrls.at(host);
    pool_.Submit(UpdatePool::Request::Head(manifestUrl_), [this, host](const UpdatePool::Result& r) {
        try {
            ManifestChecked(host, r);
        } catch (const std::exception& e) {
            ++failures_;
            StopRun(e.what());
        }
    });
}

void UpdatePass::ManifestChecked(std::size_t host, const UpdatePool::Result& result) {
    if (stopped_)
        return;
    if (deadlinePassed_) {
        ++failures_;
        StopRun("");
        return;
    }
    // Our own records are read strictly throughout: one that cannot be read
    // is no record of "nothing", and stops the run.
    manifestCurrent_ = RecordedVersion(manifestVersionFile_);
    if (result.hostUnreachable && !deadlinePassed_ && host + 1 < settings_.manifestUrls.size()) {
        Log("the update server " + OriginOf(manifestUrl_) + " cannot be reached: " + result.reason +
            "; trying " + OriginOf(settings_.manifestUrls[host + 1]));
        CheckManifest(host + 1);
        return;
    }
    Log(CheckLine(manifestUrl_, result, manifestCurrent_));
    const bool valid = result.error == 0 && result.status == 200;
    if (!valid || result.lastModified.empty())
        ++failures_;
    if (result.hostUnreachable) {
        StopRun(Unreachable(manifestUrl_, result.reason));
        return;
    }
    manifestNew_ = valid ? result.lastModified : "";
    if (manifestNew_ != manifestCurrent_) {
        FetchManifest();
        return;
    }
    // Unchanged; or it cannot be told, and nothing was ever taken.
    if (valid && !manifestNew_.empty())
        StartEntries(work_ + "/" + manifestName_);
    else
        StopRun("");
}

// With signed updates the signature comes along, side by side.
void UpdatePass::FetchManifest() {
    try {
        manifestFile_ = std::make_unique<platform::TFileStream>(release_.StagingPath("manifest"),
                                                                platform::TFileMode::fmCreate);
    } catch (const std::exception& e) {
        Log("fetch " + manifestUrl_ + " failed: " + e.what());
        ++failures_;
        StopRun("Unable to download file : " + manifestName_);
        return;
    }
    manifestFetches_ = signing_.Required() ? 2 : 1;
    if (signing_.Required()) {
        pool_.Submit(UpdatePool::Request::Get(manifestUrl_ + kSignatureSuffix, &signature_, kMaxSignatureSize),
                     [this](const UpdatePool::Result& r) {
                         signatureResult_ = r;
                         if (--manifestFetches_ == 0)
                             ManifestFetched();
                     });
    }
    pool_.Submit(UpdatePool::Request::Get(manifestUrl_, manifestFile_.get(), kMaxManifestSize),
                 [this](const UpdatePool::Result& r) {
        manifestResult_ = r;
        if (--manifestFetches_ == 0)
            ManifestFetched();
    });
}

void UpdatePass::ManifestFetched() {
    manifestFile_.reset();
    if (stopped_)
        return;
    try {
        TakeManifest();
    } catch (const std::exception& e) {
        ++failures_;
        StopRun(e.what());
    }
}

void UpdatePass::TakeManifest() {
    const std::string failed = "Unable to download file : " + manifestName_;
    if (signing_.Required() && !Succeeded(signatureResult_)) {
        const UpdatePool::Result& r = signatureResult_;
        Log("fetch " + manifestUrl_ + kSignatureSuffix + " failed: " +
            (r.tooLarge ? "the signature file holds more than " + std::to_string(kMaxSignatureSize) + " bytes"
                        : Outcome(r)));
        ++failures_;
        // An answer without a usable signature refuses the update; no
        // answer at all is no signing problem.
        const bool answered = r.error == 0 || r.tooLarge;
        StopRun(r.hostUnreachable ? Unreachable(manifestUrl_, r.reason)
                : deadlinePassed_ ? ""
                : answered        ? kNotSignedMessage + manifestName_
                                  : failed);
        return;
    }
    const UpdatePool::Result& r = manifestResult_;
    if (!Succeeded(r)) {
        Log("fetch " + manifestUrl_ + " failed: " + Outcome(r));
        ++failures_;
        StopRun(r.hostUnreachable ? Unreachable(manifestUrl_, r.reason) : deadlinePassed_ ? "" : failed);
        return;
    }
    const std::string path = work_ + "/" + Release::kStagingFolder + "/manifest";
    if (!ManifestTaken(path))
        return;
    Log("fetched " + manifestUrl_ + ": " + std::to_string(r.bytes) + " bytes for " + manifestName_);
    manifestStaged_ = true;
    StartEntries(path);
}

// A manifest is taken only when it is one (never an error or login page
// that a server or proxy sends with status 200) and, with signed updates,
// when its signature verifies and its serial is not below the one taken
// before.
bool UpdatePass::ManifestTaken(const std::string& path) {
    if (signing_.Required()) {
        const std::string problem = signing_.CheckManifest(path, signature_.Bytes(),
                                                           AcceptedSerial(manifestVersionFile_), serial_);
        if (!problem.empty()) {
            Log("refused " + manifestUrl_ + ": " + problem);
            ++failures_;
            StopRun(kNotSignedMessage + manifestName_);
            return false;
        }
        Log("signature of " + manifestUrl_ + " verified, serial " + std::to_string(serial_));
    }
    if (IsManifest(path))
        return true;
    Log("fetch " + manifestUrl_ + " failed: the answer holds none of the sections download, execute and execute-java");
    ++failures_;
    StopRun("Unable to download file : " + manifestName_);
    return false;
}

void UpdatePass::StartEntries(const std::string& manifestPath) {
    manifestPath_ = manifestPath;
    const std::vector<std::string> lines = ManifestSection(manifestPath, "download", true);
    for (const std::string& line : lines) {
        auto entry = std::make_unique<Entry>();
        entry->index = entries_.size();
        entry->key = platform::NameOfLine(line);
        entry->url = platform::ValueOfName(lines, entry->key);
        entry->requestUrl = MirrorUrl(entry->url);
        entry->filename = LastUrlSegment(entry->url, "/");
        entry->versionName = VersionFileName(entry->url);
        const std::string versionFile = work_ + "/" + entry->versionName;
        entry->hasRecord = platform::FileExists(versionFile);
        entry->recorded = RecordedVersion(versionFile);
        if (signing_.Required())
            entry->digest = ManifestDigest(manifestPath, entry->key);
        entries_.push_back(std::move(entry));
    }
    entriesStarted_ = true;
    if (OnEntries)
        OnEntries(entries_.size());
    for (auto& entry : entries_)
        CheckEntry(*entry);
    ReportInOrder();
}

// ---- The entries ------------------------------------------------------------

void UpdatePass::CheckEntry(Entry& entry) {
    if (const auto early = early_.find(entry.requestUrl); early != early_.end()) {
        if (!early->second.result)
            early->second.waiting.push_back(&entry);
        else
            Guarded(entry, [&] { EntryChecked(entry, *early->second.result); });
        return;
    }
    pool_.Submit(UpdatePool::Request::Head(entry.requestUrl), [this, &entry](const UpdatePool::Result& r) {
        Guarded(entry, [&] { EntryChecked(entry, r); });
    });
}

// The version table: a file is fetched whenever the server's version
// differs from the one on record. A file whose server has no version for it
// counts as failed, since nobody can tell whether it is up to date; a file
// that cannot be had at all and was never fetched keeps the release from
// being installed without it.
void UpdatePass::EntryChecked(Entry& entry, const UpdatePool::Result& result) {
    const bool valid = result.error == 0 && result.status == 200;
    entry.current = valid ? result.lastModified : "";
    entry.lines.push_back(CheckLine(entry.url, result, entry.recorded));
    entry.checkFailed = !valid || result.lastModified.empty();
    if (deadlinePassed_) {
        FailEntry(entry, "");
        return;
    }
    if (result.hostUnreachable) {
        entry.unreachable = Unreachable(entry.requestUrl, result.reason);
        FailEntry(entry, "");
        return;
    }
    if (entry.current == entry.recorded) {
        // Never fetched and not to be had now: the release cannot be
        // installed without it.
        if (!valid && !entry.hasRecord)
            FailEntry(entry, "Unable to download file : " + entry.filename);
        else
            EndEntry(entry, entry.checkFailed, false);
        return;
    }
    FetchEntry(entry);
}

void UpdatePass::FetchEntry(Entry& entry) {
    const std::string failed = "fetch " + entry.url + " failed: ";
    if (!IsPlainFileName(entry.filename) || entry.filename.starts_with(".kt-")) {
        entry.lines.push_back(failed + "the name \"" + entry.filename + "\" does not stay in the work folder");
        FailEntry(entry, "Unable to download file : " + entry.filename);
        return;
    }
    if (signing_.Required() && entry.digest.empty()) {
        entry.lines.push_back("refused " + entry.url + ": the signed manifest gives no SHA-256 digest for it");
        FailEntry(entry, kNotSignedMessage + entry.filename);
        return;
    }
    try {
        entry.file = partials_.Open(entry.url, entry.index, entry.current);
    } catch (const std::exception& e) {
        entry.lines.push_back(failed + e.what());
        FailEntry(entry, "Unable to download file : " + entry.filename);
        return;
    }
    UpdatePool::Request request = UpdatePool::Request::Get(entry.requestUrl, entry.file.get());
    request.resumeFrom = entry.file->ResumeFrom();
    request.ifRange = entry.file->IfRange();
    pool_.Submit(request, [this, &entry](const UpdatePool::Result& r) {
        Guarded(entry, [&] { EntryFetched(entry, r); });
    });
}

void UpdatePass::EntryFetched(Entry& entry, const UpdatePool::Result& result) {
    if (!Succeeded(result)) {
        partials_.Keep(*entry.file);
        entry.file.reset();
        entry.lines.push_back("fetch " + entry.url + " failed: " + Outcome(result));
        if (result.hostUnreachable)
            entry.unreachable = Unreachable(entry.requestUrl, result.reason);
        FailEntry(entry, result.hostUnreachable || deadlinePassed_ ? "" : "Unable to download file : " + entry.filename);
        return;
    }
    const std::int64_t resumedAt = result.resumed ? entry.file->ResumeFrom() : 0;
    entry.lines.push_back("fetched " + entry.url + ": " + std::to_string(result.bytes) + " bytes for " +
                          entry.filename + (resumedAt > 0 ? " (continued after " + std::to_string(resumedAt) +
                                                                " bytes fetched before)"
                                                          : ""));
    StageEntry(entry);
}

// The fetched file goes to the staging area with what it brings: the items
// of an archive and the version to record.
void UpdatePass::StageEntry(Entry& entry) {
    const std::string downloaded = entry.file->FileName();
    try {
        if (signing_.Required()) {
            if (const std::string problem = FileDigestProblem(downloaded, entry.digest); !problem.empty()) {
                partials_.Forget(*entry.file);
                entry.file.reset();
                entry.lines.push_back("refused " + entry.url + ": " + problem);
                FailEntry(entry, kNotSignedMessage + entry.filename);
                return;
            }
        }
        if (entry.filename == manifestName_ && !IsManifest(downloaded)) {
            partials_.Forget(*entry.file);
            entry.file.reset();
            entry.lines.push_back("fetch " + entry.url + " failed: the answer is no manifest");
            FailEntry(entry, "Unable to download file : " + entry.filename);
            return;
        }
        const std::string staged = "file-" + std::to_string(entry.index);
        if (!platform::RenameFile(downloaded, release_.StagingPath(staged)))
            throw platform::EInOutError("Cannot stage \"" + entry.filename + "\": " + std::strerror(errno), errno);
        partials_.Forget(*entry.file);
        entry.file.reset();
        if (entry.filename.ends_with(".zip") && !Extract(entry)) {
            FailEntry(entry, "Unable to extract file : " + entry.filename);
            return;
        }
        const std::string version = "version-" + std::to_string(entry.index);
        StageVersion(version, work_ + "/" + entry.versionName, entry.current, 0);
    } catch (const std::exception& e) {
        if (entry.file) {
            partials_.Forget(*entry.file);
            entry.file.reset();
        }
        entry.lines.push_back("update " + entry.url + " failed: " + e.what());
        FailEntry(entry, e.what());
        return;
    }
    entry.changed = true;
    EndEntry(entry, entry.checkFailed, false);
}

// Unpacks a staged archive into a staging folder of its own; false when the
// archive cannot be read or any of its items failed.
bool UpdatePass::Extract(Entry& entry) {
    const std::string tree = "tree-" + std::to_string(entry.index);
    const std::string base = release_.StagingPath(tree);
    platform::ForceDirectories(base);
    unzipper_.OnProcessItemFailure = [&](archive::TObject&, archive::TAbArchiveItem& item, archive::TAbProcessType,
                                         archive::TAbErrorClass, std::int32_t) {
        const archive::TAbArchive* opened = unzipper_.Archive();
        entry.lines.push_back("extract " + entry.filename + ": " + item.FileName() + " failed: " +
                              (opened ? opened->ItemFailureText() : std::string()));
    };
    bool clean = false;
    try {
        unzipper_.SetFileName(release_.StagingPath("file-" + std::to_string(entry.index)));
        unzipper_.SetBaseDirectory(base);
        unzipper_.ExtractFiles("*.*");
        const int failures = unzipper_.FailureCount();
        entry.lines.push_back("extracted " + entry.filename + ": " + std::to_string(unzipper_.Count()) + " items, " +
                              std::to_string(failures) + " failed");
        clean = failures == 0;
    } catch (const std::exception& e) {
        entry.lines.push_back("extract " + entry.filename + " failed: " + e.what());
    }
    unzipper_.CloseArchive();
    unzipper_.OnProcessItemFailure = nullptr;
    entry.unpacked = clean;
    return clean;
}

// A version file of the release: the one in place with the new version
// (and, for the manifest of a signed release, its serial).
void UpdatePass::StageVersion(const std::string& stagedName, const std::string& versionFile,
                              const std::string& version, std::uint64_t serial) {
    const std::string staged = release_.StagingPath(stagedName);
    std::string bytes;
    const platform::FileReadStatus read = platform::ReadFileContents(versionFile, bytes);
    if (read == platform::FileReadStatus::frsFailed)
        throw platform::EInOutError("Cannot read " + versionFile + ": " + std::strerror(errno), errno);
    if (read == platform::FileReadStatus::frsRead && !platform::ReplaceFileContents(staged, bytes))
        throw platform::EIniFileException("Unable to write to " + staged, errno);
    platform::SettingsFile(staged).WriteString("version", "ver", version);
    if (serial > 0)
        RecordAcceptedSerial(staged, serial);
}

void UpdatePass::Guarded(Entry& entry, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        if (entry.ended)
            return;  // an entry that has ended already keeps its outcome
        if (entry.file) {
            partials_.Forget(*entry.file);
            entry.file.reset();
        }
        entry.lines.push_back("update " + entry.url + " failed: " + e.what());
        FailEntry(entry, e.what());
    }
}

void UpdatePass::FailEntry(Entry& entry, const std::string& message, bool blocks) {
    entry.message = cancelled_ ? "" : message;
    EndEntry(entry, true, blocks);
}

void UpdatePass::EndEntry(Entry& entry, bool failed, bool blocks) {
    entry.ended = true;
    if (failed)
        ++failures_;
    if (blocks)
        blocked_ = true;
    ReportInOrder();
}

// ---- The end ----------------------------------------------------------------

// Each entry's lines and message come out in manifest order, once all
// before it have ended. A display may run a modal message from OnReport, so
// the turn is taken before it is handed over, and a report asked for
// meanwhile waits for this loop.
void UpdatePass::ReportInOrder() {
    if (reporting_ || ended_)
        return;
    reporting_ = true;
    while (reported_ < entries_.size() && entries_[reported_]->ended) {
        Entry& entry = *entries_[reported_++];
        for (const std::string& line : entry.lines)
            Log(line);
        Report report{true, entry.changed, entry.message};
        if (!entry.unreachable.empty() && hostsSaid_.insert(OriginOf(entry.requestUrl)).second)
            report.message = entry.unreachable;
        if (OnReport)
            OnReport(report);
    }
    reporting_ = false;
    if (entriesStarted_ && reported_ == entries_.size())
        Install();
}

bool UpdatePass::SomethingNew() const {
    return manifestStaged_ || std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return e->changed; });
}

void UpdatePass::Install() {
    if (ended_)
        return;
    if (cancelled_ || blocked_ || deadlinePassed_) {
        if (SomethingNew())
            Log("the release was not installed: " + std::to_string(failures_) +
                " file(s) failed; the previous release stays");
        release_.Discard();
        Finish();
        return;
    }
    if (!SomethingNew()) {
        Finish();
        return;
    }
    bool prune = false;
    try {
        // In manifest order, whatever order the files came in: of two
        // entries with one name, the later one's file is the one in place.
        for (const auto& entry : entries_) {
            if (!entry->changed)
                continue;
            const std::string index = std::to_string(entry->index);
            release_.AddFile(entry->filename, "file-" + index, entry->filename);
            if (entry->unpacked)
                release_.AddTree(entry->filename, "tree-" + index);
            release_.AddVersion(entry->filename, "version-" + index, entry->versionName);
        }
        for (const auto& entry : entries_) {
            if (entry->changed)
                continue;
            std::vector<std::string> known;
            for (const std::string& name : {entry->filename, entry->versionName}) {
                if (IsPlainFileName(name) && platform::FileExists(work_ + "/" + name))
                    known.push_back(name);
            }
            release_.KeepOwner(entry->filename, known);
        }
        if (manifestStaged_) {
            release_.AddLast("manifest", manifestName_);
            StageVersion("manifest-version", manifestVersionFile_, manifestNew_, serial_);
            release_.AddLast("manifest-version", kManifestVersionFile);
        }
        prune = IsYes(platform::SettingsFile(manifestPath_, true).ReadString("manifest", "prune", ""));
    } catch (const std::exception& e) {
        ++failures_;
        Log("the release was not installed: " + std::string(e.what()));
        release_.Discard();
        if (OnReport)
            OnReport({false, false, e.what()});
        Finish();
        return;
    }
    const std::string problem = release_.Commit(prune);
    if (!problem.empty() && !release_.Committed())
        release_.Discard();
    if (problem.empty() || release_.Committed()) {
        for (const auto& entry : entries_) {
            if (entry->changed)
                Log("recorded " + work_ + "/" + entry->versionName + ": " + OrNothing(entry->current));
        }
        if (manifestStaged_)
            Log("recorded " + manifestVersionFile_ + ": " + OrNothing(manifestNew_));
    }
    if (problem.empty()) {
        Log("installed the release" + std::string(prune ? ", removing what it no longer has" : ""));
    } else {
        ++failures_;
        Log("the release was not installed: " + problem);
        if (OnReport)
            OnReport({false, false, "The update could not be installed: " + problem});
    }
    Finish();
}

void UpdatePass::Finish() {
    if (ended_)
        return;
    ended_ = true;
    platform::ThreadLoop::Current().KillTimer(sink_, kDeadlineTimer);
    Log(std::to_string(pool_.RequestsEnded()) + " request(s) over " + std::to_string(pool_.ConnectionsMade()) +
        " connection(s)" +
        (pool_.SessionsResumed() > 0 ? ", " + std::to_string(pool_.SessionsResumed()) + " resuming a TLS session"
                                     : ""));
    // Every file is where it belongs: nothing kept for resuming is needed.
    if (failures_ == 0)
        partials_.Clear();
    if (OnDone)
        OnDone();
}

// The run ends before any entry: nothing is touched.
void UpdatePass::StopRun(const std::string& message) {
    stopped_ = true;
    if (!message.empty() && !cancelled_ && OnReport)
        OnReport({false, false, message});
    release_.Discard();
    Finish();
}

void UpdatePass::DeadlinePassed() {
    platform::ThreadLoop::Current().KillTimer(sink_, kDeadlineTimer);
    if (deadlinePassed_ || ended_)
        return;
    deadlinePassed_ = true;
    const std::string text = "The update did not finish within " + std::to_string(settings_.deadline) + " seconds";
    Log(text + "; what is unfinished fails and the previous release stays");
    if (OnReport)
        OnReport({false, false, text});
    pool_.AbortAll("not finished within the update's " + std::to_string(settings_.deadline) + " seconds");
}

void UpdatePass::Cancel() {
    if (ended_ || !started_)
        return;
    cancelled_ = true;
    ended_ = true;
    ++failures_;  // nothing new was installed: the run did not bring the folder up to date
    Log("the window was closed: the update stops, the previous release stays");
    for (auto& entry : entries_) {
        if (entry->file)
            partials_.Keep(*entry->file);
    }
    release_.Discard();
}

std::string UpdatePass::CheckLine(const std::string& url, const UpdatePool::Result& result,
                                  const std::string& recorded) const {
    const bool valid = result.error == 0 && result.status == 200;
    std::string line = "check " + url + ": ";
    if (!valid)
        return line + "failed: " + Outcome(result);
    line += Outcome(result);
    if (result.lastModified.empty())
        return line + " without a Last-Modified line";
    if (result.lastModified == recorded)
        return line + ", up to date: " + recorded;
    return line + ", " + result.lastModified + " (recorded: " + OrNothing(recorded) + ")";
}

// Entries on the first update host are fetched from the one that answered.
std::string UpdatePass::MirrorUrl(const std::string& url) const {
    if (host_ == 0)
        return url;
    const auto originOf = [](const std::string& manifestUrl) {
        return manifestUrl.substr(0, manifestUrl.size() - std::strlen(kManifestPath));
    };
    const std::string first = originOf(settings_.manifestUrls.front());
    if (url.compare(0, first.size(), first) != 0 || (url.size() > first.size() && url[first.size()] != '/'))
        return url;
    return originOf(settings_.manifestUrls[host_]) + url.substr(first.size());
}

std::string UpdatePass::Unreachable(const std::string& url, const std::string& reason) {
    return "The update server " + OriginOf(url) + " cannot be reached: " + reason;
}

}  // namespace launcher
