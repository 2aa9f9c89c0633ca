/*
 * Installs a release all or nothing within the work folder. Callers place files under the staging
 * folder via StagingPath and register them with the Add* and KeepOwner calls. Commit then plans
 * ordered steps (moves out of staging, folder creations, removals), checks them, writes them as a
 * journal and applies them. The record of which owner installed which path is rewritten as one of
 * those moves. A start that finds a journal calls Recover, which replays it. Discard drops the
 * staging folder and everything registered.
 */
#include "launcher/Release.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "platform/FileContents.h"
#include "platform/FileSystem.h"
#include "platform/FolderMoves.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// The journal's first line; ParseJournal refuses a journal whose first line differs.
constexpr const char* kJournalHeader = "korvane-journal 1";
// The journal's last line; a journal cut short before it is refused.
constexpr const char* kJournalEnd = "end";
// The first line of the install record; a record with any other header reads as empty.
constexpr const char* kRecordHeader = "korvane-installed 1";
// Names inside the staging folder; the record and the journal are written there before they are
// moved into place.
constexpr const char* kRecordName = "installed";
constexpr const char* kJournalName = "journal";
// A step that fails is tried this often in all before the commit gives up
// for this start; a failing disk rarely fails the same call twice.
constexpr int kAttempts = 3;

// Paths may hold any byte but "/" separators and NUL; tabs, line ends and
// backslashes are escaped so that a line holds one step.
std::string Escape(const std::string& text) {
    std::string out;
    // The backslash is doubled so a name holding a real backslash followed by t stays distinct
    // from an escaped tab. A tab becomes backslash-t, while backslash-t in a name becomes
    // backslash-backslash-t.
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Returns false on a lone backslash at the end, or on an escape that Escape does not produce.
// ReadRecord then skips the line, and ParseJournal refuses the journal.
bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// A trailing newline adds no empty line: text with "a" and "b" gives {"a", "b"} whether or not it
// ends in a newline.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// A relative path without "." or ".." parts (nor empty ones).
bool StaysBelow(const std::string& path) {
    if (path.empty() || path.front() == '/')
        return false;
    // The loop runs up to size() inclusive so the last part is checked too. "a//b" and "a/" each
    // have an empty part and fail, which is why folder entries lose their '/' before this check.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

// A path that stays in the work folder and is none of the launcher's own.
bool IsReleasePath(const std::string& path) {
    // Only the first part's prefix is checked, so the launcher's .kt- entries at the top of the
    // work folder are refused while "x/.kt-y" passes.
    return StaysBelow(path) && !path.starts_with(".kt-");
}

std::string StagedPath(const std::string& name) {
    return std::string(Release::kStagingFolder) + "/" + name;
}

std::vector<std::pair<std::string, std::string>> ReadRecord(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> owned;
    std::string text;
    const platform::FileReadStatus status = platform::ReadFileContents(path, text);
    // A read failure throws, which ends planning before anything is installed. A missing file
    // means no record exists yet.
    if (status == platform::FileReadStatus::frsFailed)
        throw platform::EInOutError("Cannot read " + path + ": " + std::strerror(errno), errno);
    if (status == platform::FileReadStatus::frsMissing)
        return owned;
    const std::vector<std::string> lines = SplitLines(text);
    if (lines.empty() || lines.front() != kRecordHeader)
        return owned;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto tab = lines[i].find('\t');
        std::string owner, item;
        if (tab != std::string::npos && Unescape(lines[i].substr(0, tab), owner) &&
            Unescape(lines[i].substr(tab + 1), item) && IsReleasePath(item.ends_with('/') ? item.substr(0, item.size() - 1) : item))
            owned.emplace_back(owner, item);
    }
    return owned;
}

// Counts separators: "a/b/" gives 2 and "a/" gives 1, so deeper folders sort first for removal.
std::size_t Depth(const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

// One step per line: the kind and a blank; for M the escaped source and a tab; the escaped target;
// and for D a tab and the mode in decimal (0755 is written 493).
std::string JournalText(const std::vector<Release::Step>& steps) {
    std::string text = std::string(kJournalHeader) + "\n";
    for (const Release::Step& step : steps) {
        text += step.kind;
        text += ' ';
        if (step.kind == 'M')
            text += Escape(step.source) + "\t";
        text += Escape(step.target);
        if (step.kind == 'D')
            text += "\t" + std::to_string(step.mode);
        text += '\n';
    }
    return text + kJournalEnd + "\n";
}

bool ParseJournal(const std::string& text, std::vector<Release::Step>& steps) {
    steps.clear();
    const std::vector<std::string> lines = SplitLines(text);
    // Both the header and the end line are required, so a journal truncated anywhere is refused as
    // a whole.
    if (lines.size() < 2 || lines.front() != kJournalHeader || lines.back() != kJournalEnd)
        return false;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() < 3 || line[1] != ' ' || std::string_view("MDRX").find(line[0]) == std::string_view::npos)
            return false;
        Release::Step step{line[0], "", "", 0};
        const std::string rest = line.substr(2);
        const auto tab = rest.find('\t');
        const bool twoFields = step.kind == 'M' || step.kind == 'D';
        // Escaping keeps raw tabs out of paths, so a tab appears exactly when the kind carries two
        // fields.
        if (twoFields != (tab != std::string::npos))
            return false;
        if (step.kind == 'M') {
            // A move may take only from the staging folder.
            if (!Unescape(rest.substr(0, tab), step.source) || !Unescape(rest.substr(tab + 1), step.target) ||
                !step.source.starts_with(std::string(Release::kStagingFolder) + "/"))
                return false;
        } else if (!Unescape(rest.substr(0, tab), step.target)) {
            return false;
        }
        if (step.kind == 'D') {
            const std::string mode = rest.substr(tab + 1);
            // At most four decimal digits, masked to the permission bits: "493" gives 0755.
            if (mode.empty() || mode.size() > 4 || mode.find_first_not_of("0123456789") != std::string::npos)
                return false;
            step.mode = static_cast<unsigned>(std::stoul(mode)) & 07777;
        }
        // Targets and sources must stay below the work folder; one bad line refuses the whole
        // journal.
        if (!StaysBelow(step.target) || (step.kind == 'M' && !StaysBelow(step.source)))
            return false;
        steps.push_back(std::move(step));
    }
    return true;
}

Release::Release(std::string workFolder) : work_(std::move(workFolder)) {}

void Release::Log(const std::string& line) const {
    if (OnLog)
        OnLog(line);
}

std::string Release::StagingPath(const std::string& name) {
    // The staging folder is made once per release and kept private to the user (0700). Discard
    // clears the flag, so the next release makes it again.
    if (!stagingMade_) {
        platform::CreateFoldersBelow(work_, kStagingFolder, 0700);
        stagingMade_ = true;
    }
    return work_ + "/" + StagedPath(name);
}

// The Add* calls only record; nothing moves before Commit. Kinds F and T are content and are moved
// first, V comes after the content, and L comes after the install record. F, T and V entries are
// recorded under their owner, while L entries are not recorded at all.
void Release::AddFile(const std::string& owner, const std::string& stagedName, const std::string& target) {
    staged_.push_back({'F', owner, stagedName, target});
}

void Release::AddTree(const std::string& owner, const std::string& stagedName) {
    staged_.push_back({'T', owner, stagedName, ""});
}

void Release::AddVersion(const std::string& owner, const std::string& stagedName, const std::string& target) {
    staged_.push_back({'V', owner, stagedName, target});
}

void Release::AddLast(const std::string& stagedName, const std::string& target) {
    staged_.push_back({'L', "", stagedName, target});
}

// paths are what owner is known to have installed; NewRecord uses them for an owner that is not
// restaged this time.
void Release::KeepOwner(const std::string& owner, const std::vector<std::string>& paths) {
    kept_.emplace_back(owner, paths);
}

bool Release::Empty() const {
    return staged_.empty();
}

// Folders first (a folder sorts before what it holds), each with its mode,
// then files and links.
void Release::AddTreeSteps(const std::string& owner, const std::string& stagedName, std::vector<Step>& steps,
                           std::vector<Owned>& owned) const {
    const fs::path root = work_ + "/" + StagedPath(stagedName);
    std::vector<std::pair<std::string, fs::file_status>> items;
    std::error_code ec;
    // An error ends the walk and is thrown below, so a half-read tree never becomes steps.
    for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
        if (ec)
            break;
        // symlink_status keeps links as links, so they are moved rather than followed.
        items.emplace_back(it->path().lexically_relative(root).generic_string(), it->symlink_status());
    }
    if (ec)
        throw platform::EInOutError("Cannot read the staged folder \"" + root.string() + "\": " + ec.message(),
                                    ec.value());
    // Lexical order puts a folder before its contents, since "a" is a prefix of "a/b", so its D
    // step comes before the moves into it.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [path, status] : items) {
        if (fs::is_directory(status)) {
            steps.push_back({'D', "", path, static_cast<unsigned>(status.permissions()) & 07777});
            // Folders go into the record with a trailing '/', which later makes them X steps
            // rather than R steps.
            owned.push_back({owner, path + "/"});
        } else {
            steps.push_back({'M', StagedPath(stagedName + "/" + path), path});
            owned.push_back({owner, path});
        }
    }
}

// What the record says after this release: what it installs now (owned),
// what unchanged entries installed before, and, without prune, what earlier
// releases installed and nobody provides any more (owner ""), so that a
// later release with prune can still remove it. removed gets what goes.
std::vector<Release::Owned> Release::NewRecord(bool prune, const std::vector<Owned>& owned,
                                               std::vector<Owned>& removed) const {
    std::vector<Owned> record;
    std::set<std::string> paths, restaged, kept, recordedOwners;
    // The first owner to add a path keeps it; later adds of the same path are dropped.
    const auto add = [&](const std::string& owner, const std::string& path) {
        if (paths.insert(path).second)
            record.push_back({owner, path});
    };
    // What this release installs goes in first, so it wins over anything older.
    for (const Owned& o : owned) {
        restaged.insert(o.owner);
        add(o.owner, o.path);
    }
    const auto old = ReadRecord(work_ + "/" + kInstallRecord);
    for (const auto& [owner, path] : old)
        recordedOwners.insert(owner);
    for (const auto& [owner, known] : kept_) {
        kept.insert(owner);
        // An owner that is kept but is neither in the old record nor restaged has its known paths
        // adopted into the record.
        if (recordedOwners.count(owner) == 0 && restaged.count(owner) == 0) {
            for (const std::string& path : known)
                add(owner, path);
        }
    }
    const auto keeps = [&](const std::string& owner) { return kept.count(owner) != 0 && restaged.count(owner) == 0; };
    // A kept owner that is not restaged keeps what the old record gave it.
    for (const auto& [owner, path] : old) {
        if (keeps(owner))
            add(owner, path);
    }
    // Old paths that nobody claimed are removed with prune, and otherwise stay under owner "". For
    // example, with old entries ("crm","a.exe") and ("crm","old.dll") and crm restaged with a.exe
    // only, old.dll is either removed or kept without an owner.
    for (const auto& [owner, path] : old) {
        if (paths.count(path) != 0)
            continue;
        if (prune)
            removed.push_back({owner, path});
        else
            add("", path);
    }
    return record;
}

std::vector<Release::Step> Release::PlanSteps(bool prune) {
    // Three phases whose order the returned steps keep: content, then version files, then the L
    // files after the record.
    std::vector<Step> content, versions, last;
    std::vector<Owned> owned;
    for (const Staged& s : staged_) {
        switch (s.kind) {
        case 'F':
            content.push_back({'M', StagedPath(s.name), s.target});
            owned.push_back({s.owner, s.target});
            break;
        case 'T':
            AddTreeSteps(s.owner, s.name, content, owned);
            break;
        case 'V':
            versions.push_back({'M', StagedPath(s.name), s.target});
            owned.push_back({s.owner, s.target});
            break;
        default:
            // Kind L, which has no owner and so gets no record entry.
            last.push_back({'M', StagedPath(s.name), s.target});
        }
    }
    std::vector<Owned> removed;
    const std::vector<Owned> record = NewRecord(prune, owned, removed);
    std::vector<Step> steps = std::move(content);
    steps.insert(steps.end(), versions.begin(), versions.end());
    // Files before folders, and a folder after the folders it holds.
    std::stable_sort(removed.begin(), removed.end(), [](const Owned& a, const Owned& b) {
        const bool folderA = a.path.ends_with('/'), folderB = b.path.ends_with('/');
        // stable_sort keeps the record's order among equal entries. "a/b/" (depth 2) sorts before
        // "a/" (depth 1), so the inner folder is removed first.
        return folderA != folderB ? !folderA : folderA && Depth(a.path) > Depth(b.path);
    });
    for (const Owned& o : removed) {
        // Folders become X steps with the slash dropped; files become R steps.
        steps.push_back(o.path.ends_with('/') ? Step{'X', "", o.path.substr(0, o.path.size() - 1)}
                                              : Step{'R', "", o.path});
    }
    std::string text = std::string(kRecordHeader) + "\n";
    for (const Owned& o : record)
        text += Escape(o.owner) + "\t" + Escape(o.path) + "\n";
    // The new record is staged like any other file and moved into place by the step below, after
    // the content and the removals.
    if (!platform::ReplaceFileContents(StagingPath(kRecordName), text))
        throw platform::EInOutError("Cannot write the record of installed files: " + std::string(std::strerror(errno)),
                                    errno);
    steps.push_back({'M', StagedPath(kRecordName), kInstallRecord});
    steps.insert(steps.end(), last.begin(), last.end());
    return steps;
}

// Only M and D steps put something in place, so removals need no check. This runs before the
// journal is written, so an obstacle leaves the installed release untouched.
std::string Release::FirstObstacle(const std::vector<Step>& steps) const {
    for (const Step& step : steps) {
        if (step.kind != 'M' && step.kind != 'D')
            continue;
        // The install record's own move is the one exemption from IsReleasePath.
        const bool record = step.source == StagedPath(kRecordName) && step.target == kInstallRecord;
        if (!record && !IsReleasePath(step.target))
            return "cannot install \"" + step.target + "\": the name is the launcher's own or leaves the work folder";
        if (std::string why = platform::InstallObstacle(work_, step.target, step.kind == 'D'); !why.empty())
            return "cannot install \"" + step.target + "\": " + why;
    }
    return "";
}

// Written whole and synced in the staging area, then renamed into place:
// nothing of a journal that was not complete ever has its name, and what a
// killed start left on the way goes with the staging area.
void Release::WriteJournal(const std::vector<Step>& steps) {
    const std::string staged = StagingPath(kJournalName);
    if (!platform::ReplaceFileContents(staged, JournalText(steps)))
        throw platform::EInOutError("Cannot write the journal \"" + staged + "\": " + std::strerror(errno), errno);
    // The folder is synced so that the rename itself persists; from here on, a start that dies
    // leaves the steps to Recover.
    platform::MoveBelow(work_, StagedPath(kJournalName), kJournal);
    platform::SyncFolder(work_);
}

void Release::Apply(const Step& step) {
    switch (step.kind) {
    case 'M':
        // A move whose source is gone has already been done, so replaying a journal after an
        // interrupted Complete skips it instead of failing.
        if (platform::ExistsBelow(work_, step.source))
            platform::MoveBelow(work_, step.source, step.target);
        break;
    case 'D':
        platform::CreateFoldersBelow(work_, step.target, step.mode);
        break;
    case 'R':
        // Logged only when something was actually removed.
        if (platform::RemoveBelow(work_, step.target))
            Log("removed " + step.target + ": the release no longer has it");
        break;
    default:
        // Kind X, which the planned order puts after the removals of what the folder held.
        platform::RemoveEmptyFolderBelow(work_, step.target);
    }
}

void Release::Complete(const std::vector<Step>& steps) {
    // Each action is tried up to kAttempts times, waiting 20 ms and then 40 ms between tries. Only
    // EInOutError is retried, and the last failure propagates.
    const auto tryHard = [](const auto& action) {
        for (int attempt = 1;; ++attempt) {
            try {
                action();
                return;
            } catch (const platform::EInOutError&) {
                if (attempt == kAttempts)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
            }
        }
    };
    for (const Step& step : steps)
        tryHard([&] { Apply(step); });
    // Everything applied is synced before the journal goes, so a crash in between replays the
    // journal rather than losing steps.
    tryHard([&] { platform::SyncFileSystem(work_); });
    tryHard([&] { platform::RemoveBelow(work_, kJournal); });
    // Clears the staging folder and the registered entries for the next release.
    Discard();
}

std::string Release::Commit(bool prune) {
    std::vector<Step> steps;
    try {
        // Planning, checking and writing the journal touch only the staging folder and, last, the
        // journal's name. A failure here returns with the installed release unchanged.
        steps = PlanSteps(prune);
        if (std::string obstacle = FirstObstacle(steps); !obstacle.empty())
            return obstacle;
        // Staged files are synced before the journal that names them exists.
        platform::SyncFileSystem(StagingPath(""));
        WriteJournal(steps);
    } catch (const platform::EInOutError& e) {
        return e.what();
    }
    committed_ = true;
    try {
        Complete(steps);
    } catch (const platform::EInOutError& e) {
        // The journal stays in place, so the next start's Recover finishes the remaining steps.
        return std::string(e.what()) + "; the next start completes the update";
    }
    return "";
}

void Release::Discard() {
    std::error_code ec;
    // remove_all is retried up to kAttempts times. The state is reset even when removal keeps
    // failing, and that failure is only logged.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        fs::remove_all(work_ + "/" + kStagingFolder, ec);
        if (!ec)
            break;
    }
    stagingMade_ = false;
    staged_.clear();
    kept_.clear();
    if (ec)
        Log("cannot remove " + std::string(kStagingFolder) + ": " + ec.message());
}

std::string Release::Recover() {
    std::string text;
    const auto status = platform::ReadFileContents(work_ + "/" + kJournal, text);
    if (status == platform::FileReadStatus::frsFailed)
        return std::string("cannot read the journal ") + kJournal + ": " + std::strerror(errno);
    // With no journal, a leftover staging folder belongs to a start that ended before committing,
    // and it is dropped. symlink_status lets a link of that name count without being followed.
    if (status == platform::FileReadStatus::frsMissing) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(work_ + "/" + kStagingFolder, ec))) {
            Log("discarded the update a previous start had begun and not committed");
            Discard();
        }
        return "";
    }
    std::vector<Step> steps;
    if (!ParseJournal(text, steps)) {
        // Only a complete journal is ever renamed into place: this one was
        // not written by us, and nothing of it can be trusted.
        Log("the journal " + std::string(kJournal) + " cannot be read; it is removed with what was staged");
        platform::RemoveFile(work_ + "/" + kJournal);
        Discard();
        return "";
    }
    try {
        // Replays every step from the start; moves that were already done are skipped in Apply.
        Complete(steps);
    } catch (const platform::EInOutError& e) {
        return std::string("cannot complete the update a previous start committed: ") + e.what();
    }
    Log("completed the update a previous start had committed (" + std::to_string(steps.size()) + " steps)");
    return "";
}

}  // namespace launcher
