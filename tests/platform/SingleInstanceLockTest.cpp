/*
 * Tests SingleInstanceLock, which tries to take a lock file at a given path when constructed.
 * Acquired tells whether that succeeded, and Problem gives a message when the file itself cannot
 * be used. The lock is released when the object is destroyed. The first test covers exclusivity,
 * the owner-only mode of a new file and the independence of different paths. The second plants
 * objects that are not plain files of ours under the name and expects a refusal with a specific
 * message.
 */
#include "platform/SingleInstanceLock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "TempDir.h"

namespace {

TEST(SingleInstanceLock, OnlyOneHolderAtATimeAndReleasedWithTheObject) {
    testsupport::TempDir folder;
    const std::string path = folder / "kt-test.lock";
    {
        // With umask 0, the 0600 mode checked below must come from the lock code itself and not
        // from a restrictive umask.
        const mode_t oldMask = umask(0);
        platform::SingleInstanceLock first(path);
        umask(oldMask);
        ASSERT_TRUE(first.Acquired());
        EXPECT_EQ(first.Path(), path);
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << "created for its owner alone";
        // A second object in the same process is refused too, so the lock excludes holders within
        // one process and not only across processes.
        platform::SingleInstanceLock second(path);
        EXPECT_FALSE(second.Acquired());
        // An empty Problem separates a lock that is already held from a file that cannot be used
        // at all.
        EXPECT_EQ(second.Problem(), "") << "held elsewhere is no problem of the file";
        platform::SingleInstanceLock other(folder / "kt-other.lock");
        EXPECT_TRUE(other.Acquired()) << "other lock files are independent";
    }
    // first was destroyed at the end of the scope, so a new lock on the same path succeeds.
    platform::SingleInstanceLock again(path);
    EXPECT_TRUE(again.Acquired());
}

// Anybody who can write the folder can put something under the lock's
// name first; such a file is not used (and not written through), and the problem
// is reported instead of pretending another instance runs.
TEST(SingleInstanceLock, DoesNotUseAFilePlantedUnderItsName) {
    struct Case {
        const char* what;
        std::function<bool(const std::string& path, const testsupport::TempDir& dir)> plant;
        const char* problem;
    } cases[] = {
        {"a symbolic link to a file of ours",
         [](const std::string& path, const testsupport::TempDir& dir) {
             testsupport::WriteFile(dir / "target", "keep me");
             std::filesystem::create_symlink(dir / "target", path);
             return true;
         },
         "it is a symbolic link"},
        {"a folder",
         [](const std::string& path, const testsupport::TempDir&) {
             return std::filesystem::create_directory(path);
         },
         "Is a directory"},
        {"a FIFO", [](const std::string& path, const testsupport::TempDir&) { return mkfifo(path.c_str(), 0666) == 0; },
         "not a regular file"},
        {"another user's file",
         [](const std::string& path, const testsupport::TempDir&) {
             // Only root can give a file away; for others the case is moot.
             testsupport::WriteFile(path, "");
             chmod(path.c_str(), 0666);
             // Without root, chown to a foreign uid fails, so the plant returns false and the loop
             // skips the case.
             return geteuid() == 0 && chown(path.c_str(), 65534, 65534) == 0;
         },
         "it belongs to another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir runtime;
        const std::string path = runtime / "kt-test-lock.lock";
        // A false return means the object could not be planted, and the case is skipped rather
        // than failed.
        if (!c.plant(path, runtime))
            continue;
        platform::SingleInstanceLock lock(path);
        EXPECT_FALSE(lock.Acquired());
        EXPECT_EQ(lock.Problem(), "Cannot use the lock file " + path + ": " + c.problem);
        // Only the symbolic-link case creates target; its unchanged contents show the lock neither
        // truncated nor wrote through the link.
        if (std::filesystem::exists(runtime / "target")) {
            EXPECT_EQ(testsupport::ReadFile(runtime / "target"), "keep me");
        }
    }
}

}  // namespace
