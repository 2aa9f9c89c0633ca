#include "archive/AbCharset.h"

#include <gtest/gtest.h>

#include <string>

#include "Command.h"
#include "TempDir.h"

namespace {

using namespace archive;

TEST(DetectNameEncoding, Table) {
    const struct {
        std::string bytes;
        TAbNameEncoding encoding;
    } cases[] = {
        {"plain.txt", neAscii},
        {"h\xC3\xA9llo", neUtf8},
        {"\xE6\x97\xA5\xE6\x9C\xAC", neUtf8},
        {"\xF0\x9F\x98\x80", neUtf8},
        {"h\xE9llo", neOther8Bit},      // Latin-1
        {"\xC3", neOther8Bit},          // sequence cut short
        {"\xC0\x80", neOther8Bit},      // overlong form
        {"\xF5\x80\x80\x80", neOther8Bit},
        {"\x82", neOther8Bit},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectNameEncoding(c.bytes), c.encoding) << c.bytes;
}

TEST(LooksLikeOemText, Table) {
    EXPECT_FALSE(LooksLikeOemText("plain"));
    EXPECT_TRUE(LooksLikeOemText("\x84rger"));       // 0x84 is a letter only in code page 437
    EXPECT_FALSE(LooksLikeOemText("\xE4rger"));      // 0xE4 is a letter in both
    EXPECT_FALSE(LooksLikeOemText("caf\xB0"));       // 0xB0 is no letter in code page 437
}

// Every high byte of a code page, decoded by us and by the system's iconv
// (which converts all of them in one run).
void ExpectSameAsIconv(const std::string& aCodePage, std::string (*aDecode)(std::string_view), const std::string& aSkip) {
    testsupport::TempDir dir;
    std::string bytes;
    for (int b = 0x80; b <= 0xFF; ++b)
        if (aSkip.find(static_cast<char>(b)) == std::string::npos)
            bytes += static_cast<char>(b);
    testsupport::WriteFile(dir / "in", bytes);
    const auto result = testsupport::RunCommand("iconv -f " + aCodePage + " -t UTF-8 " + dir / "in");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(aDecode(bytes), result.output);
}

TEST(CodePages, Cp437MatchesIconv) { ExpectSameAsIconv("CP437", OemToUtf8, ""); }

TEST(CodePages, Windows1252MatchesIconv) {
    // iconv refuses the five bytes Windows-1252 leaves undefined.
    ExpectSameAsIconv("CP1252", AnsiToUtf8, "\x81\x8D\x8F\x90\x9D");
    EXPECT_EQ(AnsiToUtf8("\x81"), "\xC2\x81");
}

TEST(CodePages, CleanUtf8ReplacesStrayBytes) {
    EXPECT_EQ(CleanUtf8("a\xC3\xA9"), "a\xC3\xA9");
    EXPECT_EQ(CleanUtf8("a\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
