/*
 * Tests two groups of helpers on real files in temporary folders. The first detects a program that
 * lacks its execute bit and adds the owner's bit. The second is TTempFileStream: a file written in
 * a folder under no name or a hidden one, which gets its final name only from CommitAs or
 * CommitAsNew. Commits are checked for mode, time and contents, and for leaving no other entries.
 * RemoveLeftovers is checked to delete only its own partial files below a folder.
 */
#include "platform/FileUtils.h"
#include "platform/TempFileStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// lstat reports on a link itself; only the permission bits are kept, and 0 means the path could
// not be examined.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A manifest may say to execute a fetched program that came without its
// execute bit; only what starts like a program qualifies.
TEST(FileUtils, RecognisesProgramsWithoutTheirExecuteBit) {
    TempDir dir;
    // A shebang or an ELF start counts as a program, even "#!" alone; a file that is already
    // executable does not qualify.
    struct Case {
        const char* name;
        std::string bytes;
        unsigned mode;
        bool program;
    } cases[] = {
        {"script", "#!/bin/sh\necho hi\n", 0644, true},
        {"elf", std::string("\x7f" "ELF\2\1\1", 7), 0600, true},
        {"short-script", "#!", 0644, true},
        {"text", "echo hi\n", 0644, false},
        {"jar", "PK\3\4", 0644, false},
        {"empty", "", 0644, false},
        {"already-executable", "#!/bin/sh\n", 0755, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / c.name, c.bytes);
        // chmod after writing sets the exact mode, whatever the file was created with.
        chmod((dir / c.name).c_str(), c.mode);
        EXPECT_EQ(platform::IsProgramWithoutExecuteBit(dir / c.name), c.program);
    }
    // A link to the script is rejected rather than judged by its target.
    std::filesystem::create_symlink(dir / "script", dir / "link");
    EXPECT_FALSE(platform::IsProgramWithoutExecuteBit(dir / "link")) << "links are not followed";
    EXPECT_FALSE(platform::IsProgramWithoutExecuteBit(dir.str())) << "a folder";

    // Only the owner's bit is added: 0644 becomes 0744.
    EXPECT_TRUE(platform::AddOwnerExecuteBit(dir / "script"));
    EXPECT_EQ(ModeOf(dir / "script"), 0744u);
    EXPECT_FALSE(platform::IsProgramWithoutExecuteBit(dir / "script"));
    EXPECT_FALSE(platform::AddOwnerExecuteBit(dir / "link"));
}

// Every entry of a folder, sorted.
std::vector<std::string> Entries(const std::string& aFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(aFolder))
        names.push_back(entry.path().filename().string());
    // Sorted so that comparisons do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

// The file takes its name in one step, whatever was there; until then the
// folder shows nothing of it (when nameless) or only its hidden name.
TEST(TempFileStream, CommitReplacesWhatWasThereAndLeavesNothingElse) {
    // Each case leaves something different at target: nothing, a read-only file, a link to a file
    // or a dangling link; CommitAs must replace it with a regular file.
    struct Case {
        const char* name;
        void (*prepare)(const TempDir& dir);
    } cases[] = {
        {"missing", [](const TempDir&) {}},
        {"read-only file",
         [](const TempDir& dir) {
             WriteFile(dir / "target", "old");
             chmod((dir / "target").c_str(), 0444);
         }},
        {"link to a file",
         [](const TempDir& dir) {
             WriteFile(dir / "elsewhere", "kept");
             std::filesystem::create_symlink(dir / "elsewhere", dir / "target");
         }},
        {"dangling link", [](const TempDir& dir) { std::filesystem::create_symlink(dir / "nothing", dir / "target"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        const std::vector<std::string> before = Entries(dir.str());
        // Created with mode 0640, which the committed file must carry.
        platform::TTempFileStream file(dir.str(), 0640);
        file.WriteBuffer("new", 3);
        // FileName opens the written data even before the commit.
        EXPECT_EQ(testsupport::ReadFile(file.FileName()), "new") << "the name opens the file";
        // A nameless file must leave the folder's entries unchanged until the commit.
        if (!file.Named())
            EXPECT_EQ(Entries(dir.str()), before);
        // The time set before the commit, 1000000000 seconds, is what the committed file shows.
        EXPECT_TRUE(file.SetTime(1000000000));
        file.CommitAs(dir / "target");
        // The expected entries are what was there plus target, with no temporary name left over.
        std::vector<std::string> after = before;
        if (std::find(after.begin(), after.end(), "target") == after.end())
            after.push_back("target");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(Entries(dir.str()), after);
        EXPECT_EQ(testsupport::ReadFile(dir / "target"), "new");
        EXPECT_EQ(ModeOf(dir / "target"), 0640u);
        struct stat info {};
        ASSERT_EQ(lstat((dir / "target").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, 1000000000);
        // In the link case the link itself is replaced, and the file it pointed to keeps its
        // content.
        if (std::filesystem::exists(dir / "elsewhere"))
            EXPECT_EQ(testsupport::ReadFile(dir / "elsewhere"), "kept");
    }
}

// CommitAsNew names the file only where nothing has the name: whatever is
// there (even a dangling link) stays untouched, and the stream can still
// be committed over it.
TEST(TempFileStream, CommitAsNewTakesOnlyAFreeName) {
    struct Case {
        const char* name;
        void (*prepare)(const TempDir& dir);
        // free is true only when target does not exist at all.
        bool free;
    } cases[] = {
        {"missing", [](const TempDir&) {}, true},
        {"file", [](const TempDir& dir) { WriteFile(dir / "target", "old"); }, false},
        {"folder", [](const TempDir& dir) { std::filesystem::create_directory(dir / "target"); }, false},
        {"dangling link", [](const TempDir& dir) { std::filesystem::create_symlink(dir / "nothing", dir / "target"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        const std::vector<std::string> before = Entries(dir.str());
        const auto kindBefore = std::filesystem::symlink_status(dir / "target").type();
        platform::TTempFileStream file(dir.str(), 0640);
        file.WriteBuffer("new", 3);
        const bool named = file.CommitAsNew(dir / "target");
        // A named temporary file is skipped here: CommitAsNew refuses for it, and CommitAs is used
        // instead.
        if (file.Named()) {
            // A file with a temporary name always leaves it to CommitAs.
            EXPECT_FALSE(named);
            continue;
        }
        EXPECT_EQ(named, c.free);
        if (named) {
            EXPECT_EQ(testsupport::ReadFile(dir / "target"), "new");
            EXPECT_EQ(ModeOf(dir / "target"), 0640u);
            continue;
        }
        // On refusal nothing in the folder changes, not even the kind of entry at target.
        EXPECT_EQ(Entries(dir.str()), before);
        EXPECT_EQ(std::filesystem::symlink_status(dir / "target").type(), kindBefore);
        // For the existing file, the stream stays usable and CommitAs then replaces that file.
        if (std::filesystem::is_regular_file(dir / "target")) {
            EXPECT_EQ(testsupport::ReadFile(dir / "target"), "old");
            file.CommitAs(dir / "target");
            EXPECT_EQ(testsupport::ReadFile(dir / "target"), "new");
        }
    }
}

TEST(TempFileStream, AFileNeverCommittedOrRefusedItsNameLeavesNothing) {
    TempDir dir;
    { platform::TTempFileStream file(dir.str()); file.WriteBuffer("x", 1); }
    // Destroying an uncommitted file leaves the folder empty.
    EXPECT_TRUE(Entries(dir.str()).empty());
    std::filesystem::create_directory(dir / "folder");
    platform::TTempFileStream file(dir.str());
    file.WriteBuffer("x", 1);
    // CommitAs onto a folder throws EWriteError and leaves neither a temporary file nor anything
    // inside the folder.
    EXPECT_THROW(file.CommitAs(dir / "folder"), platform::EWriteError);
    EXPECT_EQ(Entries(dir.str()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

// Leftovers of a killed run go, wherever they are below the folder; files
// that only look alike and everything behind a symbolic link stay.
TEST(TempFileStream, RemoveLeftoversTakesOnlyItsOwnFilesBelowTheFolder) {
    TempDir work, outside;
    // Leftovers are ".kt-part-" plus exactly six characters: Ab1234 and zzzzzz go, while Ab12345
    // (seven), Ab123 (five) and a name with text before the dot stay.
    std::filesystem::create_directories(work / "a/b");
    for (const char* name : {".kt-part-Ab1234", "a/b/.kt-part-zzzzzz"})
        WriteFile(work / name, "partial");
    for (const char* name : {".kt-part-Ab12345", ".kt-part-Ab123", "x.kt-part-Ab1234", "a/kept.txt"})
        WriteFile(work / name, "keep");
    WriteFile(outside / ".kt-part-Xy9876", "not below the folder");
    // The link leads to the outside folder, whose look-alike file must survive.
    std::filesystem::create_symlink(outside.path(), work / "link");

    auto removed = platform::TTempFileStream::RemoveLeftovers(work.str());
    std::sort(removed.begin(), removed.end());
    // Full paths of what was removed, including the one two folders down.
    EXPECT_EQ(removed, (std::vector<std::string>{work / ".kt-part-Ab1234", work / "a/b/.kt-part-zzzzzz"}));
    for (const char* name : {".kt-part-Ab12345", ".kt-part-Ab123", "x.kt-part-Ab1234", "a/kept.txt"})
        EXPECT_TRUE(std::filesystem::exists(work / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(outside / ".kt-part-Xy9876"));
    // A missing folder gives an empty list rather than an error.
    EXPECT_TRUE(platform::TTempFileStream::RemoveLeftovers(work / "missing").empty());
}

}  // namespace
