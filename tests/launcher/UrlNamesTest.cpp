#include "launcher/UrlNames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace std::string_literals;

namespace {

enum class Fn { LastSegment, Decode, Hex, PlainName, InWorkFolder, VersionFile };

struct UrlNameCase {
    Fn fn;
    std::string text;
    std::string expected;  // HexTextToNumber results in decimal
    std::string delimiters = "/";
};

std::string Evaluate(const UrlNameCase& c) {
    switch (c.fn) {
    case Fn::LastSegment:
        return launcher::LastUrlSegment(c.text, c.delimiters);
    case Fn::Decode:
        return launcher::DecodeUrlText(c.text);
    case Fn::Hex:
        return std::to_string(launcher::HexTextToNumber(c.text));
    case Fn::PlainName:
        return launcher::IsPlainFileName(c.text) ? "yes" : "no";
    case Fn::InWorkFolder:
        return launcher::IsInWorkFolder(c.text) ? "yes" : "no";
    case Fn::VersionFile:
        return launcher::VersionFileName(c.text);
    }
    return {};
}

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

const UrlNameCase kCases[] = {
    // The last segment, and everything after it kept and decoded.
    {Fn::LastSegment, "http://h/korvane-tessup/apps/update/download.ini", "download.ini"},
    {Fn::LastSegment, "http://h/apps/update/", ""},
    {Fn::LastSegment, "", ""},
    {Fn::LastSegment, "no%20slash", "no slash"},
    {Fn::LastSegment, "http://h/dir/my%20tool.zip", "my tool.zip"},
    {Fn::LastSegment, "http://h/a/file.zip?v=1+2#top", "file.zip?v=1 2#top"},
    {Fn::LastSegment, "http://h/a/b%2Fc", "b/c"},  // an escaped "/" is no delimiter
    {Fn::LastSegment, "c:\\a/b\\d.txt", "d.txt", "/\\"},
    // Delimiters are whole characters: "é" (C3 A9) must not match the C3
    // that starts "Ã" (C3 83).
    {Fn::LastSegment, "x\xC3\x83y", "x\xC3\x83y", "\xC3\xA9"},
    {Fn::LastSegment, "x\xE2\x86\x92y\xE2\x86\x92z", "z", "\xE2\x86\x92"},

    // Escapes give one Latin-1 character each; "+" gives a space.
    {Fn::Decode, "my%20file+2.zip", "my file 2.zip"},
    {Fn::Decode, "%41%62", "Ab"},
    {Fn::Decode, "%e9", "\xC3\xA9"},
    {Fn::Decode, "%C3%A9", "\xC3\x83\xC2\xA9"},
    {Fn::Decode, "%00x", "\0x"s},
    {Fn::Decode, "a%zzb", "a\0b"s},
    {Fn::Decode, "abc%4", "abc\0"s},
    {Fn::Decode, "abc%", "abc\0"s},
    {Fn::Decode, "%1h", "\x01"},
    {Fn::Decode, "%4g1", "\0" "1"s},  // the bad escape still takes two characters
    {Fn::Decode, "%\xC3\xA9" "1x", "\0x"s},  // "é" is one character of the escape
    {Fn::Decode, "h\xC3\xA9llo+w\xC3\xB6rld", "h\xC3\xA9llo w\xC3\xB6rld"},
    {Fn::Decode, "", ""},

    {Fn::Hex, "ff", "255"},
    {Fn::Hex, "FF", "255"},
    {Fn::Hex, "1Fh", "31"},
    {Fn::Hex, "1G", "0"},
    {Fn::Hex, "12x4", "0"},  // not 18: an invalid character zeroes the result
    {Fn::Hex, "1hh", "0"},   // only one trailing "h" is dropped
    {Fn::Hex, "h", "0"},
    {Fn::Hex, "", "0"},
    {Fn::Hex, "7fffffffffffffff", "9223372036854775807"},
    {Fn::Hex, "ffffffffffffffff", "-1"},
    {Fn::Hex, "10000000000000001", "1"},  // 17 digits wrap modulo 2^64

    // Decoded names that would leave the work folder.
    {Fn::PlainName, "tool.zip", "yes"},
    {Fn::PlainName, "..x", "yes"},
    {Fn::PlainName, "", "no"},
    {Fn::PlainName, ".", "no"},
    {Fn::PlainName, "..", "no"},
    {Fn::PlainName, "../x", "no"},
    {Fn::PlainName, "a\0b"s, "no"},
    {Fn::InWorkFolder, "bin/tool", "yes"},
    {Fn::InWorkFolder, "a..b/..c", "yes"},
    {Fn::InWorkFolder, "", "no"},
    {Fn::InWorkFolder, "/usr/bin/tool", "no"},
    {Fn::InWorkFolder, "..", "no"},
    {Fn::InWorkFolder, "bin/../../x", "no"},
    {Fn::InWorkFolder, "bin/..", "no"},

    {Fn::VersionFile, "http://h/a/tool.zip", "Curr_tool_Version.ini"},
    {Fn::VersionFile, "http://h/a/my%20tool.tar.gz", "Curr_my tool.tar_Version.ini"},
    {Fn::VersionFile, "http://h/a/noext", "Curr_noext_Version.ini"},
    {Fn::VersionFile, "http://h/a.b/c", "Curr_c_Version.ini"},
};

TEST(UrlNames, Cases) {
    for (const UrlNameCase& c : kCases) {
        SCOPED_TRACE("text \"" + Printable(c.text) + "\"");
        EXPECT_EQ(Printable(Evaluate(c)), Printable(c.expected));
    }
}

}  // namespace
