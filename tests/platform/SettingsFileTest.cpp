/*
 * Specifies SettingsFile's INI handling through table-driven cases for reads, writes, refused
 * writes and file-system effects such as permissions, symbolic links and failed writes. Each case
 * builds a Fixture, which makes a fresh TempDir, optionally writes settings.ini and opens a
 * SettingsFile on it. The case then compares the returned values, or the bytes read back with
 * ReadFile. Names match ignoring case and surrounding blanks, and the first matching section and
 * key win. Values are cut to 2047 characters, and writes keep the file's line ends, byte-order
 * mark and encoding.
 */
#include "platform/SettingsFile.h"
#include "platform/StringList.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;
using platform::EIniFileException;
using platform::SettingsFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// UTF-16LE file bytes with byte-order mark, from a UTF-16 literal.
std::string Utf16File(std::u16string_view text) {
    // The bytes FF FE open the file as little-endian UTF-16.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        // Each UTF-16 code unit is stored low byte first. A character outside the BMP arrives as
        // two surrogate units, so U+1F600 becomes D83D DE00 and then the bytes 3D D8 00 DE.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::set<std::string> FolderEntries(const TempDir& dir) {
    // A std::set makes the listing independent of directory order, so tests can compare it with a
    // literal set to show no temporary file remains.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

// A settings file in a fresh folder, with the given contents or none.
struct Fixture {
    // dir, path and file are all built in declaration order before this body runs, so the contents
    // are written after SettingsFile has been given the path.
    explicit Fixture(const std::optional<std::string>& contents) {
        if (contents)
            WriteFile(path, *contents);
    }
    TempDir dir;
    // Relies on dir being declared first, since members are initialised in declaration order.
    std::string path = dir / "settings.ini";
    SettingsFile file{path};
};

struct ReadCase {
    const char* what;
    std::optional<std::string> contents;  // nullopt: no file
    std::string section;
    std::string key;
    std::string expected;  // "<default>" when the read falls back to it
};

// Three runs of 1000 distinct letters make the cut visible: 2047 characters keep all the a's and
// b's and exactly 47 c's.
const std::string kLong3000 = std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c');
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// In "first section wins", j exists only in the second [S], so the default shows that later
// sections with an equal name are never searched. In the last case each é is two UTF-8 bytes, so
// 2047 characters are 4094 bytes. UTF-16LE files read back as UTF-8.
const ReadCase kReadCases[] = {
    {"section and key ignore case", "[Download]\nMyKey=x\n", "download", "MYKEY", "x"},
    {"blanks around names and value", "[ sec ]\n  key \t=  a value  \n", "sec", "key", "a value"},
    {"first key wins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
    {"first section wins", "[s]\nk=1\n[S]\nk=2\nj=3\n", "s", "j", "<default>"},
    {"split at the first =", "[s]\nk=a=b\n", "s", "k", "a=b"},
    {"comment line skipped", "[s]\n;k=1\n  ; k=2\nk=3\n", "s", "k", "3"},
    {"line without = is no entry", "[s]\nk\n", "s", "k", "<default>"},
    {"entry of the next section", "[a]\n[b]\nk=v\n", "a", "k", "<default>"},
    {"entries before any section", "k=v\n[s]\n", "s", "k", "<default>"},
    {"section name to the last ]", "[a]b]\nk=v\n", "a]b", "k", "v"},
    {"CRLF lines", "[s]\r\nk=v\r\n", "s", "k", "v"},
    {"CR-only lines", "[s]\rj=w\rk=v\r", "s", "k", "v"},
    {"mixed line ends", "[t]\nk=t\r[s]\r\nk=v", "s", "k", "v"},
    {"last line without line end", "[s]\nk=v", "s", "k", "v"},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
    {"UTF-16LE", Utf16File(u"[S]\r\nK=\u00e9\U0001F600\r\n"), "s", "k", "\xC3\xA9\xF0\x9F\x98\x80"},
    {"missing section", "[s]\nk=v\n", "t", "k", "<default>"},
    {"missing file", std::nullopt, "s", "k", "<default>"},
    {"empty file", "", "s", "k", "<default>"},
    {"value cut to 2047 characters", "[s]\nk=" + kLong3000 + "\n", "s", "k", kLong3000.substr(0, 2047)},
    {"cut counts characters, not bytes", "[s]\nk=" + Repeat("\xC3\xA9", 3000) + "\n", "s", "k",
     Repeat("\xC3\xA9", 2047)},
};

TEST(SettingsFile, ReadString) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.contents);
        // Each case gets its own Fixture and folder, so no file carries over between cases.
        EXPECT_EQ(f.file.ReadString(c.section, c.key, "<default>"), c.expected);
    }
}

TEST(SettingsFile, ReadOfAFolderGivesTheDefault) {
    TempDir dir;
    // A folder path reads like a missing file: the default comes back and the call does not throw.
    EXPECT_EQ(SettingsFile(dir.str()).ReadString("s", "k", "d"), "d");
    // Pre-filled so the test shows ReadSectionValues clears the output instead of appending to it.
    std::vector<std::string> lines{"stale"};
    SettingsFile(dir.str()).ReadSectionValues("s", lines);
    EXPECT_TRUE(lines.empty());
}

struct SectionCase {
    const char* what;
    std::optional<std::string> contents;
    std::string section;
    std::vector<std::string> expected;
};

const SectionCase kSectionCases[] = {
    {"repeated keys show the first value", "[download]\na=x\nB=y\nA=z\n", "Download", {"a=x", "B=y", "A=x"}},
    {"only the first section, comments skipped", "[e]\n; c=1\np=1\n\n[E]\nq=2\n", "e", {"p=1"}},
    {"values cut like reads", "[s]\nk=" + kLong3000 + "\n", "s", {"k=" + kLong3000.substr(0, 2047)}},
    {"empty section", "[s]\n[t]\nk=v\n", "s", {}},
    {"missing section", "[t]\nk=v\n", "s", {}},
    {"missing file", std::nullopt, "s", {}},
};

TEST(SettingsFile, ReadSectionValues) {
    for (const SectionCase& c : kSectionCases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.contents);
        std::vector<std::string> lines{"left over"};
        f.file.ReadSectionValues(c.section, lines);
        EXPECT_EQ(lines, c.expected);

        std::vector<std::string> keys;
        // ReadSectionKeys must give the name part of each ReadSectionValues line, in the same
        // order and with repeated names kept.
        for (const std::string& line : c.expected)
            keys.push_back(platform::NameOfLine(line));
        EXPECT_EQ(f.file.ReadSectionKeys(c.section), keys);
    }
}

TEST(SettingsFile, HasSectionAlsoWhenItIsEmpty) {
    // The section named inside the comment line must not count, and [Download] has no entries yet
    // is still found.
    Fixture f("; [commented]\n[Download]\n[execute]\nk=v\n"s);
    EXPECT_TRUE(f.file.HasSection("download"));
    // Blanks around the requested name are ignored, just as they are for names in the file.
    EXPECT_TRUE(f.file.HasSection(" EXECUTE "));
    EXPECT_FALSE(f.file.HasSection("commented"));
    EXPECT_FALSE(f.file.HasSection("execute-java"));
    EXPECT_FALSE(SettingsFile(f.dir / "missing.ini").HasSection("download"));
}

TEST(SettingsFile, ListsSeveralHundredKeysCompletely) {
    std::string contents = "[download]\n";
    std::vector<std::string> expected;
    // 700 lines of roughly 38 bytes, about 26 KB in all, check that the listing is not capped at
    // some fixed size.
    for (int i = 0; i < 700; ++i) {
        const std::string line = "file_number_" + std::to_string(i) + "=http://h/apps/f" + std::to_string(i) + ".zip";
        contents += line + "\n";
        expected.push_back(line);
    }
    Fixture f(contents);
    std::vector<std::string> lines;
    f.file.ReadSectionValues("download", lines);
    EXPECT_EQ(lines, expected);
}

struct WriteCase {
    const char* what;
    std::optional<std::string> before;
    std::string section, key, value;
    std::string after;
};

// The in-place case keeps the file's spelling VER but drops the blanks around key and value. An
// appended key goes right after the section's last entry, ahead of following blank or comment
// lines. A last line without a line end gets one before the new section.
const WriteCase kWriteCases[] = {
    {"creates the file", std::nullopt, "version", "ver", "V1", "[version]\nver=V1\n"},
    {"fills an empty file", "", "version", "ver", "V1", "[version]\nver=V1\n"},
    {"replaces in place, keeping the file's spelling", "; head\n[Version]\n VER = old \nother=1\n", "version",
     "ver", "new", "; head\n[Version]\nVER=new\nother=1\n"},
    {"replaces only the first entry", "[s]\nk=1\nk=2\n", "s", "K", "new", "[s]\nk=new\nk=2\n"},
    {"appends the key after the section's last entry", "[a]\nx=1\n\n; next\n[b]\ny=2\n", "A", "z", "3",
     "[a]\nx=1\nz=3\n\n; next\n[b]\ny=2\n"},
    {"appends to the first of two equal sections", "[s]\na=1\n[t]\n[S]\nb=2\n", "s", "b", "3",
     "[s]\na=1\nb=3\n[t]\n[S]\nb=2\n"},
    {"appends to an empty section", "[s]\n\n[t]\n", "s", "k", "v", "[s]\nk=v\n\n[t]\n"},
    {"appends the section at the end", "[a]\nx=1", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
    {"trims the names it writes", std::nullopt, " s ", " k ", "v", "[s]\nk=v\n"},
    {"value may hold = and ;", std::nullopt, "s", "k", "a=b;c", "[s]\nk=a=b;c\n"},
    {"keeps CRLF line ends", "[a]\r\nx=1\r\n", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
    {"keeps CR-only line ends", "[a]\rx=1\r", "a", "x", "2", "[a]\rx=2\r"},
    {"a value of the longest length", std::nullopt, "s", "k", std::string(2047, 'v'),
     "[s]\nk=" + std::string(2047, 'v') + "\n"},
    {"keeps the UTF-8 byte-order mark", "\xEF\xBB\xBF[a]\nx=1\n", "a", "x", "2", "\xEF\xBB\xBF[a]\nx=2\n"},
    {"keeps UTF-16LE", Utf16File(u"[a]\r\nx=1\r\n"), "a", "y", "\xC3\xA9\xF0\x9F\x98\x80",
     Utf16File(u"[a]\r\nx=1\r\ny=\u00e9\U0001F600\r\n")},
    {"keeps an unpaired surrogate of a UTF-16LE file", Utf16File(u"[a]\r\nx=\xD800!\r\n"), "b", "k", "v",
     Utf16File(u"[a]\r\nx=\xD800!\r\n[b]\r\nk=v\r\n")},
    {"keeps 8-bit text as it is", "[a]\nname=M\xFCller\n", "a", "x", "1", "[a]\nname=M\xFCller\nx=1\n"},
};

TEST(SettingsFile, WriteString) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.before);
        // Each write is checked three ways: the exact bytes on disk, a read back through the same
        // object, and a folder holding only settings.ini.
        f.file.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ReadFile(f.path), c.after);
        EXPECT_EQ(f.file.ReadString(c.section, c.key, "<default>"), c.value);
        EXPECT_EQ(FolderEntries(f.dir), std::set<std::string>{"settings.ini"});  // no temporary left
    }
}

TEST(SettingsFile, WritingTwiceReplacesTheValue) {
    Fixture f(std::nullopt);
    // The second write must replace the existing entry rather than add a duplicate line.
    f.file.WriteString("version", "ver", "Mon, 01 Jan 2024 10:00:00 GMT");
    f.file.WriteString("version", "ver", "Tue, 02 Jan 2024 10:00:00 GMT");
    EXPECT_EQ(ReadFile(f.path), "[version]\nver=Tue, 02 Jan 2024 10:00:00 GMT\n");
    EXPECT_EQ(f.file.ReadString("version", "ver", ""), "Tue, 02 Jan 2024 10:00:00 GMT");
}

struct RefusedCase {
    const char* what;
    std::string name;  // file name below the fixture folder
    std::string section, key, value;
    // Cases that leave errorCode out are refused for their content rather than by the file system,
    // and expect EINVAL.
    int errorCode = EINVAL;
};

// The refused values and names could end a line, open a section or comment, put = in a key, or
// lose outer blanks on a read, so none would read back as written. 2048 characters is one more
// than a read returns.
const RefusedCase kRefusedCases[] = {
    {"missing folder", "missing/v.ini", "s", "k", "v", ENOENT},
    {"parent is a regular file", "plain.txt/v.ini", "s", "k", "v", ENOTDIR},
    {"name of a folder", "folder", "s", "k", "v", EISDIR},
    {"line feed in value", "v.ini", "s", "k", "a\n[evil]\nx=1"},
    {"carriage return in value", "v.ini", "s", "k", "a\rb"},
    {"NUL in value", "v.ini", "s", "k", "a\0b"s},
    {"blank after the value", "v.ini", "s", "k", "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT "},
    {"tab before the value", "v.ini", "s", "k", "\tv"},
    {"value longer than a read returns", "v.ini", "s", "k", std::string(2048, 'v')},
    {"line feed in key", "v.ini", "s", "k\nx", "v"},
    {"NUL in key", "v.ini", "s", "k\0"s, "v"},
    {"= in key", "v.ini", "s", "a=b", "v"},
    {"key opening a section", "v.ini", "s", " [t]", "v"},
    {"key starting a comment", "v.ini", "s", ";k", "v"},
    {"line feed in section", "v.ini", "s]\n[t", "k", "v"},
};

TEST(SettingsFile, RefusedWritesRaiseAndChangeNothing) {
    const std::string before = "[s]\nk=old\n";
    for (const RefusedCase& c : kRefusedCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Every case starts from the same three entries, so the final checks show a refused write
        // created, changed and removed nothing.
        WriteFile(dir / "v.ini", before);
        WriteFile(dir / "plain.txt", "text");
        std::filesystem::create_directory(dir / "folder");
        const std::set<std::string> entries = FolderEntries(dir);

        const std::string name = dir / c.name;
        SettingsFile file(name);
        try {
            file.WriteString(c.section, c.key, c.value);
            ADD_FAILURE() << "no exception";
        } catch (const EIniFileException& e) {
            // The message names the full path as given. ErrorCode carries the errno-style reason,
            // and strerror only makes a failing comparison readable.
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + name);
            EXPECT_EQ(e.ErrorCode(), c.errorCode) << std::strerror(e.ErrorCode());
        }
        EXPECT_EQ(ReadFile(dir / "v.ini"), before);
        EXPECT_EQ(ReadFile(dir / "plain.txt"), "text");
        EXPECT_EQ(FolderEntries(dir), entries);
    }
}

// A write that fails halfway (here: the file-size limit stops the new
// contents) leaves the old file complete and no temporary behind. The limit
// applies to root as well, unlike file permissions.
TEST(SettingsFile, FailedWriteKeepsTheOldFile) {
    // The old file is 4022 bytes, just under the 4096-byte limit set below. Replacing old with
    // 2000 x's makes the new contents 6019 bytes, so writing them must fail partway.
    const std::string before = "[s]\nk=old\n[pad]\na=" + std::string(2000, 'a') + "\nb=" + std::string(2000, 'b') + "\n";
    Fixture f(before);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring it
    // turns the overrun into a failed write that the code can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    EXPECT_THROW(f.file.WriteString("s", "k", std::string(2000, 'x')), EIniFileException);

    // Restored right after the write, so the remaining checks and later tests run without the
    // small limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ReadFile(f.path), before);
    EXPECT_EQ(FolderEntries(f.dir), std::set<std::string>{"settings.ini"});
}

TEST(SettingsFile, WritesKeepPermissionBits) {
    Fixture f("[s]\nk=1\n"s);
    ASSERT_EQ(chmod(f.path.c_str(), 0640), 0);
    f.file.WriteString("s", "k", "2");
    struct stat info {};
    ASSERT_EQ(stat(f.path.c_str(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // New files get the usual 0666 less the umask.
    const mode_t oldMask = umask(027);
    SettingsFile created(f.dir / "new.ini");
    created.WriteString("s", "k", "v");
    umask(oldMask);
    ASSERT_EQ(stat(created.FileName().c_str(), &info), 0);
    // 0666 with umask 027 loses group write and all bits for others, giving 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(SettingsFile, RefusesFilesWeMayNotWriteOrRead) {
    // Root bypasses permission bits, so neither refusal below can be shown when running as root.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    Fixture f("[s]\nk=1\n"s);
    ASSERT_EQ(chmod(f.path.c_str(), 0440), 0);  // the folder stays writable: a rename would succeed
    EXPECT_THROW(f.file.WriteString("s", "k", "2"), EIniFileException);
    ASSERT_EQ(chmod(f.path.c_str(), 0200), 0);  // writable but unreadable: rewriting would lose its entries
    EXPECT_THROW(f.file.WriteString("s", "k", "2"), EIniFileException);
    // Read access is restored so ReadFile can confirm the contents survived both refused writes.
    ASSERT_EQ(chmod(f.path.c_str(), 0640), 0);
    EXPECT_EQ(ReadFile(f.path), "[s]\nk=1\n");
    EXPECT_EQ(FolderEntries(f.dir), std::set<std::string>{"settings.ini"});
}

TEST(SettingsFile, WriteThroughASymbolicLinkKeepsTheLink) {
    Fixture f("[s]\nk=1\n"s);
    const std::string link = f.dir / "link.ini";
    // A relative target resolves against the link's own folder, so the link points at settings.ini
    // in the fixture folder.
    std::filesystem::create_symlink("settings.ini", link);
    SettingsFile(link).WriteString("s", "k", "2");
    // Replacing the path with a new file would turn the link into a regular file; these checks
    // show the target was updated and the link kept.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(f.path), "[s]\nk=2\n");
}

}  // namespace
