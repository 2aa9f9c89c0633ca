// Archives written by real zip tools, extracted by the unzipper and by
// Info-ZIP unzip: both trees must agree in names, bytes, modes and times.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ZipFixtures.h"

namespace {

using namespace ziptest;
using testsupport::ShellQuote;

// make returns the path of an archive file built by a real writer from the sample tree.
struct TFixtureCase {
    const char* name;
    std::function<std::string()> make;
};

// Running the writer inside the sample tree with "." as input makes the stored names relative to
// it.
std::string InTree(const std::string& aCommand) { return "cd " + ShellQuote(SampleTree()) + " && " + aCommand; }

void PrintTo(const TFixtureCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

const TFixtureCase kFixtures[] = {
    {"deflated", [] { return ZipTree("deflated.zip", ""); }},
    {"stored", [] { return ZipTree("stored.zip", "-0"); }},
    {"zip64", [] { return ZipTree("zip64.zip", "-fz"); }},
    {"deflate64", [] {
         return Fixture("deflate64.zip", [](const std::string& aPath) {
             RunOrThrow(InTree("7zz a -bd -bso0 -tzip -mm=Deflate64 " + ShellQuote(aPath) + " ."));
         });
     }},
    {"7zip-deflate", [] {
         return Fixture("7z-deflate.zip", [](const std::string& aPath) {
             RunOrThrow(InTree("7zz a -bd -bso0 -tzip -mm=Deflate -mx=9 " + ShellQuote(aPath) + " ."));
         });
     }},
    {"streamed with data descriptors", [] {
         return Fixture("streamed.zip", [](const std::string& aPath) {
             // Piping through cat gives zip an output it cannot seek, so it writes each entry's
             // sizes and CRC after the data in data descriptors.
             RunOrThrow(InTree("zip -q -r - . | cat > " + ShellQuote(aPath)));
         });
     }},
    {"with comment", [] {
         return Fixture("comment.zip", [](const std::string& aPath) {
             // zip -z reads the archive comment from stdin; the comment contains the end record
             // signature, which the reader must not take for the real record.
             RunOrThrow(InTree("zip -q -r " + ShellQuote(aPath) + " . && printf 'release 7\\nPK\\005\\006 in a comment\\n' | zip -q -z " +
                        ShellQuote(aPath)));
         });
     }},
    {"self-extractor", [] {
         return Fixture("sfx", [](const std::string& aPath) {
             const std::string zip = aPath + ".zip";
             RunOrThrow(InTree("zip -q -r " + ShellQuote(zip) + " ."));
             // /bin/true in front becomes an executable stub, and zip -A adjusts the archive's
             // offsets to account for the bytes it now follows.
             RunOrThrow("cat /bin/true " + ShellQuote(zip) + " > " + ShellQuote(aPath) + " && zip -q -A " + ShellQuote(aPath));
         });
     }},
};

class ZipFixtureTest : public ::testing::TestWithParam<TFixtureCase> {};

TEST_P(ZipFixtureTest, ExtractsLikeUnzip) {
    const std::string archivePath = GetParam().make();
    testsupport::TempDir ours, theirs;
    // The whole tree must extract without a single failure, and the result must match what
    // Info-ZIP unzip produces from the same file.
    const TExtraction extraction = ExtractAll(archivePath, ours.str());
    EXPECT_TRUE(extraction.failed.empty()) << Joined(extraction.failed);
    ExpectSameTree(ours.str(), UnzipWithInfoZip(archivePath, theirs.str()));
}

TEST_P(ZipFixtureTest, EveryItemPassesTheTest) {
    archive::TAbUnZipper unzipper;
    unzipper.SetFileName(GetParam().make());
    unzipper.TagItems("*.*");
    EXPECT_NO_THROW(unzipper.TestTaggedItems());
}

INSTANTIATE_TEST_SUITE_P(RealWriters, ZipFixtureTest, ::testing::ValuesIn(kFixtures),
                         ParamName<TFixtureCase>);

TEST(ZipExtract, CommentIsReadAsWritten) {
    archive::TAbUnZipper unzipper;
    // Index 6 is the "with comment" fixture, so reordering kFixtures changes what this test reads.
    unzipper.SetFileName(kFixtures[6].make());
    // zip stores comment lines with CR LF and without the last line end.
    EXPECT_EQ(unzipper.ZipfileComment(), std::string("release 7\r\nPK\x05\x06 in a comment"));
}

TEST(ZipExtract, SelfExtractorIsDetectedByContent) {
    const std::string sfx = kFixtures[7].make();
    // Index 7 is the self-extractor; the whole of /bin/true lies in front of the archive, and
    // StubSize must equal its size.
    EXPECT_EQ(archive::DetectArchiveType(sfx), archive::atSelfExtZip);
    archive::TAbUnZipper unzipper;
    unzipper.SetFileName(sfx);
    EXPECT_EQ(unzipper.ArchiveType(), archive::atSelfExtZip);
    ASSERT_NE(unzipper.ZipArchive(), nullptr);
    EXPECT_TRUE(unzipper.ZipArchive()->IsExecutable());
    EXPECT_EQ(unzipper.ZipArchive()->StubSize(), fs::file_size("/bin/true"));
}

TEST(ZipExtract, SixtyFiveThousandEntries) {
    // 65,536 entries need the Zip64 end records; the directory must still be
    // read completely and every item found by name.
    const std::string path = Fixture("many.zip", [](const std::string& aPath) {
        const std::string root = FixtureRoot() / "many";
        fs::create_directories(root);
        // seq -w gives f00000 to f65535, 65536 empty files, one more than the 16-bit count holds;
        // ls sorts them, so an entry's index equals its number.
        RunOrThrow("cd " + ShellQuote(root) + " && seq -w 0 65535 | sed 's/^/f/' | xargs touch && ls | zip -q -0 -@ " +
            ShellQuote(aPath));
    });
    archive::TAbUnZipper unzipper;
    unzipper.SetFileName(path);
    ASSERT_EQ(unzipper.Count(), 65536);
    EXPECT_EQ(unzipper.FindFile("f65535"), 65535);
    // The lookup ignores case, so "F00000" finds entry 0.
    EXPECT_EQ(unzipper.FindFile("F00000"), 0);
    testsupport::TempDir out;
    unzipper.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
    unzipper.SetBaseDirectory(out.str());
    // "?" stands for one character, so the pattern selects f65530 to f65535, the six files counted
    // below.
    unzipper.ExtractFiles("f6553?");
    EXPECT_EQ(unzipper.FailureCount(), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 6);
}

}  // namespace
