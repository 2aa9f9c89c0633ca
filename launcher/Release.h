// A release of the work folder, installed whole or not at all.
//
// The update pass stages everything a new release brings below
// ".kt-staging" in the work folder, under names no program reads. When
// every changed file has been fetched and checked, Commit installs it:
//  1. Every step is checked first: a target whose folders are links or
//     files, or a folder where a file is to go, refuses the whole release
//     before anything changes.
//  2. The staged data is written to the disk (syncfs).
//  3. The journal ".kt-journal" names every step. It is written under
//     another name, synced and renamed into place: from that moment the
//     release is committed.
//  4. Each step is carried out: files and links are renamed into place
//     (their folders created), then the version files, then what the
//     previous release installed and this one dropped is removed (only
//     with prune), then the record of what is installed and, last, the
//     manifest and its version file.
//  5. The renames are written to the disk, the journal is removed, and so
//     is the staging area.
//
// A start that finds a journal carries it out again before anything reads
// the folder (roll forward): every step can be repeated, since a rename
// whose source is gone has been done. A start that finds a staging area
// without a journal discards it: that release was never committed. So a
// reader that starts through the launcher sees the old release or the new
// one, never a mix, however a run ends.
//
// The record ".kt-installed" lists, for each file the launcher installed,
// the local file name of the manifest entry it came with (its owner): the
// downloaded file, its version file, the items unpacked from it. Only what
// is recorded is ever pruned, never a file the launcher did not install.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace launcher {

class Release {
public:
    static constexpr const char* kStagingFolder = ".kt-staging";
    static constexpr const char* kJournal = ".kt-journal";
    static constexpr const char* kInstallRecord = ".kt-installed";

    explicit Release(std::string workFolder);

    // Brings the folder to one release before anything reads it: completes
    // a committed release or discards an uncommitted one. Returns "" or why
    // the journal could not be carried out (it stays for the next start).
    std::string Recover();

    // The absolute path of a staged file or folder, creating the staging
    // folder on first use. Throws platform::EInOutError when it cannot.
    std::string StagingPath(const std::string& name);

    // What the new release installs. Names are below the staging folder,
    // targets below the work folder; owner is the local file name of the
    // manifest entry they come with.
    void AddFile(const std::string& owner, const std::string& stagedName, const std::string& target);
    // Everything below the staged folder, under the same relative paths.
    void AddTree(const std::string& owner, const std::string& stagedName);
    void AddVersion(const std::string& owner, const std::string& stagedName, const std::string& target);
    // Installed after everything else, in the order given.
    void AddLast(const std::string& stagedName, const std::string& target);
    // An entry of the new release that installs nothing new this time: it
    // keeps what it installed before. paths are what it is known to own
    // when the record does not list it yet (its file and version file).
    void KeepOwner(const std::string& owner, const std::vector<std::string>& paths);

    // Whether nothing has been staged to install.
    bool Empty() const;

    // Installs what was staged (see above); with prune, also removes what
    // the previous release installed that this one no longer has. Returns
    // "" or why it was not installed. Committed() tells whether the journal
    // was written: then the release is installed at the latest by the next
    // start, even when this one could not finish it.
    std::string Commit(bool prune);
    bool Committed() const { return committed_; }

    // Drops whatever was staged.
    void Discard();

    // A line for the log about each step that matters to whoever looks
    // after the machine.
    std::function<void(const std::string&)> OnLog;

    // One step of the journal.
    struct Step {
        char kind;  // 'M' move source to target, 'D' folder, 'R' remove file, 'X' remove empty folder
        std::string source, target;
        unsigned mode = 0;
    };

private:
    struct Owned {
        std::string owner, path;  // a folder's path ends in "/"
    };

    std::vector<Step> PlanSteps(bool prune);
    std::vector<Owned> NewRecord(bool prune, const std::vector<Owned>& owned, std::vector<Owned>& removed) const;
    void AddTreeSteps(const std::string& owner, const std::string& stagedName, std::vector<Step>& steps,
                      std::vector<Owned>& owned) const;
    std::string FirstObstacle(const std::vector<Step>& steps) const;
    void WriteJournal(const std::vector<Step>& steps);
    // Carries the steps out and removes journal and staging; throws when a
    // step fails even when tried again.
    void Complete(const std::vector<Step>& steps);
    void Apply(const Step& step);
    void Log(const std::string& line) const;

    std::string work_;
    bool stagingMade_ = false;
    bool committed_ = false;
    struct Staged {
        char kind;  // 'F' file, 'T' tree, 'V' version, 'L' last
        std::string owner, name, target;
    };
    std::vector<Staged> staged_;
    std::vector<std::pair<std::string, std::vector<std::string>>> kept_;
};

// The journal's and the record's text form, for the tests and the fuzzer.
std::string JournalText(const std::vector<Release::Step>& steps);
// False when text is not a whole journal.
bool ParseJournal(const std::string& text, std::vector<Release::Step>& steps);

}  // namespace launcher
