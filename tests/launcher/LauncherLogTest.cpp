#include "launcher/LauncherLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "TempDir.h"

using launcher::LauncherLog;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text of a line without its time stamp; fails when the stamp is missing.
std::string Text(const std::string& line) {
    static const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*))");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
    return match.size() > 1 ? match[1].str() : line;
}

struct LauncherLogTest : ::testing::Test {
    TempDir dir;
    std::string path = dir / "launcher.log";
    std::vector<std::string> shown;

    void Write(const std::vector<std::string>& texts, std::uint64_t limit = LauncherLog::kDefaultLimit) {
        LauncherLog log;
        log.OnLine = [&](const std::string& line) { shown.push_back(line); };
        EXPECT_EQ(log.Open(path, limit), "");
        for (const auto& text : texts)
            log.Add(text);
    }
    std::vector<std::string> Texts(const std::string& file) {
        std::vector<std::string> texts;
        for (const auto& line : LinesOf(ReadFile(file)))
            texts.push_back(Text(line));
        return texts;
    }
};

TEST_F(LauncherLogTest, AppendsStampedLinesAcrossRunsAndShowsTheSameLines) {
    Write({"start: first run", "end: first run"});
    Write({"start: second run"});
    EXPECT_EQ(Texts(path), (std::vector<std::string>{"start: first run", "end: first run", "start: second run"}));
    EXPECT_EQ(shown, LinesOf(ReadFile(path)));
}

// Control characters from a server's answer or an archive's item names
// must not act on the terminal that shows the log, nor break its lines.
TEST_F(LauncherLogTest, WritesControlCharactersAsEscapes) {
    Write({"reason \x1b[2J\r\nforged line\x7f", "C1 \xC2\x9B" "31m and a lone byte \x9B", "caf\xC3\xA9 stays"});
    EXPECT_EQ(Texts(path), (std::vector<std::string>{"reason \\x1B[2J\\x0D\\x0Aforged line\\x7F",
                                                     "C1 \\x9B31m and a lone byte \\x9B", "caf\xC3\xA9 stays"}));
}

// The file is kept below its limit by renaming it to ".1" once it is full;
// the older ".1" goes, so at most about twice the limit stays on disk.
TEST_F(LauncherLogTest, RotatesOnceWhenItWouldGrowBeyondItsLimit) {
    const std::string text(80, 'x');  // 100 bytes a line with the stamp
    std::vector<std::string> texts;
    for (int i = 0; i < 12; ++i) {
        texts.push_back(text);
        texts.back()[0] = static_cast<char>('0' + i % 10);
    }
    Write(texts, 450);
    const auto current = Texts(path);
    const auto previous = Texts(path + ".1");
    ASSERT_EQ(current.size(), 4u);
    ASSERT_EQ(previous.size(), 4u);
    EXPECT_EQ(previous.front(), texts[4]);
    EXPECT_EQ(current.back(), texts[11]);
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
    EXPECT_EQ(shown.size(), 12u) << "the lines shown are not cut";

    Write({"next run " + text}, 450);
    EXPECT_EQ(Texts(path), std::vector<std::string>{"next run " + text}) << "the next run goes on counting";
    EXPECT_EQ(Texts(path + ".1"), current);
}

TEST_F(LauncherLogTest, WithoutAFileTheLinesAreStillShown) {
    LauncherLog log;
    log.OnLine = [&](const std::string& line) { shown.push_back(line); };
    EXPECT_EQ(log.Open(dir / "missing/launcher.log"), "No such file or directory");
    log.Add("check failed");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(Text(shown[0]), "check failed");
}

}  // namespace
