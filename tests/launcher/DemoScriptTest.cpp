// scripts/demo.sh as a person runs it, on the launcher under test: by
// itself it cleans up after its two runs; with --keep the server and the
// work folder stay, and changing a file on the server and running again
// fetches just that file; with --signed, on the launcher built with the test
// key, a file tampered with on the server is refused until it is signed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "Command.h"
#include "TempDir.h"

using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

std::string Demo(const std::string& arguments, const std::string& launcher = KT_LAUNCHER_BINARY) {
    return "timeout 300 env -u DISPLAY -u WAYLAND_DISPLAY KT_DEMO_LAUNCHER=" + ShellQuote(launcher) + " " +
           ShellQuote(std::string(KT_SOURCE_DIR) + "/scripts/demo.sh") + arguments;
}

// The demo's temporary folder, as the output names it.
std::string DemoFolder(const std::string& output) {
    std::smatch match;
    return std::regex_search(output, match, std::regex("/tmp/korvane-demo-[A-Za-z0-9]+")) ? match.str() : "";
}

struct DemoScriptTest : ::testing::Test {
    void SetUp() override {
        if (RunCommand("command -v python3 && command -v zip").exitCode != 0)
            GTEST_SKIP() << "python3 or zip is not installed";
    }
};

TEST_F(DemoScriptTest, RunsTwiceAndCleansUp) {
    const auto result = RunCommand(Demo(""));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Exit status of the launcher: 0"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Done. The demo server is stopped"), std::string::npos) << result.output;
    const std::string folder = DemoFolder(result.output);
    ASSERT_NE(folder, "") << result.output;
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(DemoScriptTest, SignedShowsATamperedFileRefusedUntilItIsSigned) {
    const auto result = RunCommand("KT_DEMO_SIGNING_KEY=" + ShellQuote(KT_TEST_SIGNING_KEY) +
                                   " KT_DEMO_KT_SIGN=" + ShellQuote(KT_SIGN_BINARY) + " " +
                                   Demo(" --signed", KT_SIGNED_LAUNCHER_BINARY));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string& out = result.output;
    const std::size_t refused = out.find("The update is not signed correctly : readme.txt");
    ASSERT_NE(refused, std::string::npos) << out;
    EXPECT_NE(out.find("Exit status of the launcher: 1", refused), std::string::npos) << out;
    const std::size_t taken = out.find("verified, serial 2", refused);
    ASSERT_NE(taken, std::string::npos) << out;
    EXPECT_NE(out.find("A line slipped in by someone without the key.", taken), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(DemoFolder(out)));
}

TEST_F(DemoScriptTest, KeepLeavesTheServerForAnotherRun) {
    const auto result = RunCommand(Demo(" --keep"));
    const std::string folder = DemoFolder(result.output);
    ASSERT_NE(folder, "") << result.output;
    const std::string stop = folder + "/stop.sh";
    // The server must not outlive a failing test.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> stopAtTheEnd(&stop, [](const std::string* s) {
        if (std::filesystem::exists(*s))
            RunCommand(ShellQuote(*s));
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(folder + "/run-launcher.sh"), std::string::npos) << "says how to run again";
    EXPECT_NE(result.output.find(stop), std::string::npos) << "says how to stop";

    // A change on the server, as the script suggests it.
    const std::string readme = folder + "/site/files/readme.txt";
    RunCommand("echo changed >> " + ShellQuote(readme) + " && touch -d '+1 hour' " + ShellQuote(readme));
    const auto again =
        RunCommand("timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY " + ShellQuote(folder + "/run-launcher.sh"));
    EXPECT_NE(again.output.find("GET /files/readme.txt"), std::string::npos) << again.output;
    EXPECT_EQ(again.output.find("GET /files/crm-client.zip"), std::string::npos) << again.output;
    EXPECT_NE(testsupport::ReadFile(folder + "/data/Korvane Tessup/readme.txt").find("changed\n"), std::string::npos);

    const auto stopped = RunCommand(ShellQuote(stop));
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
