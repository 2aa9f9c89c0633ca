// Hostile and damaged archives: names that try to leave the output folder,
// damaged data, lying directory entries. Each bad item fails on its own,
// nothing is written outside the output folder, and an older good copy of
// the target survives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ZipBuilder.h"
#include "ZipFixtures.h"

namespace {

using namespace ziptest;
using testsupport::ShellQuote;

// A zip made by zip from files whose names are then rewritten in place to
// the hostile names (same lengths, so every offset stays right).
std::string HostileNames() {
    // Built once per run. Each source name has the same length as the hostile name it becomes, so
    // ReplaceName can rewrite the name in both the local and central headers without moving any
    // offset or size.
    return Fixture("hostile-names.zip", [](const std::string& aPath) {
        const std::string src = FixtureRoot() / "hostile-src";
        MakeFile(src + "/XX/up.txt", "up\n");
        MakeFile(src + "/XXXXXXup2.txt", "up2\n");
        MakeFile(src + "/Xabs.txt", "abs\n");
        MakeFile(src + "/CCCwin.txt", "win\n");
        MakeFile(src + "/nulXname.txt", "nul\n");
        MakeFile(src + "/good.txt", "good\n");
        // Zipping from inside src stores relative names such as "XX/up.txt". It also stores a
        // folder entry "XX/", which no replacement matches, so that folder survives.
        RunOrThrow("cd " + ShellQuote(src) + " && zip -q -r " + ShellQuote(aPath) + " .");
        std::string bytes = ReadBytes(aPath);
        // Both names are 9 bytes. The 13-byte name on the next line uses backslashes, so a "..\"
        // path is caught as well as a "../" one.
        bytes = ReplaceName(bytes, "XX/up.txt", "../up.txt");
        bytes = ReplaceName(bytes, "XXXXXXup2.txt", "..\\..\\up2.txt");
        bytes = ReplaceName(bytes, "Xabs.txt", "/abs.txt");
        bytes = ReplaceName(bytes, "CCCwin.txt", "C:\\win.txt");
        // The explicit length keeps the NUL; the literal alone would stop at "nul".
        bytes = ReplaceName(bytes, "nulXname.txt", std::string("nul\0name.txt", 12));
        WriteBytes(aPath, bytes);
    });
}

// The base sits two folders below root, so a ".." or "..\..\" escape would land inside root and
// show up in Listing(root) instead of going unseen.
TEST(ZipHostile, NamesNeverLeaveTheBaseFolder) {
    testsupport::TempDir root;
    const std::string base = root / "a/b/base";
    fs::create_directories(base);
    const TExtraction extraction = ExtractAll(HostileNames(), base);

    // ".." parts and NUL characters fail their items; a leading "/" or drive
    // is dropped and the item lands inside.
    ASSERT_EQ(extraction.failed.size(), 3u) << Joined(extraction.failed);
    for (const std::string& failure : extraction.failed)
        EXPECT_NE(failure.find("Item name leads outside the base directory"), std::string::npos) << failure;
    // "/abs.txt" and "C:\win.txt" land inside the base as abs.txt and win.txt. Nothing appears in
    // a/ or a/b/ apart from the folders themselves.
    EXPECT_EQ(Listing(root.str()), "a/\na/b/\na/b/base/\na/b/base/XX/\na/b/base/abs.txt\na/b/base/good.txt\na/b/base/win.txt\n");
    EXPECT_EQ(testsupport::ReadFile(base + "/abs.txt"), "abs\n");
}

// The name becomes the test name. deflated chooses between zip's default and -0 (stored), and
// damage edits the archive bytes in place.
struct TDamage {
    const char* name;
    bool deflated;
    void (*damage)(std::string& aBytes);
};

// Lets gtest print a failing case by its name instead of dumping the struct.
void PrintTo(const TDamage& aCase, std::ostream* aOut) { *aOut << aCase.name; }

// The victim is the only item; its central header follows its data.
const TDamage kDamages[] = {
    {"flipped byte in deflate data", true,
     [](std::string& aBytes) { aBytes[CentralHeaderOf(aBytes, "victim.txt") / 2] ^= 0x55; }},
    {"CRC patched in the directory (deflated)", true,
     [](std::string& aBytes) { PutLe32(aBytes, CentralHeaderOf(aBytes, "victim.txt") + 16, 0x12345678); }},
    {"CRC patched in the directory (stored)", false,
     [](std::string& aBytes) { PutLe32(aBytes, CentralHeaderOf(aBytes, "victim.txt") + 16, 0x12345678); }},
    {"declared size smaller than the data (deflated)", true,
     [](std::string& aBytes) { PutLe32(aBytes, CentralHeaderOf(aBytes, "victim.txt") + 24, 1000); }},
    {"declared size smaller than the data (stored)", false,
     [](std::string& aBytes) { PutLe32(aBytes, CentralHeaderOf(aBytes, "victim.txt") + 24, 1000); }},
    {"declared size larger than the data (stored)", false,
     [](std::string& aBytes) {
         // Offset 24 in a central header is the uncompressed size. Raising it by 10 claims bytes
         // that the stored data does not hold.
         const std::size_t header = CentralHeaderOf(aBytes, "victim.txt");
         PutLe32(aBytes, header + 24, Le32(aBytes, header + 24) + 10);
     }},
    {"compressed size running into the directory", false,
     [](std::string& aBytes) {
         // Offset 20 is the compressed size. Raising both sizes by 100 makes the stored data
         // appear to run into the central directory that follows it.
         const std::size_t header = CentralHeaderOf(aBytes, "victim.txt");
         PutLe32(aBytes, header + 20, Le32(aBytes, header + 20) + 100);
         PutLe32(aBytes, header + 24, Le32(aBytes, header + 24) + 100);
     }},
};

class ZipDamageTest : public ::testing::TestWithParam<TDamage> {};

TEST_P(ZipDamageTest, FailsTheItemAndKeepsTheOldCopy) {
    const TDamage& damage = GetParam();
    testsupport::TempDir dir;
    MakeFile(dir / "src/victim.txt", Compressible(200000));
    // "-0" stores the file uncompressed. The archive is written next to src as victim.zip.
    RunOrThrow("cd " + ShellQuote(dir / "src") + " && zip -q " + (damage.deflated ? "" : "-0 ") + "../victim.zip victim.txt");
    std::string bytes = ReadBytes(dir / "victim.zip");
    damage.damage(bytes);
    WriteBytes(dir / "victim.zip", bytes);

    const std::string base = dir / "out";
    // An earlier good copy at the target path; the failed item must leave it untouched.
    MakeFile(base + "/victim.txt", "the older good copy\n");
    const TExtraction extraction = ExtractAll(dir / "victim.zip", base);
    EXPECT_EQ(extraction.failed.size(), 1u) << Joined(extraction.failed);
    EXPECT_EQ(testsupport::ReadFile(base + "/victim.txt"), "the older good copy\n");
    EXPECT_EQ(Listing(base), "victim.txt\n");  // no temporary file left behind
}

// ParamName turns "CRC patched in the directory (stored)" into
// "CRC_patched_in_the_directory__stored_".
INSTANTIATE_TEST_SUITE_P(Damages, ZipDamageTest, ::testing::ValuesIn(kDamages),
                         ParamName<TDamage>);

TEST(ZipHostile, EntriesSharingOneLocalHeaderFailBoth) {
    // Several directory entries on one local header would decode the same
    // data again and again.
    std::vector<std::uint32_t> offsets;
    std::string bytes = BuildZip({Stored("one.txt", "one"), Stored("two.txt", "two")}, "", &offsets);
    // Offset 42 holds the local header offset. Pointing two.txt at offsets[0] makes both entries
    // share one.txt's header.
    PutLe32(bytes, CentralHeaderOf(bytes, "two.txt") + 42, offsets[0]);
    testsupport::TempDir dir;
    WriteBytes(dir / "shared.zip", bytes);
    const TExtraction extraction = ExtractAll(dir / "shared.zip", dir / "");
    EXPECT_EQ(extraction.failed.size(), 2u) << Joined(extraction.failed);
    // Neither item leaves a file behind, so only the archive remains.
    EXPECT_EQ(Listing(dir.str()), "shared.zip\n");
}

TEST(ZipHostile, EntryPointingPastItsDataAreaFails) {
    std::vector<std::uint32_t> offsets;
    std::string bytes = BuildZip({Stored("one.txt", "one"), Stored("two.txt", "two")}, "", &offsets);
    // The first entry claims more data than lies before the second header.
    const std::size_t header = CentralHeaderOf(bytes, "one.txt");
    // The stored data is 3 bytes. Claiming 40 reaches into the second item's local header, yet
    // two.txt must still extract.
    PutLe32(bytes, header + 20, 40);
    PutLe32(bytes, header + 24, 40);
    testsupport::TempDir dir;
    WriteBytes(dir / "overlap.zip", bytes);
    const TExtraction extraction = ExtractAll(dir / "overlap.zip", dir / "");
    ASSERT_EQ(extraction.failed.size(), 1u) << Joined(extraction.failed);
    EXPECT_EQ(extraction.failed[0], "one.txt: Invalid Local File Header entry");
    EXPECT_EQ(testsupport::ReadFile(dir / "two.txt"), "two");
}

// A 0444 file and a symlink pointing outside the base both sit where items will land; each must be
// replaced, and outside.txt must keep its bytes.
TEST(ZipHostile, ReadOnlyTargetsAndSymlinksAreReplacedNotWrittenThrough) {
    testsupport::TempDir dir;
    WriteBytes(dir / "new.zip", BuildZip({Stored("ro.txt", "new ro"), Stored("link.txt", "new link")}));
    const std::string base = dir / "out";
    MakeFile(base + "/ro.txt", "old", 0444);
    MakeFile(dir / "outside.txt", "outside stays");
    fs::create_symlink(dir / "outside.txt", base + "/link.txt");

    const TExtraction extraction = ExtractAll(dir / "new.zip", base);
    EXPECT_TRUE(extraction.failed.empty()) << Joined(extraction.failed);
    EXPECT_EQ(testsupport::ReadFile(base + "/ro.txt"), "new ro");
    EXPECT_FALSE(fs::is_symlink(base + "/link.txt"));
    EXPECT_EQ(testsupport::ReadFile(base + "/link.txt"), "new link");
    EXPECT_EQ(testsupport::ReadFile(dir / "outside.txt"), "outside stays");
}

}  // namespace
