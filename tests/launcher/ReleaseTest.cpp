// A release lands whole or not at all: the commit, the roll forward of a
// journal a killed start left, the staging area an uncommitted start left,
// what refuses a release before anything changes, and pruning by the record.
#include "launcher/Release.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "TempDir.h"

using launcher::Release;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;  // path -> contents ("->target" for a link, "/" for a folder)

namespace {

// Each test gets a fresh temporary folder with a work folder inside it. log collects every line
// that a Release built through NewRelease reports, so a test can check what recovery said.
struct ReleaseTest : ::testing::Test {
    TempDir dir;
    std::string work = dir / "work";
    std::vector<std::string> log;

    // The work folder is created up front because recursive_directory_iterator throws on a missing
    // folder, and Contents must be able to walk it even before anything is committed.
    ReleaseTest() { fs::create_directories(work); }

    std::unique_ptr<Release> NewRelease() {
        // Each release built here reports into the same log, so a test that builds several
        // releases sees all of their lines in order.
        auto release = std::make_unique<Release>(work);
        release->OnLog = [this](const std::string& line) { log.push_back(line); };
        return release;
    }
    void Stage(Release& release, const std::string& name, const std::string& bytes) {
        // The release decides where name lives in its staging area. Parent folders are created
        // first so that nested names such as "tree-1/app/bin/run.sh" can be staged.
        const std::string path = release.StagingPath(name);
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, bytes);
    }
    // What the folder holds, the launcher's own files left out unless asked.
    Tree Contents(bool own = false) const {
        Tree tree;
        // An explicit iterator is used instead of a range loop because skipping a launcher-owned
        // folder needs disable_recursion_pending on the iterator itself.
        for (auto it = fs::recursive_directory_iterator(work); it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = it->path().lexically_relative(work).generic_string();
            // Names starting with ".kt-" are the launcher's own, such as the staging folder,
            // journal and install record that the first test counts. Unless own is set, they are
            // left out, and for a folder its contents are not entered either.
            if (!own && rel.starts_with(".kt-")) {
                if (it->is_directory())
                    it.disable_recursion_pending();
                continue;
            }
            // symlink_status does not follow links, so a link is recorded by its target text, for
            // example "->bin/run.sh", and not by what it points to.
            const auto status = it->symlink_status();
            tree[rel] = fs::is_symlink(status)     ? "->" + fs::read_symlink(it->path()).string()
                        : fs::is_directory(status) ? "/"
                                                   : ReadFile(it->path().string());
        }
        return tree;
    }
    // Release 1: a file with its version, and an unpacked archive.
    void InstallFirst(bool prune = false) {
        // Builds release 1: notes.txt with its version file, plus app.zip together with its
        // unpacked tree (app/bin/run.sh, app/lib/old.jar and an empty app/empty). The prune tests
        // treat it as the installed release that a later one drops parts of.
        auto release = NewRelease();
        Stage(*release, "file-0", "notes 1");
        release->AddFile("notes.txt", "file-0", "notes.txt");
        Stage(*release, "version-0", "v1");
        release->AddVersion("notes.txt", "version-0", "Curr_notes_Version.ini");
        Stage(*release, "file-1", "zip 1");
        release->AddFile("app.zip", "file-1", "app.zip");
        Stage(*release, "tree-1/app/bin/run.sh", "run 1");
        Stage(*release, "tree-1/app/lib/old.jar", "old");
        fs::create_directories(release->StagingPath("tree-1/app/empty"));
        // AddTree ties the staged tree-1 to the entry app.zip. The later tests depend on this
        // owner: files stay while their entry is kept and go once it no longer provides them.
        release->AddTree("app.zip", "tree-1");
        ASSERT_EQ(release->Commit(prune), "");
    }
};

TEST_F(ReleaseTest, ACommitMovesEverythingIntoPlaceAndLeavesNothingOfItsOwn) {
    // A file that the release never mentions must come through the commit untouched.
    WriteFile(work + "/mine.txt", "the user's own");
    auto release = NewRelease();
    Stage(*release, "file-0", "new notes");
    release->AddFile("notes.txt", "file-0", "notes.txt");
    Stage(*release, "tree-1/app/bin/run.sh", "run");
    // The link is staged as a relative link. The expected tree shows it arrives as the same link,
    // not as a copy of run.sh.
    fs::create_symlink("bin/run.sh", release->StagingPath("tree-1/app/start"));
    fs::create_directories(release->StagingPath("tree-1/app/empty"));
    release->AddTree("app.zip", "tree-1");
    Stage(*release, "version-0", "[version]\nver=v2\n");
    release->AddVersion("notes.txt", "version-0", "Curr_notes_Version.ini");
    Stage(*release, "manifest", "[download]\n");
    release->AddLast("manifest", "download.ini");
    EXPECT_FALSE(release->Empty());

    // Commit returns an empty string on success. On refusal it returns a description of the
    // problem, as the obstacle test shows.
    EXPECT_EQ(release->Commit(false), "");
    EXPECT_TRUE(release->Committed());
    EXPECT_EQ(Contents(), (Tree{{"mine.txt", "the user's own"},
                                {"notes.txt", "new notes"},
                                {"app", "/"},
                                {"app/bin", "/"},
                                {"app/bin/run.sh", "run"},
                                {"app/start", "->bin/run.sh"},
                                {"app/empty", "/"},
                                {"Curr_notes_Version.ini", "[version]\nver=v2\n"},
                                {"download.ini", "[download]\n"}}));
    // After the commit the staging folder and journal are gone, but the install record stays for
    // later prune decisions.
    const Tree own = Contents(true);
    EXPECT_EQ(own.count(Release::kStagingFolder), 0u);
    EXPECT_EQ(own.count(Release::kJournal), 0u);
    EXPECT_EQ(own.count(Release::kInstallRecord), 1u);
}

// A start killed after the journal was written: some moves are done, some
// not. The next start finishes them, whatever was done before, and doing it
// twice changes nothing more.
TEST_F(ReleaseTest, AJournalIsCarriedOutByTheNextStartFromWhereverItStopped) {
    // As the expected tree shows, 'M' moves a staged source onto a target, 'D' makes a folder, and
    // 'R' removes a target. They are applied in this order.
    const std::vector<Release::Step> steps = {
        {'M', ".kt-staging/file-0", "notes.txt"},
        {'D', "", "app/empty", 0755},
        {'M', ".kt-staging/tree/app/run.sh", "app/run.sh"},
        {'R', "", "gone.txt"},
        {'M', ".kt-staging/version-0", "Curr_notes_Version.ini"},
    };
    WriteFile(work + "/notes.txt", "old notes");
    WriteFile(work + "/gone.txt", "dropped");
    WriteFile(work + "/Curr_notes_Version.ini", "old version");
    fs::create_directories(work + "/.kt-staging/tree/app");
    // The first move happened before the kill; the staged copy is gone.
    WriteFile(work + "/notes.txt", "new notes");
    WriteFile(work + "/.kt-staging/tree/app/run.sh", "run");
    WriteFile(work + "/.kt-staging/version-0", "new version");
    // The journal is written last. Its presence is what tells Recover that a commit had begun; the
    // next test shows that staging without a journal is simply discarded.
    WriteFile(work + std::string("/") + Release::kJournal, launcher::JournalText(steps));

    EXPECT_EQ(NewRelease()->Recover(), "");
    const Tree expected{{"notes.txt", "new notes"},
                        {"app", "/"},
                        {"app/empty", "/"},
                        {"app/run.sh", "run"},
                        {"Curr_notes_Version.ini", "new version"}};
    EXPECT_EQ(Contents(), expected);
    // Counting with own set proves that no ".kt-" entry of any kind is left after recovery.
    EXPECT_EQ(Contents(true).size(), expected.size()) << "journal and staging are gone";
    // A second Recover finds no journal. It must succeed and change nothing.
    EXPECT_EQ(NewRelease()->Recover(), "");
    EXPECT_EQ(Contents(true), expected);
}

TEST_F(ReleaseTest, AStagingAreaWithoutJournalWasNeverCommittedAndIsDiscarded) {
    WriteFile(work + "/notes.txt", "old notes");
    fs::create_directories(work + "/.kt-staging/tree-0/app");
    WriteFile(work + "/.kt-staging/file-0", "new notes");
    // Without a journal nothing was committed, so recovery deletes the staging area, keeps the old
    // notes.txt, and reports this in exactly one log line.
    EXPECT_EQ(NewRelease()->Recover(), "");
    EXPECT_EQ(Contents(true), (Tree{{"notes.txt", "old notes"}}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("discarded"), std::string::npos) << log[0];
}

// Nothing is moved through a link or onto a folder, and a release that
// would need to is refused before anything changes.
TEST_F(ReleaseTest, AnObstacleRefusesTheWholeReleaseBeforeAnythingChanges) {
    // Each case plants something in a fresh work folder and names the target that the second file
    // would be moved to.
    struct Case {
        const char* what;
        std::function<void(const std::string& work, const std::string& outside)> plant;
        const char* target;
    } cases[] = {
        {"a link to a folder outside", [](const std::string& w, const std::string& o) {
             // outside lies in a separate temporary folder, so anything written through the link
             // would show up there. The check near the end of the loop requires it to stay empty.
             fs::create_symlink(o, w + "/app");
         }, "app/run.sh"},
        {"a file where a folder goes", [](const std::string& w, const std::string&) {
             WriteFile(w + "/app", "a file");
         }, "app/run.sh"},
        {"a folder where a file goes", [](const std::string& w, const std::string&) {
             fs::create_directories(w + "/app/run.sh");
         }, "app/run.sh"},
        {"the launcher's own name", [](const std::string&, const std::string&) {}, ".kt-installed"},
        {"a way out of the work folder", [](const std::string&, const std::string&) {}, "../escaped.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        const std::string outside = scratch / "outside";
        fs::create_directories(outside);
        // The work folder is rebuilt for every case so that one case's plant cannot affect the
        // next.
        fs::remove_all(work);
        fs::create_directories(work);
        WriteFile(work + "/notes.txt", "old notes");
        c.plant(work, outside);
        const Tree before = Contents();
        auto release = NewRelease();
        Stage(*release, "file-0", "new notes");
        // notes.txt is a valid entry added before the bad one. This shows that even the harmless
        // file is not moved when another target is refused.
        release->AddFile("notes.txt", "file-0", "notes.txt");
        Stage(*release, "file-1", "run");
        release->AddFile("app.zip", "file-1", c.target);
        const std::string problem = release->Commit(false);
        EXPECT_NE(problem, "");
        EXPECT_FALSE(release->Committed());
        // Contents is compared only after Discard, so the check also covers that discarding a
        // refused release leaves the visible folder as it was.
        release->Discard();
        EXPECT_EQ(Contents(), before) << problem;
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(scratch / "escaped.txt"));
    }
}

TEST_F(ReleaseTest, PruneRemovesOnlyWhatTheLauncherInstalledAndTheReleaseDropped) {
    InstallFirst();
    // This user file sits inside an installed folder, so pruning must leave both the file and
    // app/lib.
    WriteFile(work + "/app/lib/mine.txt", "the user's own");
    // Release 2 drops notes.txt, and its archive no longer has old.jar.
    auto release = NewRelease();
    Stage(*release, "file-1", "zip 2");
    release->AddFile("app.zip", "file-1", "app.zip");
    Stage(*release, "tree-1/app/bin/run.sh", "run 2");
    release->AddTree("app.zip", "tree-1");
    // Release 2 no longer provides notes.txt, its version file or old.jar, so Commit(true) removes
    // them, along with app/empty, which the launcher made and which is now unused.
    ASSERT_EQ(release->Commit(true), "");
    EXPECT_EQ(Contents(), (Tree{{"app.zip", "zip 2"},
                                {"app", "/"},
                                {"app/bin", "/"},
                                {"app/bin/run.sh", "run 2"},
                                {"app/lib", "/"},
                                {"app/lib/mine.txt", "the user's own"}}))
        << "the emptied folder app/empty went, app/lib stays for the user's file";
}

// Without prune nothing goes, but what nobody provides any more stays on
// record, so that a later release with prune still removes it.
TEST_F(ReleaseTest, WithoutPruneDroppedFilesStayAndALaterPruneRemovesThem) {
    InstallFirst();
    {
        auto release = NewRelease();
        Stage(*release, "file-1", "zip 2");
        release->AddFile("app.zip", "file-1", "app.zip");
        Stage(*release, "tree-1/app/bin/run.sh", "run 2");
        release->AddTree("app.zip", "tree-1");
        // This commit runs without prune, so the dropped notes.txt and old.jar stay in place, as
        // the next two checks confirm.
        ASSERT_EQ(release->Commit(false), "");
    }
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "notes 1");
    EXPECT_EQ(ReadFile(work + "/app/lib/old.jar"), "old");
    auto release = NewRelease();
    Stage(*release, "manifest", "[download]\n");
    release->AddLast("manifest", "download.ini");
    // Nothing is staged for app.zip, yet KeepOwner names it as still present. What it installed
    // therefore stays, while notes.txt, its version file and old.jar, dropped by the release
    // before, are removed now.
    release->KeepOwner("app.zip", {"app.zip"});
    ASSERT_EQ(release->Commit(true), "");
    const Tree after = Contents();
    EXPECT_EQ(after.count("notes.txt"), 0u);
    EXPECT_EQ(after.count("Curr_notes_Version.ini"), 0u);
    EXPECT_EQ(after.count("app/lib/old.jar"), 0u);
    EXPECT_EQ(after.at("app/bin/run.sh"), "run 2") << "kept by the entry that is still there";
    EXPECT_EQ(after.at("app.zip"), "zip 2");
}

TEST(ReleaseJournal, TextRoundTripsAnyNameAndRefusesWhatIsNotAWholeJournal) {
    // The first step's names contain a tab, a backslash and a newline. This checks that the text
    // form escapes every one of them and reads it back unchanged.
    const std::vector<Release::Step> steps = {
        {'M', ".kt-staging/tree-0/a\tb\\c\nd", "a\tb\\c\nd"},
        {'D', "", "folder/with space", 0750},
        {'R', "", "old.txt"},
        {'X', "", "old"},
    };
    const std::string text = launcher::JournalText(steps);
    std::vector<Release::Step> read;
    // ParseJournal fills read and reports whether the text was a complete, acceptable journal.
    ASSERT_TRUE(launcher::ParseJournal(text, read));
    ASSERT_EQ(read.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(read[i].kind, steps[i].kind);
        EXPECT_EQ(read[i].source, steps[i].source);
        EXPECT_EQ(read[i].target, steps[i].target);
        EXPECT_EQ(read[i].mode, steps[i].mode);
    }
    const std::string header = "korvane-journal 1\n";
    // Each of these is rejected: text cut short, an unknown step letter, a target climbing out
    // with "..", a source outside the staging folder, a broken escape, and an end line with no
    // header.
    for (const std::string& bad : {
             text.substr(0, text.size() - 4),        // cut before its end
             header + "Q x\nend\n",                  // an unknown step
             header + "M .kt-staging/a\t../x\nend\n",  // leaves the folder
             header + "M /etc/passwd\tx\nend\n",     // a source that is not staged
             header + "R \\q\nend\n",                // a broken escape
             std::string("end\n"),
         }) {
        EXPECT_FALSE(launcher::ParseJournal(bad, read)) << bad;
    }
}

}  // namespace
