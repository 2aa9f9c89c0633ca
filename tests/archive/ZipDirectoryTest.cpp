// Reading a zip directory: finding the end record, Zip64, names and
// attributes of the entries.
#include <gtest/gtest.h>

#include <string>

#include "ZipBuilder.h"
#include "ZipFixtures.h"
#include "archive/AbExceptions.h"
#include "archive/AbZipArchive.h"
#include "archive/AbUnZipper.h"
#include "archive/AbZipBytes.h"
#include "platform/MemoryStream.h"

namespace {

using namespace ziptest;
using namespace archive;

// A zip archive read from memory.
struct TLoaded {
    // The stream is declared before the archive so that it is built first; the archive is
    // constructed over it, and member order decides construction order.
    platform::TMemoryStream stream;
    TAbZipArchive archive;
    // Load runs in the constructor, so any TLoaded is already read; an exception from Load leaves
    // the test through the constructor.
    explicit TLoaded(const std::string& aBytes) : stream(aBytes), archive(stream, "test.zip") { archive.Load(); }
    std::string Name(int aIndex) { return archive.Items(aIndex).FileName(); }
};

TEST(ZipDirectory, EndRecordInsideTheCommentDoesNotHideTheRealOne) {
    // The comment ends with a complete, plausible end record for an empty
    // archive; the real record comes before it.
    std::string fake;
    // A 4-byte signature and 18 zero bytes make 22 bytes, the size of an end record with no
    // comment, so the fake sits exactly at the end of the file, where a backward search would meet
    // it before the real one.
    Put32(fake, 0x06054B50);
    fake += std::string(18, '\0');
    // Two items and the full comment show that the reader kept the real record and read the fake
    // one only as comment text.
    TLoaded zip(BuildZip({Stored("a.txt", "a"), Stored("b.txt", "b")}, "notes " + fake));
    ASSERT_EQ(zip.archive.Count(), 2);
    EXPECT_EQ(zip.archive.ZipfileComment(), "notes " + fake);
}

TEST(ZipDirectory, LongestCommentIsFound) {
    // 65535 is the largest length the 16-bit comment field holds, so the real end record starts
    // 65535 + 22 bytes before the end, the farthest back a search has to look.
    TLoaded zip(BuildZip({Stored("a.txt", "a")}, std::string(65535, 'c')));
    EXPECT_EQ(zip.archive.Count(), 1);
}

TEST(ZipDirectory, HundredByteCommentIsFound) {
    TLoaded zip(BuildZip({Stored("a.txt", "a")}, std::string(100, 'c')));
    EXPECT_EQ(zip.archive.Count(), 1);
}

// An empty stream is expected to load without throwing and to hold no items.
TEST(ZipDirectory, EmptyStreamHasNoItems) {
    TLoaded zip("");
    EXPECT_EQ(zip.archive.Count(), 0);
}

TEST(ZipDirectory, ShortOrForeignDataIsNoZip) {
    // The first input starts with the end signature but is shorter than a 22-byte end record; the
    // second has no signature at all. Both must be refused by ProbeZip and by Load, and leave the
    // archive marked asInvalid.
    for (const std::string& bytes : {std::string("PK\x05\x06 short"), std::string("<html>not found</html>")}) {
        platform::TMemoryStream stream(bytes);
        EXPECT_EQ(ProbeZip(stream), atUnknown);
        TAbZipArchive archive(stream, "x.zip");
        EXPECT_THROW(archive.Load(), EAbZipInvalid);
        EXPECT_EQ(archive.Status(), asInvalid);
    }
}

// The items of a loaded archive, a damaged one marked with "!".
std::string ItemNames(const TAbZipArchive& aArchive) {
    // The names are joined with single spaces, as in "a.txt b.txt! c.txt", so that one string
    // comparison checks order, survivors and damage marks together.
    std::string names;
    for (int i = 0; i < aArchive.Count(); ++i)
        names += (names.empty() ? "" : " ") + aArchive.Items(i).FileName() + (aArchive.Items(i).IsDamaged() ? "!" : "");
    return names;
}

// damage edits the archive bytes in place; items is the expected ItemNames result; each problems
// entry must appear, in order, inside the matching DirectoryProblems text.
struct TDirectoryDamage {
    const char* name;
    void (*damage)(std::string& aBytes);
    const char* items;                    // what Load keeps
    std::vector<const char*> problems;    // a part of each DirectoryProblems text
};

void PrintTo(const TDirectoryDamage& aCase, std::ostream* aOut) { *aOut << aCase.name; }

// Both counts are written, for this disk at +8 and in total at +10, so that the two fields agree
// and only their value differs from the directory.
void SetEntryCount(std::string& aBytes, std::uint16_t aCount) {
    PutLe16(aBytes, EndRecordOf(aBytes) + 8, aCount);
    PutLe16(aBytes, EndRecordOf(aBytes) + 10, aCount);
}

void AddToDirectorySize(std::string& aBytes, int aDelta) {
    // The directory size is the 32-bit field at +12 of the end record; shifting it makes the end
    // record disagree with where the headers really end.
    const std::size_t field = EndRecordOf(aBytes) + 12;
    PutLe32(aBytes, field, Le32(aBytes, field) + aDelta);
}

// A stored archive of a.txt, b.txt and c.txt, damaged so.
const TDirectoryDamage kDirectoryDamages[] = {
    {"entry count 0", [](std::string& aBytes) { SetEntryCount(aBytes, 0); }, "a.txt b.txt c.txt",
     {"the end record counts 0 entries, but the central directory holds 3"}},
    {"entry count one too high", [](std::string& aBytes) { SetEntryCount(aBytes, 4); }, "a.txt b.txt c.txt",
     {"the end record counts 4 entries, but the central directory holds 3"}},
    {"signature of the middle header", [](std::string& aBytes) { aBytes[CentralHeaderOf(aBytes, "b.txt")] = 'X'; },
     "a.txt b.txt! c.txt", {}},
    {"signature of the last header", [](std::string& aBytes) { aBytes[CentralHeaderOf(aBytes, "c.txt")] = 'X'; },
     "a.txt b.txt c.txt!", {}},
    {"name length of the middle header",
     [](std::string& aBytes) { PutLe16(aBytes, CentralHeaderOf(aBytes, "b.txt") + 28, 200); }, "a.txt c.txt",
     {"bytes at offset", "the end record counts 3 entries, but the central directory holds 2"}},
    {"Zip64 record cut short", [](std::string& aBytes) {
         // b.txt's size says "see the Zip64 record", whose data is empty.
         const std::size_t header = CentralHeaderOf(aBytes, "b.txt");
         // Offset 24 of a central header is the uncompressed size; 0xFFFFFFFF there tells a reader
         // to look for the size in a Zip64 extra record.
         PutLe32(aBytes, header + 24, 0xFFFFFFFF);
         // Offset 30 is the extra field length, set to 4 for a record header with no data.
         PutLe16(aBytes, header + 30, 4);
         // 46 is the fixed central header size and 5 the length of "b.txt", so the record (ID 1,
         // data length 0) lands right after the name.
         aBytes.insert(header + 46 + 5, std::string("\x01\x00\x00\x00", 4));
         // The directory grew by the 4 inserted bytes; the end record follows it, so only the
         // size, not the offset, needs changing.
         AddToDirectorySize(aBytes, 4);
     }, "a.txt b.txt! c.txt", {}},
    {"directory size too large", [](std::string& aBytes) { AddToDirectorySize(aBytes, 10); }, "a.txt b.txt c.txt", {}},
    {"directory size too small", [](std::string& aBytes) { AddToDirectorySize(aBytes, -10); }, "a.txt b.txt c.txt",
     {}},
    {"junk between directory and end record",
     [](std::string& aBytes) { aBytes.insert(EndRecordOf(aBytes), "JUNKJUNK"); }, "a.txt b.txt c.txt",
     {"8 bytes at offset"}},
};

class ZipDirectoryDamageTest : public ::testing::TestWithParam<TDirectoryDamage> {};

// Load must not throw for any of these cases; the damaged entries are either kept and marked or
// dropped, and only the listed problems may be reported.
TEST_P(ZipDirectoryDamageTest, KeepsEveryReadableEntryAndNamesTheRest) {
    std::string bytes = BuildZip({Stored("a.txt", "a"), Stored("b.txt", "b"), Stored("c.txt", "c")});
    GetParam().damage(bytes);
    TLoaded zip(bytes);
    EXPECT_EQ(ItemNames(zip.archive), GetParam().items);
    const std::vector<std::string>& problems = zip.archive.DirectoryProblems();
    // On a count mismatch the message prints every problem text.
    ASSERT_EQ(problems.size(), GetParam().problems.size()) << Joined(problems);
    for (std::size_t i = 0; i < problems.size(); ++i)
        EXPECT_NE(problems[i].find(GetParam().problems[i]), std::string::npos) << problems[i];
}

INSTANTIATE_TEST_SUITE_P(Damages, ZipDirectoryDamageTest, ::testing::ValuesIn(kDirectoryDamages),
                         ParamName<TDirectoryDamage>);

TEST(ZipDirectory, NothingReadableIsNoArchive) {
    std::string bytes = BuildZip({Stored("a.txt", "a")});
    // Offset 28 is the name length; 300 bytes reach past the end of the directory, so no entry can
    // be read, and Load has to throw instead of returning an empty archive.
    PutLe16(bytes, CentralHeaderOf(bytes, "a.txt") + 28, 300);  // the only name runs past the directory
    platform::TMemoryStream stream(bytes);
    TAbZipArchive archive(stream, "x.zip");
    EXPECT_THROW(archive.Load(), EAbZipInvalid);
}

TEST(ZipDirectory, SeventyThousandEntriesWithAWrappedCount) {
    // Without Zip64 records the 16-bit count says 70,000 - 65,536 = 4,464;
    // the directory's bounds still show all of them, and that is no damage.
    const std::string bytes = BuildZip(ManyEmptyItems(70000));
    // Offset 10 of the end record is the total entry count; 70000 - 65536 = 4464 is what remains
    // in 16 bits.
    ASSERT_EQ(GetLE16(bytes.data() + EndRecordOf(bytes) + 10), 4464);
    TLoaded zip(bytes);
    EXPECT_EQ(zip.archive.Count(), 70000);
    EXPECT_EQ(zip.Name(69999), "f69999");
    // The count in the end record disagrees with the directory, yet no problem is reported,
    // because the directory bounds account for every entry.
    EXPECT_TRUE(zip.archive.DirectoryProblems().empty()) << Joined(zip.archive.DirectoryProblems());
}

// make builds the whole file; shift is the number of bytes in front of the archive, which
// OffsetShift must report (2 + 998 = 1000 for the first case), and is 0 when the extra bytes only
// follow it.
struct TSurroundings {
    const char* name;
    std::string (*make)();
    std::int64_t shift;
};

void PrintTo(const TSurroundings& aCase, std::ostream* aOut) { *aOut << aCase.name; }

std::string SmallZip(const std::string& aComment = "") {
    return BuildZip({Stored("a.txt", "a"), Stored("b.txt", "bb"), Stored("readme.txt", "hello\n")}, aComment);
}

const TSurroundings kSurroundings[] = {
    {"a stub in front", [] { return "MZ" + std::string(998, 'x') + SmallZip(); }, 1000},
    {"100 KiB after the end", [] { return SmallZip() + std::string(100 * 1024, '\0'); }, 0},
    {"100 KiB after a comment", [] { return SmallZip("release notes") + std::string(100 * 1024, 'y'); }, 0},
    {"a stub in front of Zip64 records", [] { return std::string(777, 'z') + ReadBytes(ZipTree("zip64.zip", "-fz")); }, 777},
    {"a stub in front, a few bytes after", [] { return std::string(50, 's') + SmallZip() + "trailer"; }, 50},
};

class ZipSurroundingsTest : public ::testing::TestWithParam<TSurroundings> {};

TEST_P(ZipSurroundingsTest, TheArchiveIsFoundAndItsItemsRead) {
    platform::TMemoryStream stream(GetParam().make());
    TAbUnZipper unzipper;
    unzipper.SetStream(&stream);
    ASSERT_NE(unzipper.ZipArchive(), nullptr);
    // Once the end record has been found, the recorded offsets are corrected by the bytes in front
    // of the archive.
    EXPECT_EQ(unzipper.ZipArchive()->OffsetShift(), GetParam().shift);
    EXPECT_TRUE(unzipper.Archive()->DirectoryProblems().empty()) << Joined(unzipper.Archive()->DirectoryProblems());
    platform::TMemoryStream readme;
    unzipper.ExtractToStream("readme.txt", readme);
    EXPECT_EQ(unzipper.FailureCount(), 0) << unzipper.FirstFailure().Message;
    EXPECT_EQ(readme.Bytes(), "hello\n");
}

INSTANTIATE_TEST_SUITE_P(Surroundings, ZipSurroundingsTest, ::testing::ValuesIn(kSurroundings),
                         ParamName<TSurroundings>);

TEST(ZipDirectory, AZipInsideOtherDataFarFromTheEndIsNoArchive) {
    // Far from the end only an end record with exact offsets counts: a zip
    // stored somewhere inside another file (a truncated outer archive, say)
    // is not opened as if it were the file.
    const std::string bytes = std::string(300, 'o') + SmallZip() + std::string(100 * 1024, 'o');
    // This differs from the "100 KiB after the end" case because of the 300 leading bytes, which
    // make the stored offsets inexact; together with the far-away end record, that makes the data
    // count as no zip.
    platform::TMemoryStream stream(bytes);
    EXPECT_EQ(ProbeZip(stream), atUnknown);
    TAbZipArchive archive(stream, "x.zip");
    EXPECT_THROW(archive.Load(), EAbZipInvalid);
}

TEST(ZipDirectory, SixtyFiveThousandFiveHundredThirtyFiveEntriesWithoutZip64Records) {
    // The end record counts 0xFFFF entries, which fits; there is no Zip64 locator.
    TLoaded zip(BuildZip(ManyEmptyItems(65535)));
    EXPECT_EQ(zip.archive.Count(), 65535);
    EXPECT_EQ(zip.Name(65534), "f65534");
}

TEST(ZipDirectory, SpannedSetsAreRefused) {
    std::string bytes = BuildZip({Stored("a.txt", "a")});
    // With no comment the end record is the last 22 bytes; offset 4 holds the number of this disk,
    // and a nonzero value there marks a spanned set.
    bytes[bytes.size() - 22 + 4] = 2;  // "number of this disk"
    platform::TMemoryStream stream(bytes);
    EXPECT_EQ(ProbeZip(stream), atSpannedZip);
    TAbZipArchive archive(stream, "x.zip");
    EXPECT_THROW(archive.Load(), EAbSpanningNotSupported);
}

TEST(ZipDirectory, NameDecoding) {
    const auto crcOf = [](const std::string& aText) { return codecs::Crc32(aText.data(), aText.size()); };
    // The extra record holds version 1, the CRC-32 of the raw header name, then the UTF-8 name;
    // the UTF-8 name is used only while that CRC matches the raw name, as the stale case checks.
    const auto unicodePath = [&](const std::string& aUtf8, std::uint32_t aCrc) {
        std::string data(1, '\x01');
        Put32(data, aCrc);
        return ExtraRecord(0x7075, data + aUtf8);
    };
    std::string nucx;
    Put32(nucx, 0x5843554E);
    Put16(nucx, 2);
    Put16(nucx, 0);
    nucx += std::string("\x3A\x4E\x0D\x4E", 4);  // U+4E3A U+4E0D
    const struct {
        std::string raw;
        std::uint16_t flags;
        std::uint16_t madeBy;
        std::string extra;
        std::string decoded;
    } cases[] = {
        {"plain.txt", 0, 0x031E, "", "plain.txt"},
        {"h\xC3\xA9.txt", 0, 0x0014, "", "h\xC3\xA9.txt"},          // valid UTF-8 without the flag
        {"h\xE9.txt", 0x0800, 0x031E, "", "h\xEF\xBF\xBD.txt"},     // flagged but not UTF-8
        {"h\xE9.txt", 0, 0x031E, "", "h\xC3\xA9.txt"},              // Unix, Windows-1252
        {"\x84rger", 0, 0x0014, "", "\xC3\xA4rger"},                // MS-DOS: code page 437
        {"\x84rger", 0, 0x031E, "", "\xC3\xA4rger"},                // Unix, but looks like code page 437
        {"caf\xE9", 0, 0x0014, "", "caf\xCE\x98"},                  // MS-DOS: 0xE9 is Theta in code page 437
        {"x?.txt", 0, 0x0014, unicodePath("x\xE2\x82\xAC.txt", crcOf("x?.txt")), "x\xE2\x82\xAC.txt"},
        {"x?.txt", 0, 0x0014, unicodePath("stale.txt", crcOf("other")), "x?.txt"},  // stale record
        {"??", 0, 0x0014, ExtraRecord(0x554E, nucx), "\xE4\xB8\xBA\xE4\xB8\x8D"},
    };
    // Each case gets its own one-item archive; madeBy 0x031E is a Unix writer and 0x0014 an MS-DOS
    // one. Flag 0x0800 marks the name as UTF-8, and an invalid byte becomes EF BF BD, the UTF-8
    // form of U+FFFD.
    for (const auto& c : cases) {
        TBuildItem item = Stored(c.raw, "");
        item.flags = c.flags;
        item.madeBy = c.madeBy;
        item.centralExtra = c.extra;
        TLoaded zip(BuildZip({item}));
        EXPECT_EQ(zip.Name(0), c.decoded) << c.raw;
    }
}

TEST(ZipDirectory, DirectoriesAndAttributes) {
    const std::uint16_t unix = 0x031E, dos = 0x0014;
    TLoaded zip(BuildZip({WithAttributes("docs/", dos, 0), WithAttributes("a\\b\\", dos, 0),
                          WithAttributes("file", dos, 0x10), WithAttributes("ro", unix, 0100444u << 16),
                          WithAttributes("dir", unix, 040755u << 16),  // no "/" and no MS-DOS folder bit: a file
                          WithAttributes("link", unix, 0120777u << 16), WithAttributes("dos", dos, 0x21)}));
    // A trailing "/" or "\" or the MS-DOS 0x10 bit makes a directory. Unix modes are mapped:
    // 0100444 gives read-only 0x01, 040755 gives 0x10 but stays a file, and the link mode 0120777
    // gives 0x04. MS-DOS attributes such as 0x21 pass through unchanged.
    const struct {
        bool directory;
        std::uint32_t attributes;
    } expected[] = {{true, 0}, {true, 0}, {true, 0x10}, {false, 0x01}, {false, 0x10}, {false, 0x04}, {false, 0x21}};
    for (int i = 0; i < zip.archive.Count(); ++i) {
        EXPECT_EQ(zip.archive.Items(i).IsDirectory(), expected[i].directory) << zip.Name(i);
        EXPECT_EQ(zip.archive.Items(i).NativeFileAttributes(), expected[i].attributes) << zip.Name(i);
    }
}

TEST(ZipDirectory, FindFileTakesTheLaterOfTwoNamesDifferingInCase) {
    TLoaded zip(BuildZip({Stored("A.txt", "1"), Stored("a.txt", "2"), Stored("b.txt", "3")}));
    // The match ignores case; when both "A.txt" and "a.txt" match, the later index, 1, is
    // returned, and a name not present gives -1.
    EXPECT_EQ(zip.archive.FindFile("a.TXT"), 1);
    EXPECT_EQ(zip.archive.FindFile("B.TXT"), 2);
    EXPECT_EQ(zip.archive.FindFile("c.txt"), -1);
}

}  // namespace
