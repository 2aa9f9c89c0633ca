#include "platform/SingleInstanceLock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "TempDir.h"

namespace {

TEST(SingleInstanceLock, OnlyOneHolderAtATimeAndReleasedWithTheObject) {
    testsupport::TempDir runtime;
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime.str());
    {
        platform::SingleInstanceLock first("kt-test-lock");
        ASSERT_TRUE(first.Acquired());
        EXPECT_EQ(first.Path(), runtime / "kt-test-lock.lock");
        platform::SingleInstanceLock second("kt-test-lock");
        EXPECT_FALSE(second.Acquired());
        EXPECT_EQ(second.Problem(), "") << "held elsewhere is no problem of the file";
        platform::SingleInstanceLock other("kt-other-lock");
        EXPECT_TRUE(other.Acquired()) << "locks of other names are independent";
    }
    platform::SingleInstanceLock again("kt-test-lock");
    EXPECT_TRUE(again.Acquired());
}

TEST(SingleInstanceLock, FallsBackToAPerUserFileInTmpCreatedPrivate) {
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
    const std::string path = "/tmp/kt-test-lock-fallback-" + std::to_string(getuid()) + ".lock";
    std::filesystem::remove(path);
    const mode_t oldMask = umask(0);
    platform::SingleInstanceLock lock("kt-test-lock-fallback");
    umask(oldMask);
    EXPECT_TRUE(lock.Acquired());
    EXPECT_EQ(lock.Path(), path);
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::filesystem::remove(path);
}

// Anybody can put something under the lock's name in a shared folder
// first; such a file is not used (and not written through), and the problem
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
             return geteuid() == 0 && chown(path.c_str(), 65534, 65534) == 0;
         },
         "it belongs to another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir runtime;
        testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime.str());
        const std::string path = runtime / "kt-test-lock.lock";
        if (!c.plant(path, runtime))
            continue;
        platform::SingleInstanceLock lock("kt-test-lock");
        EXPECT_FALSE(lock.Acquired());
        EXPECT_EQ(lock.Problem(), "Cannot use the lock file " + path + ": " + c.problem);
        if (std::filesystem::exists(runtime / "target")) {
            EXPECT_EQ(testsupport::ReadFile(runtime / "target"), "keep me");
        }
    }
}

}  // namespace
