// One update pass: the manifest and every file it lists, brought into the
// work folder as one release.
//
// 1. The manifest's version is asked for (HEAD) on the first update host
//    that can be reached, the next one taking over while a host cannot
//    be; the entries of the manifest that point at the first host are
//    then fetched from the one that answered. When no host can be
//    reached, or the manifest cannot be checked, fetched, or is refused
//    (not a manifest, not signed correctly), nothing is touched.
// 2. A changed manifest is fetched into the staging area (with its
//    signature, side by side, when updates are signed) and read from
//    there; an unchanged one from the work folder.
//    The files the manifest in place names are checked beside it, so that
//    an unchanged manifest costs no round trip before them.
// 3. Every entry is checked, and a changed one fetched into its resumable
//    download, checked against the signed digest, staged, and unpacked
//    into the staging area when it is a ".zip" — all at once, over the
//    request pool.
// 4. When every entry has ended and nothing that the release needs failed,
//    the release is committed (Release); otherwise it is discarded and the
//    previous release stays as it was.
//
// What the pass has to say comes out per entry in manifest order
// (OnReport), whatever order the answers came in: the entry's log lines
// are written when its turn comes, and its message (if any) and whether it
// changed something go to the display. A whole-run event (no host
// reachable, the deadline, a commit that failed) is said once.
//
// The deadline covers the whole pass: what is unfinished then fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/AbUnZipper.h"
#include "launcher/LauncherLog.h"
#include "launcher/PartialDownloads.h"
#include "launcher/Release.h"
#include "launcher/SignedUpdates.h"
#include "launcher/UpdatePool.h"
#include "platform/MemoryStream.h"

namespace launcher {

inline constexpr const char* kManifestVersionFile = "Curr_download_Version.ini";
inline constexpr const char* kNotSignedMessage = "The update is not signed correctly : ";

// The "name=value" lines of a section of the manifest, each value looked up
// by its key; empty when there is no manifest. With strict, a manifest that
// is there but cannot be read throws platform::EInOutError.
std::vector<std::string> ManifestSection(const std::string& manifest, const std::string& section,
                                         bool strict = false);

class UpdatePass {
public:
    struct Settings {
        std::vector<std::string> manifestUrls;  // one per update host, in the order tried
        std::uint32_t deadline = 60;            // seconds; 0: none
        UpdatePool::Settings pool;
        std::string updateKey;  // signed updates: the public key, "" for none
    };

    // One step of the pass, in manifest order.
    struct Report {
        bool entry = false;    // an entry of the manifest (the display advances)
        bool changed = false;  // it brought something new
        std::string message;   // for the user to acknowledge, "" for none
    };

    UpdatePass(std::string workFolder, std::string manifestName, Settings settings, LauncherLog& log);
    ~UpdatePass();
    UpdatePass(const UpdatePass&) = delete;
    UpdatePass& operator=(const UpdatePass&) = delete;

    // Starts the pass; it goes on from the loop. OnDone follows when it
    // has ended, never from inside Start.
    void Start();
    // Gives up what is still running; nothing new is installed.
    void Cancel();
    bool Ended() const { return ended_; }
    // Files that failed in this pass; the manifest counts as one.
    int Failures() const { return failures_; }

    // The number of entries, once the manifest to use is known.
    std::function<void(std::size_t)> OnEntries;
    std::function<void(const Report&)> OnReport;
    std::function<void()> OnDone;

private:
    struct Entry;

    // The manifest.
    void CheckManifest(std::size_t host);
    void ManifestChecked(std::size_t host, const UpdatePool::Result& result);
    void FetchManifest();
    void ManifestFetched();
    void TakeManifest();
    bool ManifestTaken(const std::string& path);
    void StartEntries(const std::string& manifestPath);
    // The entries.
    void CheckEarly();
    void CheckEntry(Entry& entry);
    void EntryChecked(Entry& entry, const UpdatePool::Result& result);
    void FetchEntry(Entry& entry);
    void EntryFetched(Entry& entry, const UpdatePool::Result& result);
    void StageEntry(Entry& entry);
    bool Extract(Entry& entry);
    void StageVersion(const std::string& stagedName, const std::string& versionFile, const std::string& version,
                      std::uint64_t serial);
    void EndEntry(Entry& entry, bool failed, bool blocks);
    void FailEntry(Entry& entry, const std::string& message, bool blocks = true);
    // The end.
    void ReportInOrder();
    bool SomethingNew() const;
    void Install();
    void Finish();
    void StopRun(const std::string& message);
    // Runs a step of an entry from a request's end; whatever it throws
    // fails the entry, so that every entry ends.
    void Guarded(Entry& entry, const std::function<void()>& step);
    void DeadlinePassed();

    std::string CheckLine(const std::string& url, const UpdatePool::Result& result, const std::string& recorded) const;
    std::string MirrorUrl(const std::string& url) const;
    static std::string Unreachable(const std::string& url, const std::string& reason);
    void Log(const std::string& line) { log_.Add(line); }

    std::string work_, manifestName_;
    Settings settings_;
    LauncherLog& log_;
    SignedUpdates signing_;
    // Before the pool: its clients write to the entries' files, so they go first.
    std::vector<std::unique_ptr<Entry>> entries_;
    UpdatePool pool_;
    Release release_;
    PartialDownloads partials_;
    archive::TAbUnZipper unzipper_;
    platform::SinkId sink_ = 0;

    // The manifest.
    std::size_t host_ = 0;  // the update host in use
    std::string manifestUrl_, manifestVersionFile_, manifestCurrent_, manifestNew_;
    bool manifestStaged_ = false;
    int manifestFetches_ = 0;
    platform::TMemoryStream signature_;
    std::unique_ptr<platform::TStream> manifestFile_;
    UpdatePool::Result manifestResult_, signatureResult_;
    std::uint64_t serial_ = 0;
    std::string manifestPath_;  // the manifest the entries come from

    // Checks of the files the manifest in place names, made beside the
    // manifest's, by URL: the result, or the entries waiting for it.
    struct EarlyCheck {
        std::optional<UpdatePool::Result> result;
        std::vector<Entry*> waiting;
    };
    std::map<std::string, EarlyCheck> early_;
    std::size_t reported_ = 0;
    std::set<std::string> hostsSaid_;  // unreachable hosts whose message was shown
    bool started_ = false, entriesStarted_ = false, stopped_ = false, cancelled_ = false, reporting_ = false;
    bool deadlinePassed_ = false, ended_ = false;
    int failures_ = 0;
    bool blocked_ = false;  // something the release needs failed
};

}  // namespace launcher
