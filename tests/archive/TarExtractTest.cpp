// Tar, gzip and bzip2 files made by the real tools, extracted through the
// unzipper and compared with what GNU tar (or gzip and bzip2 themselves)
// make of them.
#include <gtest/gtest.h>

#include <string>

#include "TarFixtures.h"
#include "archive/AbBaseBrowser.h"
#include "archive/AbExceptions.h"
#include "archive/AbGzipArchive.h"
#include "archive/AbTarArchive.h"
#include "archive/AbUnZipper.h"

namespace {

using namespace tartest;
using namespace archive;

struct TMadeByCase {
    const char* name;
    const char* command;  // run in the tar tree; OUT is the archive
    // GNU tar extracts bsdtar's archives with the times of some folders
    // unset (bsdtar lists a folder's subfolders before its files): bsdtar
    // is the oracle for its own archives.
    bool bsdtarOracle = false;
};

void PrintTo(const TMadeByCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

// ustar and v7 cannot hold the long names: they leave out long/.
const TMadeByCase kMadeBy[] = {
    {"GNU tar gnu", "tar -cf OUT --format=gnu ."},
    {"GNU tar pax", "tar -cf OUT --format=pax ."},
    {"GNU tar ustar", "tar -cf OUT --format=ustar --exclude=./long ."},
    {"GNU tar v7", "tar -cf OUT --format=v7 --exclude=./long ."},
    {"GNU tar oldgnu", "tar -cf OUT --format=oldgnu ."},
    {"GNU tar gzip", "tar -czf OUT ."},
    {"GNU tar pax gzip", "tar -czf OUT --format=pax ."},
    {"GNU tar bzip2", "tar -cjf OUT ."},
    {"bsdtar", "bsdtar -cf OUT .", true},
    {"bsdtar ustar", "bsdtar -cf OUT --format ustar --exclude ./long .", true},
    {"bsdtar gzip", "bsdtar -czf OUT .", true},
    {"bsdtar bzip2", "bsdtar -cjf OUT .", true},
    {"gzip of a tar, no name", "tar -cf - . | gzip -n > OUT"},
    {"bzip2 streams of a tar", "tar -cf ../streams.tar . && head -c 300000 ../streams.tar | bzip2 > OUT && "
                                "tail -c +300001 ../streams.tar | bzip2 >> OUT"},
};

class TarMadeByTest : public ::testing::TestWithParam<TMadeByCase> {};

TEST_P(TarMadeByTest, ExtractsLikeGnuTar) {
    const std::string& archivePath = TarFixture(std::string(GetParam().name) + ".archive", GetParam().command);
    testsupport::TempDir dir;
    fs::create_directories(dir / "ours");
    const TExtraction ours = ExtractAll(archivePath, dir / "ours");
    EXPECT_EQ(Joined(ours.failed), "");
    // GNU tar reads the concatenated bzip2 streams through bzip2 -d as well.
    if (GetParam().bsdtarOracle) {
        fs::create_directories(dir / "theirs");
        RunOrThrow("bsdtar -xf " + ShellQuote(archivePath) + " -C " + ShellQuote(dir / "theirs"));
    } else {
        ExtractWithGnuTar(archivePath, dir / "theirs");
    }
    ExpectSameTree(dir / "ours", dir / "theirs");
    // Hard links stay links.
    if (fs::exists(dir / "theirs/links/hard-guide.txt")) {
        EXPECT_EQ(fs::hard_link_count(dir / "ours/links/hard-guide.txt"), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, TarMadeByTest, ::testing::ValuesIn(kMadeBy), ParamName<TMadeByCase>);

// The decompressed content of a gzip or bzip2 file, as its own tool makes it.
std::string Decompressed(const std::string& aTool, const std::string& aPath) {
    // The braces keep the tool's warnings out of the output, which
    // RunCommand joins with its standard error.
    const auto result = testsupport::RunCommand("{ " + aTool + " -dc " + ShellQuote(aPath) + " 2>/dev/null; }");
    return result.output;
}

struct TSingleCase {
    const char* name;
    const char* command;   // run in the tar tree; OUT is the file
    const char* file;      // the name it gets in the fixture folder
    const char* itemName;  // the name the item extracts to
    const char* tool;      // gzip or bzip2
};

void PrintTo(const TSingleCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

const TSingleCase kSingle[] = {
    {"gzip with a name", "gzip -c docs/guide.txt > OUT", "stored-name.gz", "guide.txt", "gzip"},
    {"gzip -n", "gzip -n -c docs/guide.txt > OUT", "g1.txt.gz", "g1.txt", "gzip"},
    {"gzip of nothing", "gzip -c empty.dat > OUT", "nothing.gz", "empty.dat", "gzip"},
    {"gzip members back to back",
     "gzip -c readme.txt > OUT && gzip -c data/noise.bin >> OUT && gzip -9 -c docs/guide.txt >> OUT", "three.gz",
     "readme.txt", "gzip"},
    {"gzip with zero padding", "gzip -c readme.txt > OUT && head -c 1000 /dev/zero >> OUT", "padded.gz",
     "readme.txt", "gzip"},
    {"gzip of a stored folder name", "gzip -c -N docs/private.txt > OUT", "private.gz", "private.txt", "gzip"},
    {"bzip2", "bzip2 -c docs/guide.txt > OUT", "guide.txt.bz2", "guide.txt", "bzip2"},
    {"bzip2 of little", "bzip2 -c readme.txt > OUT", "short.bz2", "short", "bzip2"},
    {"bzip2 streams back to back", "bzip2 -c readme.txt > OUT && bzip2 -1 -c data/noise.bin >> OUT", "two.bz2",
     "two", "bzip2"},
    {"bzip2 with trailing bytes", "bzip2 -c readme.txt > OUT && echo trailing bytes >> OUT", "trailer.bz2",
     "trailer", "bzip2"},
    {"a tar.gz without tar handling", "tar -czf OUT docs", "plain.tgz", "plain.tar", "gzip"},
};

class CompressedFileTest : public ::testing::TestWithParam<TSingleCase> {};

TEST_P(CompressedFileTest, OneItemWithTheToolsContent) {
    const std::string& path = TarFixture(GetParam().file, GetParam().command);
    testsupport::TempDir dir;
    TAbUnZipper unzipper;
    unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
    unzipper.SetFileName(path);
    unzipper.SetBaseDirectory(dir.str());
    ASSERT_EQ(unzipper.Count(), 1);
    EXPECT_EQ(unzipper.Items(0).FileName(), GetParam().itemName);
    unzipper.ExtractFiles("*.*");
    EXPECT_EQ(unzipper.FailureCount(), 0) << unzipper.FirstFailure().Message;
    EXPECT_TRUE(testsupport::ReadFile(dir / GetParam().itemName) == Decompressed(GetParam().tool, path));
    EXPECT_NO_THROW(unzipper.TestAt(0));
}

INSTANTIATE_TEST_SUITE_P(Tools, CompressedFileTest, ::testing::ValuesIn(kSingle), ParamName<TSingleCase>);

TEST(TarContainers, GzipItemKeepsStoredTimeAndListsTrailerSize) {
    const std::string& path = TarFixture("timed.gz", "touch -d @1600000000 readme.txt && gzip -c readme.txt > OUT");
    TAbUnZipper unzipper;
    unzipper.SetFileName(path);
    const auto& item = dynamic_cast<const TAbGzipItem&>(unzipper.Items(0));
    EXPECT_EQ(item.ModTime(), 1600000000u);
    EXPECT_EQ(item.FileSystem(), osUnix);
    EXPECT_EQ(item.UncompressedSize(), 6);
}

// GNU tar stores sizes of 8 GiB and more in base-256 (gnu format) or in a
// pax record; only the header is made, the data is never written.
TEST(TarContainers, SizesBeyondOctalFieldsAreRead) {
    testsupport::TempDir dir;
    RunOrThrow("cd " + ShellQuote(dir.str()) + " && truncate -s 9G big && " +
               "(tar -cf - --format=gnu big | head -c 4096 > gnu.tar) && " +
               "(tar -cf - --format=pax big | head -c 4096 > pax.tar); rm -f big");
    EXPECT_EQ(static_cast<unsigned char>(ReadBytes(dir / "gnu.tar")[124]), 0x80);
    fs::create_directories(dir / "out");
    for (const char* name : {"gnu.tar", "pax.tar"}) {
        TAbUnZipper unzipper;
        std::vector<std::string> failed;
        unzipper.OnProcessItemFailure = [&](TObject&, TAbArchiveItem& aItem, TAbProcessType, TAbErrorClass,
                                            std::int32_t) {
            failed.push_back(aItem.FileName() + ": " + unzipper.Archive()->ItemFailureText());
        };
        unzipper.SetFileName(dir / name);
        ASSERT_EQ(unzipper.Count(), 1) << name;
        EXPECT_EQ(unzipper.Items(0).UncompressedSize(), 9LL << 30) << name;
        unzipper.SetBaseDirectory(dir / "out");
        unzipper.ExtractFiles("*.*");
        EXPECT_EQ(Joined(failed), ": the archive ends inside the data of big\n"
                                  "big: Item data runs past the end of the archive\n")
            << name;
    }
    EXPECT_FALSE(fs::exists(dir / "out/big"));
}

TEST(TarContainers, TarAutoHandleChoosesBetweenTheTarAndItsItems) {
    const std::string& path = TarFixture("auto.tgz", "tar -czf OUT docs");
    TAbUnZipper unzipper;
    unzipper.SetFileName(path);
    EXPECT_EQ(unzipper.ArchiveType(), atGzippedTar);
    EXPECT_EQ(unzipper.Count(), 1);
    int changes = 0;
    unzipper.OnChange = [&](TObject&) { ++changes; };
    unzipper.SetTarAutoHandle(true);  // reloads the open archive
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(unzipper.Count(), 4);
    EXPECT_GE(unzipper.FindFile("docs/guide.txt"), 0);
}

// A tar.gz that unpacks to more than the memory share of the virtual
// memory stream puts the rest in a swap file, which never has a name.
TEST(TarContainers, LargeUnpackedTarUsesANamelessSwapFile) {
    testsupport::TempDir dir;
    MakeFile(dir / "src/noise.bin", Incompressible(12 << 20, 5));
    RunOrThrow("cd " + ShellQuote(dir / "src") + " && tar -czf ../big.tgz noise.bin");
    fs::create_directories(dir / "swap");
    TAbUnZipper unzipper;
    unzipper.SetTempDirectory(dir / "swap");
    unzipper.SetTarAutoHandle(true);
    unzipper.SetFileName(dir / "big.tgz");
    unzipper.SetBaseDirectory(dir.str());
    EXPECT_TRUE(fs::is_empty(dir / "swap"));
    unzipper.ExtractFiles("*.*");
    EXPECT_EQ(unzipper.FailureCount(), 0);
    EXPECT_TRUE(testsupport::ReadFile(dir / "noise.bin") == testsupport::ReadFile(dir / "src/noise.bin"));
}

struct TDetectCase {
    const char* name;
    const char* command;  // run in the tar tree; OUT is the file
    const char* file;
    TAbArchiveType type;
};

void PrintTo(const TDetectCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

const TDetectCase kDetect[] = {
    {"tar", "tar -cf OUT docs", "d1.tar", atTar},
    {"tar named zip", "tar -cf OUT docs", "d2.zip", atTar},
    {"tar.gz named zip", "tar -czf OUT docs", "d3.zip", atGzippedTar},
    {"tar.gz without a name", "tar -czf OUT docs", "d4", atGzippedTar},
    {"gz", "gzip -c readme.txt > OUT", "d5.gz", atGzip},
    {"tar.bz2", "tar -cjf OUT docs", "d6.tbz2", atBzippedTar},
    {"short bz2", "bzip2 -c readme.txt > OUT", "d7.bz2", atBzip2},
    {"bz2 named tar", "bzip2 -c readme.txt > OUT", "d8.tar", atBzip2},
    {"tar ending in a zip", "zip -q -r ../inner.zip docs && tar -cf OUT -C .. inner.zip", "d9.dat", atTar},
    {"zip", "zip -q -r OUT docs", "d10.dat", atZip},
};

class DetectTest : public ::testing::TestWithParam<TDetectCase> {};

TEST_P(DetectTest, ContentsDecide) {
    EXPECT_EQ(DetectArchiveType(TarFixture(GetParam().file, GetParam().command)), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Files, DetectTest, ::testing::ValuesIn(kDetect), ParamName<TDetectCase>);

}  // namespace
