/*
 * Table tests for the archive path helpers: wildcard matching, mask matching on an item's stored
 * name and on whole paths, splitting a file spec into drive, folder and file, confining a stored
 * name below an extraction base, progress percentages and DOS date-time conversion. Each row feeds
 * one call and compares the result, and the inputs are printed on failure so a broken row names
 * itself.
 */
#include "archive/AbPaths.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/AbArchiveItem.h"

namespace {

using archive::WildcardMatch;

// "*" takes any run of characters, including none, and "?" takes exactly one character. For
// example, "aab" fits "*a*b" with the first star taking "a", but "ba" does not, because no "b"
// follows an "a". In the last row the text ends in "b", so the closing "c" never matches however
// the stars split the a's.
TEST(WildcardMatch, Table) {
    const struct {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"ab", "*a*b", true},
        {"xaxb", "*a*b", true},
        {"aab", "*a*b", true},
        {"ba", "*a*b", false},
        {"readme", "*.*", true},   // "*.*" matches names without a dot too
        {"a.b.c", "*.*", true},
        {"x", "*", true},
        {"", "*", false},          // an empty text matches only an empty pattern
        {"", "", true},
        {"abc", "", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "abc", true},
        {"abcd", "abc", false},
        {"abc", "abc*", true},
        {"abc", "?*?*?", true},
        {"ab", "?*?*?", false},
        {"file.txt", "*.txt", true},
        {"file.txt.bak", "*.txt", false},
        {"\xC3\xA4.x", "?.x", true},  // "?" stands for one character, not one byte
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*a*c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

// An item with just a stored name, for mask matching.
class TNamedItem : public archive::TAbArchiveItem {
public:
    // The name is set through SetFileName, so matching sees it as it would see a stored name; the
    // directory flag feeds the IsDirectory override.
    explicit TNamedItem(const std::string& aName, bool aDirectory = false) : directory_(aDirectory) { SetFileName(aName); }
    bool IsDirectory() const override { return directory_; }

private:
    // Fixed at construction; the mask table gives folder rows a trailing separator in the name as
    // well.
    bool directory_;
};

// A mask is a list of pieces split at ";", and each piece is trimmed of blanks. Empty pieces count
// for nothing, so "*.txt;" acts as "*.txt", while "" matches nothing. A piece with a folder must
// match the name's whole folder part; "\" and "/" are treated alike, any drive or server prefix of
// the mask is dropped, and ASCII letters match in either case.
TEST(MatchesStoredNameEx, MaskTable) {
    const struct {
        const char* name;
        bool directory;
        const char* mask;
        bool match;
    } cases[] = {
        {"a.txt", false, "*.*", true},
        {"dir/sub/b.bin", false, "*.*", true},
        {"readme", false, "*.*", true},
        {"dir/", true, "*.*", true},  // a folder's trailing separator is removed first
        {"a.txt", false, "*.TXT", true},
        {"A.TXT", false, "a.txt", true},
        {"\xC3\xA4.txt", false, "\xC3\x84.txt", false},  // only a-z ignore case
        {"a.txt", false, "*.txt; *.doc", true},
        {"b.doc", false, "*.txt; *.doc", true},
        {"c.pdf", false, "*.txt; *.doc", false},
        {"a.txt", false, "*.txt;", true},
        {"a.txt", false, "", false},
        {"docs/x.txt", false, "docs\\*.txt", true},
        {"docs/x.txt", false, "docs/*.txt", true},
        {"a/docs/x.txt", false, "docs/*.txt", false},  // a mask folder matches the whole folder part
        {"docs/x.txt", false, "C:\\docs\\*.txt", true},  // the drive of a mask is dropped
        {"docs/x.txt", false, "\\\\server\\share\\docs\\*.txt", true},
        {"docs/x.txt", false, "d?cs/*", true},
        {"x.txt", false, "  x.txt \t", true},  // blanks around a piece do not count
    };
    for (const auto& c : cases)
        EXPECT_EQ(TNamedItem(c.name, c.directory).MatchesStoredNameEx(c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(PathFitsMask, WholeNamesAcrossFolders) {
    const struct {
        const char* path;
        bool directory;
        const char* mask;
        bool fits;
    } cases[] = {
        {"docs/a/b.txt", false, "docs/*", true},   // "*" runs across "/"
        {"docs/", true, "docs/*", true},           // the folder entry itself
        {"docs", true, "docs/*", true},            // a folder by its attribute only
        {"docs", false, "docs/*", false},
        {"a/b.txt", false, "*.txt", true},
        {"a/b.txt", false, "b.txt", false},        // the whole name, not its last part
        {"Docs\\Read.ME", false, "docs/read.me", true},  // either separator, ASCII case ignored
        {"\xC3\x84.txt", false, "\xC3\xA4.txt", false},  // only ASCII letters fold
    };
    for (const auto& c : cases)
        EXPECT_EQ(archive::PathFitsMask(c.path, c.directory, c.mask), c.fits) << c.path << " ~ " << c.mask;
}

// The folder comes back with backslashes and a trailing backslash, whatever separator the input
// used. The drive is either a letter with a colon or a \\server\share prefix. A bare name leaves
// drive and folder empty.
TEST(SplitFileSpec, DrivesAndServers) {
    const struct {
        const char* path;
        const char* drive;
        const char* folder;
        const char* file;
    } cases[] = {
        {"C:\\dir\\*.txt", "C:", "dir\\", "*.txt"},
        {"\\\\srv\\share\\dir\\x", "\\\\srv\\share", "dir\\", "x"},
        {"dir/sub/x", "", "dir\\sub\\", "x"},
        {"x", "", "", "x"},
    };
    for (const auto& c : cases) {
        std::string drive, folder, file;
        archive::SplitFileSpec(c.path, drive, folder, file);
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
    }
}

// A stored name becomes a relative path with "/" separators. Drive letters, leading slashes and
// server prefixes are dropped, and "." and empty parts vanish. Any ".." part makes the call fail,
// even in "a/..", which would end at the base itself, and even after a drive, as in "C:..\x".
TEST(ConfinedRelativePath, StaysBelowTheBase) {
    const struct {
        const char* stored;
        bool allowed;
        const char* path;
    } cases[] = {
        {"a/b.txt", true, "a/b.txt"},
        {"a\\b\\c.txt", true, "a/b/c.txt"},
        {"/abs/x", true, "abs/x"},
        {"C:\\x", true, "x"},
        {"c:/win/x", true, "win/x"},
        {"\\\\server\\share\\x", true, "server/share/x"},
        {"./a//./b", true, "a/b"},
        {"dir/", true, "dir"},
        {"../x", false, ""},
        {"a/../../x", false, ""},
        {"..\\..\\x", false, ""},
        {"a/..", false, ""},
        {"..", false, ""},
        {"...", true, "..."},  // three dots are an ordinary name
        {"C:..\\x", false, ""},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(archive::ConfinedRelativePath(c.stored, path), c.allowed) << c.stored;
        // The path is compared only for accepted names; for rejected ones its contents are not
        // checked.
        if (c.allowed) {
            EXPECT_EQ(path, c.path) << c.stored;
        }
    }
    std::string path;
    // The string is built with an explicit length of 3 so that the NUL byte stays inside it; a
    // name holding a NUL is refused.
    EXPECT_FALSE(archive::ConfinedRelativePath(std::string("a\0b", 3), path));
}

TEST(PercentOf, RoundsDownAndClamps) {
    EXPECT_EQ(archive::PercentOf(0, 5), 0);
    EXPECT_EQ(archive::PercentOf(-1, 5), 0);
    EXPECT_EQ(archive::PercentOf(3, 1), 33);
    EXPECT_EQ(archive::PercentOf(3, 3), 100);
    EXPECT_EQ(archive::PercentOf(3, 7), 100);
    EXPECT_EQ(archive::PercentOf(INT64_MAX, INT64_MAX - 1), 99);
}

// The date word holds the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
// bits 0 to 4. The time word holds the hours from bit 11, the minutes from bit 5 and the seconds
// halved in bits 0 to 4. So 44 means 2024, and a seconds field of 30 means 60 seconds, which is
// refused.
TEST(DosDateTimeToUnix, InvalidWordsGiveNoTime) {
    std::int64_t t = 0;
    EXPECT_FALSE(archive::DosDateTimeToUnix(0, 0, t));                         // month 0, day 0
    EXPECT_FALSE(archive::DosDateTimeToUnix((44 << 9) | (13 << 5) | 1, 0, t));  // month 13
    EXPECT_FALSE(archive::DosDateTimeToUnix((44 << 9) | (2 << 5) | 30, 0, t));  // 30 February
    EXPECT_FALSE(archive::DosDateTimeToUnix((44 << 9) | (1 << 5) | 1, 30, t));  // 60 seconds
    // 2024 is a leap year, so 29 February is accepted; the time is 23:59:58, from a seconds field
    // of 29 doubled.
    EXPECT_TRUE(archive::DosDateTimeToUnix((44 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, t));  // 2024-02-29
}

}  // namespace
