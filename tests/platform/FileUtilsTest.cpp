#include "platform/FileUtils.h"
#include "platform/TempFileStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "TempDir.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A manifest may say to execute a fetched program that came without its
// execute bit; only what starts like a program qualifies.
TEST(FileUtils, RecognisesProgramsWithoutTheirExecuteBit) {
    TempDir dir;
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
        chmod((dir / c.name).c_str(), c.mode);
        EXPECT_EQ(platform::IsProgramWithoutExecuteBit(dir / c.name), c.program);
    }
    std::filesystem::create_symlink(dir / "script", dir / "link");
    EXPECT_FALSE(platform::IsProgramWithoutExecuteBit(dir / "link")) << "links are not followed";
    EXPECT_FALSE(platform::IsProgramWithoutExecuteBit(dir.str())) << "a folder";

    EXPECT_TRUE(platform::AddOwnerExecuteBit(dir / "script"));
    EXPECT_EQ(ModeOf(dir / "script"), 0744u);
    EXPECT_FALSE(platform::IsProgramWithoutExecuteBit(dir / "script"));
    EXPECT_FALSE(platform::AddOwnerExecuteBit(dir / "link"));
}

// Leftovers of a killed run go, wherever they are below the folder; files
// that only look alike and everything behind a symbolic link stay.
TEST(TempFileStream, RemoveLeftoversTakesOnlyItsOwnFilesBelowTheFolder) {
    TempDir work, outside;
    std::filesystem::create_directories(work / "a/b");
    for (const char* name : {".kt-part-Ab1234", "a/b/.kt-part-zzzzzz"})
        WriteFile(work / name, "partial");
    for (const char* name : {".kt-part-Ab12345", ".kt-part-Ab123", "x.kt-part-Ab1234", "a/kept.txt"})
        WriteFile(work / name, "keep");
    WriteFile(outside / ".kt-part-Xy9876", "not below the folder");
    std::filesystem::create_symlink(outside.path(), work / "link");

    auto removed = platform::TTempFileStream::RemoveLeftovers(work.str());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{work / ".kt-part-Ab1234", work / "a/b/.kt-part-zzzzzz"}));
    for (const char* name : {".kt-part-Ab12345", ".kt-part-Ab123", "x.kt-part-Ab1234", "a/kept.txt"})
        EXPECT_TRUE(std::filesystem::exists(work / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(outside / ".kt-part-Xy9876"));
    EXPECT_TRUE(platform::TTempFileStream::RemoveLeftovers(work / "missing").empty());
}

}  // namespace
