/*
 * Checks that UserDataFolder uses XDG_DATA_HOME when it holds an absolute path, and otherwise
 * falls back to $HOME/.local/share. ScopedEnv sets a variable only for its scope.
 */
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include "TempDir.h"

using testsupport::ScopedEnv;

namespace {

TEST(UserFolders, DataFolderFollowsTheDesktopConventions) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(platform::UserDataFolder(), "/data/home");
    }
    ScopedEnv home("HOME", "/home/agent");
    // An empty value and a relative path are both ignored in favour of the HOME fallback.
    for (const char* ignored : {"", "relative/path"}) {
        ScopedEnv xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(platform::UserDataFolder(), "/home/agent/.local/share") << "XDG_DATA_HOME=" << ignored;
    }
}

}  // namespace
