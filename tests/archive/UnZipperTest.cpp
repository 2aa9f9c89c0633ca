// The unzipper component as a caller uses it: opening files, options,
// events, failure counting, and what ends up on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZipBuilder.h"
#include "ZipFixtures.h"
#include "archive/AbExceptions.h"
#include "archive/AbPaths.h"
#include "archive/AbUnZipper.h"
#include "platform/MemoryStream.h"
#include "platform/Utf8.h"

namespace {

using namespace ziptest;
using namespace archive;

// The sample from the engine's description: two files, a folder entry and
// a file in a folder that has no entry of its own.
std::string SampleZip() {
    TBuildItem folder = Stored("dir/", "");
    // The folder entry carries a Unix directory mode (040755) in the high 16 bits of the external
    // attributes and the DOS directory bit 0x10 in the low byte, so it is recognised as a folder
    // by both conventions.
    folder.externalAttributes = (040755u << 16) | 0x10;
    // Four entries, so an open sample reports Count() of 4; "dir/sub/" has no entry, so that
    // folder exists on disk only when eoCreateDirs makes it.
    return BuildZip({Stored("a.txt", "A"), Stored("readme", "R"), folder, Stored("dir/sub/b.bin", "B")});
}

// Each test gets a fresh temporary folder holding sample.zip and an empty base folder.
class UnZipperTest : public ::testing::Test {
protected:
    // The base folder must exist before any archive is opened against it, because an open unzipper
    // rejects a missing base directory with EAbNoSuchDirectory.
    void SetUp() override {
        WriteBytes(dir / "sample.zip", SampleZip());
        fs::create_directories(base);
    }
    // The base directory is set after the file, so with an archive already open it is checked at
    // once and a missing base would throw here.
    void Open(const std::string& aBytes, TAbExtractOptions aOptions = {eoCreateDirs, eoRestorePath}) {
        WriteBytes(dir / "x.zip", aBytes);
        unzipper.SetExtractOptions(aOptions);
        unzipper.SetFileName(dir / "x.zip");
        unzipper.SetBaseDirectory(base);
    }
    std::string Listing() { return ziptest::Listing(base); }
    // lstat reports a symbolic link's own mode rather than its target's; the mask 07777 keeps the
    // setuid, setgid and sticky bits so tests can see that they were dropped.
    static unsigned ModeOf(const std::string& aPath) {
        struct stat info {};
        lstat(aPath.c_str(), &info);
        return info.st_mode & 07777;
    }

    // Members are destroyed in reverse order, so the unzipper closes its archive before the
    // temporary folder that holds it is removed.
    testsupport::TempDir dir;
    std::string base = dir / "base";
    TAbUnZipper unzipper;
};

TEST_F(UnZipperTest, RestoresPathsAndCreatesMissingFolders) {
    Open(SampleZip());
    unzipper.ExtractFiles("*.*");
    // dir/sub/ appears although the archive has no entry for it: eoCreateDirs made it on the way
    // to b.bin.
    EXPECT_EQ(Listing(), "a.txt\ndir/\ndir/sub/\ndir/sub/b.bin\nreadme\n");
    EXPECT_EQ(unzipper.FailureCount(), 0);
}

TEST_F(UnZipperTest, WithoutRestorePathFilesGoIntoTheBaseFolder) {
    Open(SampleZip(), {eoCreateDirs});
    unzipper.ExtractFiles("*.*");
    // Without eoRestorePath every file lands directly in the base folder, and the folder entry
    // "dir/" produces nothing.
    EXPECT_EQ(Listing(), "a.txt\nb.bin\nreadme\n");
}

TEST_F(UnZipperTest, RestorePathWithoutCreateDirsStopsAtAMissingFolder) {
    Open(SampleZip(), {eoRestorePath});
    // The throw ends the whole extraction rather than failing one item, so only the items before
    // the first missing folder are on disk.
    EXPECT_THROW(unzipper.ExtractFiles("*.*"), EAbNoSuchDirectory);
    EXPECT_EQ(Listing(), "a.txt\nreadme\n");
}

// A missing or empty file is refused without disturbing the archive already open, but content of
// no known type closes it, after which every operation finds no archive.
TEST_F(UnZipperTest, OpeningFailures) {
    unzipper.SetFileName(dir / "sample.zip");
    EXPECT_THROW(unzipper.SetFileName(dir / "missing.zip"), EAbFileNotFound);
    WriteBytes(dir / "empty.zip", "");
    EXPECT_THROW(unzipper.SetFileName(dir / "empty.zip"), EAbBadStream);
    EXPECT_EQ(unzipper.FileName(), dir / "sample.zip");  // the old archive stays open
    EXPECT_EQ(unzipper.Count(), 4);

    WriteBytes(dir / "update.zip", "<html><body>404 Not Found</body></html>");
    EXPECT_THROW(unzipper.SetFileName(dir / "update.zip"), EAbUnhandledType);
    EXPECT_EQ(unzipper.Archive(), nullptr);
    EXPECT_THROW(unzipper.ExtractFiles("*.*"), EAbNoArchive);
    EXPECT_EQ(unzipper.FindFile("a.txt"), -1);
}

// The .dat extension says nothing, so both DetectArchiveType and SetFileName must recognise the
// zip by its bytes.
TEST_F(UnZipperTest, TypeComesFromContentsForUnknownExtensions) {
    fs::copy_file(dir / "sample.zip", dir / "update.dat");
    EXPECT_EQ(DetectArchiveType(dir / "update.dat"), atZip);
    unzipper.SetFileName(dir / "update.dat");
    EXPECT_EQ(unzipper.ArchiveType(), atZip);
    EXPECT_EQ(unzipper.Count(), 4);
}

TEST_F(UnZipperTest, BaseDirectoryIsCheckedOnceAnArchiveIsOpen) {
    unzipper.SetBaseDirectory(dir / "not-yet");  // stored unchecked
    EXPECT_THROW(unzipper.SetFileName(dir / "sample.zip"), EAbNoSuchDirectory);
    unzipper.SetBaseDirectory(base);
    unzipper.SetFileName(dir / "sample.zip");
    // Once an archive is open a missing folder is rejected at once, and the earlier base directory
    // is kept.
    EXPECT_THROW(unzipper.SetBaseDirectory(dir / "missing"), EAbNoSuchDirectory);
    EXPECT_EQ(unzipper.BaseDirectory(), base);
}

TEST_F(UnZipperTest, AnItemThatCannotBeWrittenFailsAlone) {
    // Three conflicts: "a" is a file where a folder is needed, a path component too long for the
    // file system, and a file entry named like the folder entry before it.
    const std::string longPart(300, 'x');  // longer than a file system allows for one name
    TBuildItem folder = Stored("dir/", "");
    folder.externalAttributes = (040755u << 16) | 0x10;
    Open(BuildZip({Stored("a", "a file"), Stored("a/b.txt", "b"), Stored(longPart + "/c.txt", "c"), folder,
                   Stored("dir", "a file on a folder"), Stored("ok.txt", "ok")}));
    std::vector<std::string> failed;
    unzipper.OnProcessItemFailure = [&](TObject&, TAbArchiveItem& aItem, TAbProcessType, TAbErrorClass, std::int32_t) {
        failed.push_back(aItem.FileName() + ": " + unzipper.Archive()->ItemFailureText());
    };
    unzipper.ExtractFiles("*.*");
    // ASSERT rather than EXPECT, so the indexed checks below never read past the end.
    ASSERT_EQ(failed.size(), 3u) << Joined(failed);
    EXPECT_EQ(failed[0], "a/b.txt: Cannot create folder \"" + base + "/a\": a file of that name is in the way");
    EXPECT_EQ(failed[1], longPart + "/c.txt: Cannot create folder \"" + base + "/" + longPart + "\". File name too long");
    EXPECT_EQ(failed[2], "dir: Cannot create file \"" + base + "/dir\": it is a folder");
    EXPECT_EQ(unzipper.FailureCount(), 3);
    // The failures leave the blocking file "a" and the folder "dir" as they were, and ok.txt after
    // them is still extracted.
    EXPECT_EQ(Listing(), "a\ndir/\nok.txt\n");
}

TEST_F(UnZipperTest, DirectoryDamageOfNoItemIsAFailureFromTheStart) {
    std::string bytes = BuildZip({Stored("a.txt", "a"), Stored("b.txt", "b")});
    // Offset 10 of the end-of-central-directory record is the total entry count, set here to 5
    // while only 2 entries exist.
    PutLe16(bytes, EndRecordOf(bytes) + 10, 5);  // two entries are missing, as far as anyone can tell
    // The handler is installed before Open because this failure is reported while the archive is
    // being opened, not during extraction.
    std::vector<std::string> failed;
    unzipper.OnProcessItemFailure = [&](TObject&, TAbArchiveItem& aItem, TAbProcessType, TAbErrorClass aClass,
                                        std::int32_t aCode) {
        EXPECT_EQ(aClass, ecArchive);
        EXPECT_EQ(aCode, EAbDamagedItem::kErrorCode);
        failed.push_back(aItem.FileName() + ": " + unzipper.Archive()->ItemFailureText());
    };
    Open(bytes);
    // The failure belongs to no real item, so the reported name is empty.
    EXPECT_EQ(Joined(failed), ": the end record counts 5 entries, but the central directory holds 2\n");
    EXPECT_EQ(unzipper.FailureCount(), 1);
    unzipper.ExtractFiles("*.*");
    EXPECT_EQ(unzipper.FailureCount(), 1);  // what can be read is extracted
    EXPECT_EQ(Listing(), "a.txt\nb.txt\n");
}

TEST_F(UnZipperTest, OverwriteHandlerDecides) {
    Open(BuildZip({Stored("a.txt", "new a"), Stored("b.txt", "new b"), Stored("c.txt", "new c")}));
    MakeFile(base + "/a.txt", "old a");
    MakeFile(base + "/b.txt", "old b");
    MakeFile(base + "/c.txt", "old c");
    // Declining b.txt leaves the old file; renaming c.txt writes the new data under the new name
    // and leaves the old c.txt untouched.
    unzipper.OnConfirmOverwrite = [&](std::string& aName, bool& aConfirm) {
        if (aName.ends_with("b.txt"))
            aConfirm = false;
        if (aName.ends_with("c.txt"))
            aName = base + "/c-new.txt";
    };
    unzipper.ExtractFiles("*.*");
    EXPECT_EQ(testsupport::ReadFile(base + "/a.txt"), "new a");
    EXPECT_EQ(testsupport::ReadFile(base + "/b.txt"), "old b");
    EXPECT_EQ(testsupport::ReadFile(base + "/c.txt"), "old c");
    EXPECT_EQ(testsupport::ReadFile(base + "/c-new.txt"), "new c");
}

TEST_F(UnZipperTest, MasksAndExclusions) {
    Open(BuildZip({Stored("a.txt", "a"), Stored("b.doc", "b"), Stored("c.pdf", "c"), Stored("skip.txt", "s")}));
    // The masks are separated by "; ", and the exclusion wins over a match: skip.txt fits *.txt
    // yet is skipped, and c.pdf fits no mask.
    unzipper.ExtractFilesEx("*.txt; *.doc", "skip*");
    EXPECT_EQ(Listing(), "a.txt\nb.doc\n");
}

TEST_F(UnZipperTest, ArchiveProgressAbortStopsAfterTheItem) {
    Open(SampleZip());
    // Setting abort in the first archive progress event, which fires after the first item, stops
    // everything with EAbUserAbort.
    unzipper.OnArchiveProgress = [](TObject&, std::uint8_t, bool& aAbort) { aAbort = true; };
    EXPECT_THROW(unzipper.ExtractFiles("*.*"), EAbUserAbort);
    EXPECT_EQ(Listing(), "a.txt\n");
}

TEST_F(UnZipperTest, ItemProgressAbortFailsTheItemAndEndsTheExtraction) {
    // The first item is large enough that item progress passes 50 percent part-way through; its
    // partly written file is removed and next.txt is never reached.
    Open(BuildZip({Stored("big.bin", Incompressible(100000)), Stored("next.txt", "n")}));
    unzipper.OnArchiveItemProgress = [](TObject&, TAbArchiveItem&, std::uint8_t aProgress, bool& aAbort) {
        aAbort = aProgress >= 50;
    };
    EXPECT_THROW(unzipper.ExtractFiles("*.*"), EAbNoArchive);  // the archive is unusable after the abort
    EXPECT_EQ(unzipper.FailureCount(), 1);
    EXPECT_EQ(unzipper.FirstFailure().ErrorCode, EAbUserAbort::kErrorCode);
    EXPECT_EQ(Listing(), "");
}

TEST_F(UnZipperTest, FailuresAreCountedAndTheFirstIsKept) {
    TBuildItem unsupported = Stored("xz.bin", "xxxx");
    // Method 95 is not decoded, so this item fails.
    unsupported.method = 95;  // xz
    TBuildItem encrypted = Stored("secret.txt", "xxxxxxxxxxxxxxxx");
    // Bit 0 of the general purpose flags marks the item as encrypted; with no password handler set
    // it cannot be extracted.
    encrypted.flags = 1;
    TBuildItem newer = Stored("newer.txt", "n");
    newer.versionNeeded = 64;
    TBuildItem emptyOdd = Stored("empty.odd", "");
    emptyOdd.method = 99;  // nothing to decode, so the method does not matter
    Open(BuildZip({unsupported, encrypted, newer, emptyOdd, Stored("ok.txt", "ok")}));
    std::vector<std::int32_t> codes;
    unzipper.OnProcessItemFailure = [&](TObject& aSender, TAbArchiveItem&, TAbProcessType aType, TAbErrorClass aClass,
                                        std::int32_t aCode) {
        EXPECT_EQ(&aSender, &unzipper);
        EXPECT_EQ(aType, ptExtract);
        EXPECT_EQ(aClass, ecArchive);
        codes.push_back(aCode);
    };
    unzipper.ExtractFiles("*.*");
    // One code per failing item, in archive order: the unsupported method, the encrypted item,
    // then the item needing a newer version.
    EXPECT_EQ(codes, (std::vector<std::int32_t>{2, 4, 1}));
    EXPECT_EQ(unzipper.FailureCount(), 3);
    EXPECT_EQ(unzipper.FirstFailure().FileName, "xz.bin");
    EXPECT_EQ(unzipper.FirstFailure().Message, "Cannot extract file - unsupported compression method");
    EXPECT_EQ(Listing(), "empty.odd\nok.txt\n");
    unzipper.SetFileName(dir / "sample.zip");  // a new archive starts a new count
    EXPECT_EQ(unzipper.FailureCount(), 0);
}

TEST_F(UnZipperTest, ModesAndTimes) {
    // The high byte of "version made by" names the host system: 3 for Unix, where the mode sits in
    // the high 16 bits of the attributes, and 0 for MS-DOS, where bit 0x01 marks read-only.
    const std::uint16_t unix = 0x031E, dos = 0x0014;
    TBuildItem badDate = WithAttributes("bad-date.txt", unix, 0100644u << 16, "x");
    // The DOS date packs the month into bits 5 to 8, so 13 is out of range and the date cannot be
    // converted.
    badDate.date = (44 << 9) | (13 << 5) | 1;  // month 13
    Open(BuildZip({WithAttributes("plain.txt", unix, 0100644u << 16, "x"),
                   WithAttributes("tool", unix, 0104755u << 16, "x"),
                   WithAttributes("dos-ro.txt", dos, 0x01, "x"),
                   WithAttributes("unix-ro.txt", unix, (0100664u << 16) | 0x01, "x"),
                   WithAttributes("locked/", unix, 040555u << 16),
                   WithAttributes("locked/inside.txt", unix, 0100644u << 16, "x"), badDate}));
    unzipper.ExtractFiles("*.*");
    EXPECT_EQ(unzipper.FailureCount(), 0) << unzipper.FirstFailure().Message;
    // Expected modes are masked with the process umask, since file creation applies it.
    const unsigned mask = Umask();
    EXPECT_EQ(ModeOf(base + "/plain.txt"), 0644u & ~mask);
    EXPECT_EQ(ModeOf(base + "/tool"), 0755u & ~mask);  // never setuid
    EXPECT_EQ(ModeOf(base + "/dos-ro.txt"), 0444u & ~mask);
    EXPECT_EQ(ModeOf(base + "/unix-ro.txt"), 0444u & ~mask);
    EXPECT_EQ(ModeOf(base + "/locked"), (0555u & ~mask) | 0700u);  // owner keeps access
    EXPECT_EQ(testsupport::ReadFile(base + "/locked/inside.txt"), "x");

    std::int64_t expected = 0;
    // The date and time every item but bad-date.txt is expected to carry: hours are shifted by 11
    // and minutes by 5 in the DOS time field.
    ASSERT_TRUE(DosDateTimeToUnix((44 << 9) | (3 << 5) | 15, (12 << 11) | (30 << 5), expected));
    EXPECT_EQ(fs::last_write_time(base + "/plain.txt"), fs::last_write_time(base + "/locked"));
    struct stat info {};
    stat((base + "/plain.txt").c_str(), &info);
    EXPECT_EQ(info.st_mtime, expected);
    stat((base + "/locked").c_str(), &info);
    EXPECT_EQ(info.st_mtime, expected);  // set after its contents were written
    stat((base + "/bad-date.txt").c_str(), &info);
    EXPECT_NE(info.st_mtime, expected);  // no time, and no failure either
}

TEST_F(UnZipperTest, ExtractToStream) {
    Open(SampleZip());
    platform::TMemoryStream out;
    unzipper.ExtractToStream("dir/sub/b.bin", out);
    EXPECT_EQ(out.Bytes(), "B");
    // Extracting a name not in the archive neither throws nor writes to the stream.
    unzipper.ExtractToStream("missing", out);  // nothing happens
    EXPECT_EQ(out.Bytes(), "B");
}

TEST_F(UnZipperTest, OpensFromAStream) {
    platform::TMemoryStream stream(SampleZip());
    // The base directory is set first, so it is already in place when the stream opens the
    // archive; a stream has no file name, and the type comes from its contents.
    unzipper.SetBaseDirectory(base);
    unzipper.SetStream(&stream);
    EXPECT_EQ(unzipper.FileName(), "");
    EXPECT_EQ(unzipper.ArchiveType(), atZip);
    unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
    // The mask selects only b.bin, and its folders are created for it.
    unzipper.ExtractFiles("dir/sub/*");
    EXPECT_EQ(Listing(), "dir/\ndir/sub/\ndir/sub/b.bin\n");
}

TEST_F(UnZipperTest, TestTaggedItemsRaisesTheFirstFailure) {
    TBuildItem bad = Stored("bad.txt", "data");
    // A stored CRC that does not match the data makes the item fail when tested.
    bad.crc = 1;
    Open(BuildZip({Stored("good.txt", "good"), bad}));
    unzipper.TagItems("good.txt");
    EXPECT_NO_THROW(unzipper.TestTaggedItems());
    unzipper.TagItems("*");
    // Testing raises the exception of the first failing tagged item, and testing never writes
    // anything into the base folder.
    EXPECT_THROW(unzipper.TestTaggedItems(), EAbZipBadCRC);
    EXPECT_EQ(Listing(), "");
}

TEST_F(UnZipperTest, LogNamesTheArchiveAndEachExtractedItem) {
    // The log file is named before the archive is opened, and it is written in UTF-16LE with CRLF
    // line breaks.
    unzipper.SetLogFile(dir / "extract.log");
    Open(SampleZip(), {eoCreateDirs});
    unzipper.ExtractFiles("*.txt");
    unzipper.SetFileName("");  // closes the archive and its log
    const std::string log = platform::Utf16LeToUtf8(testsupport::ReadFile(dir / "extract.log"));
    EXPECT_EQ(log.find(dir / "x.zip logging "), 0u) << log;
    EXPECT_NE(log.find("\r\na.txt extracted "), std::string::npos) << log;
    // Only the items actually extracted are logged, so readme, which does not match *.txt, never
    // appears.
    EXPECT_EQ(log.find("readme"), std::string::npos) << log;
}

}  // namespace
