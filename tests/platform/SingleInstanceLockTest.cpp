#include "platform/SingleInstanceLock.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
        platform::SingleInstanceLock other("kt-other-lock");
        EXPECT_TRUE(other.Acquired()) << "locks of other names are independent";
    }
    platform::SingleInstanceLock again("kt-test-lock");
    EXPECT_TRUE(again.Acquired());
}

TEST(SingleInstanceLock, FallsBackToAPerUserFileInTmp) {
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
    platform::SingleInstanceLock lock("kt-test-lock-fallback");
    EXPECT_TRUE(lock.Acquired());
    EXPECT_EQ(lock.Path(), "/tmp/kt-test-lock-fallback-" + std::to_string(getuid()) + ".lock");
}

}  // namespace
