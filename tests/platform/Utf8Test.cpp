#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, DecodeUtf8Char) {
    const struct {
        std::string text;
        char32_t code;
        std::size_t length;
    } cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x86\x92", 0x2192, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xED\xA0\x80", 0xD800, 3},  // a lone surrogate, as UTF-16 files may hold
        {"\xC3", 0xFFFD, 1},          // cut off
        {"\xC3(", 0xFFFD, 1},         // no continuation byte
        {"\xC0\x80", 0xFFFD, 1},      // overlong
        {"\xE0\x80\x80", 0xFFFD, 1},  // overlong
        {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
        {"\xFC", 0xFFFD, 1},
        {"\x80", 0xFFFD, 1},
    };
    for (const auto& c : cases) {
        const platform::Utf8Char decoded = platform::DecodeUtf8Char(c.text, 0);
        EXPECT_EQ(decoded.code, c.code) << c.text;
        EXPECT_EQ(decoded.length, c.length) << c.text;
    }
}

TEST(Utf8, PrefixLengthCountsCharacters) {
    EXPECT_EQ(platform::Utf8PrefixLength("a\xC3\xA9\xF0\x9F\x98\x80z", 3), 7u);
    EXPECT_EQ(platform::Utf8PrefixLength("ab", 5), 2u);
    EXPECT_EQ(platform::Utf8PrefixLength("\xFF\xFE", 1), 1u);
}

TEST(Utf8, Utf16RoundTrip) {
    // A surrogate pair, an unpaired high and low surrogate, and a trailing odd byte.
    const std::string utf16("A\0\x3D\xD8\x00\xDE\x00\xD8!\0\x00\xDC\x7F", 13);
    const std::string utf8 = platform::Utf16LeToUtf8(utf16);
    EXPECT_EQ(utf8, "A\xF0\x9F\x98\x80\xED\xA0\x80!\xED\xB0\x80");
    EXPECT_EQ(platform::Utf8ToUtf16Le(utf8), utf16.substr(0, 12));
    EXPECT_EQ(platform::Utf8ToUtf16Le("\xFF"), std::string("\xFD\xFF", 2));
}

}  // namespace
