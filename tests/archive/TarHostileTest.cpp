// Hostile tar, gzip and bzip2 files: names and links that try to leave the
// base folder, special files, damaged headers, truncated and corrupted
// containers and decompression bombs. Each must fail cleanly as the items
// it concerns, write nothing outside the base folder and never pass off a
// damaged item as a good one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TarFixtures.h"
#include "archive/AbExceptions.h"
#include "archive/AbUnZipper.h"

namespace {

using namespace tartest;
using namespace archive;

// Every failure, the problems found on opening included: "name: message".
struct TOutcome {
    std::vector<std::string> failed;
    int count = -1;  // items listed; -1 when the file could not be opened
    std::string openError;
};

TOutcome Extract(const std::string& aArchive, const std::string& aBase) {
    TOutcome outcome;
    TAbUnZipper unzipper;
    unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
    unzipper.SetTarAutoHandle(true);
    unzipper.OnProcessItemFailure = [&](TObject&, TAbArchiveItem& aItem, TAbProcessType, TAbErrorClass,
                                        std::int32_t) {
        outcome.failed.push_back(aItem.FileName() + ": " + unzipper.Archive()->ItemFailureText());
    };
    try {
        unzipper.SetFileName(aArchive);
    } catch (const EAbException& e) {
        outcome.openError = e.what();
        return outcome;
    }
    outcome.count = unzipper.Count();
    unzipper.SetBaseDirectory(aBase);
    unzipper.ExtractFiles("*.*");
    EXPECT_EQ(static_cast<std::size_t>(unzipper.FailureCount()), outcome.failed.size());
    return outcome;
}

struct THostileCase {
    const char* name;
    std::vector<TTarEntry> entries;
    const char* listing;   // what the base folder holds afterwards
    const char* failures;  // the failures, one a line
};

void PrintTo(const THostileCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

const THostileCase kHostile[] = {
    {"dot-dot name", {{.name = "../evil.txt", .data = "x"}, {.name = "ok.txt", .data = "ok"}}, "ok.txt\n",
     "../evil.txt: Item name leads outside the base directory\n"},
    {"absolute name", {{.name = "/abs/file.txt", .data = "x"}}, "abs/\nabs/file.txt\n", ""},
    {"GNU long name climbing out",
     {{.name = "a/" + std::string(120, 'x') + "/../../../evil.txt", .data = "x", .longName = true}}, "",
     "Item name leads outside the base directory"},
    {"pax path climbing out", {{.name = "../../evil.txt", .data = "x", .paxPath = true}}, "",
     "../../evil.txt: Item name leads outside the base directory\n"},
    {"symlink to an absolute path", {{.name = "l", .type = '2', .link = "/etc"}}, "",
     "l: Symbolic link leads outside the base directory\n"},
    {"symlink climbing out", {{.name = "d/l", .type = '2', .link = "../../outside"}}, "d/\n",
     "d/l: Symbolic link leads outside the base directory\n"},
    {"file through an earlier symlink",
     {{.name = "sub/", .type = '5'}, {.name = "l", .type = '2', .link = "sub"}, {.name = "l/x.txt", .data = "x"}},
     "l -> sub\nsub/\n", "l/x.txt: Item path runs through a symbolic link\n"},
    {"folder over an earlier symlink",
     {{.name = "sub/", .type = '5'}, {.name = "l", .type = '2', .link = "sub"}, {.name = "l/", .type = '5'}},
     "l -> sub\nsub/\n", "l/: Item path runs through a symbolic link\n"},
    {"file replacing an earlier symlink",
     {{.name = "a.txt", .data = "a"}, {.name = "l", .type = '2', .link = "a.txt"}, {.name = "l", .data = "new"}},
     "a.txt\nl\n", ""},
    {"hard link climbing out", {{.name = "h", .type = '1', .link = "../outside/secret.txt"}}, "",
     "h: Hard link target is not a file inside the base directory\n"},
    {"hard link to an absolute path", {{.name = "h", .type = '1', .link = "/etc/passwd"}}, "",
     "No such file or directory"},
    {"hard link to a symlink",
     {{.name = "d/", .type = '5'}, {.name = "d/l", .type = '2', .link = "../a"}, {.name = "h", .type = '1', .link = "d/l"}},
     "d/\nd/l -> ../a\n", "h: Hard link target is not a file inside the base directory\n"},
    {"special files",
     {{.name = "fifo", .type = '6'}, {.name = "chr", .type = '3'}, {.name = "blk", .type = '4'}}, "",
     "fifo: Devices, FIFOs and other special items are not extracted\n"
     "chr: Devices, FIFOs and other special items are not extracted\n"
     "blk: Devices, FIFOs and other special items are not extracted\n"},
    {"sparse and unknown kinds", {{.name = "s", .type = 'S', .data = "x"}, {.name = "q", .type = 'Q', .data = "x"}}, "",
     "s: Unsupported Operation\nq: Unsupported Operation\n"},
};

class TarHostileTest : public ::testing::TestWithParam<THostileCase> {};

TEST_P(TarHostileTest, FailsAloneAndStaysInside) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "base");
    MakeFile(dir / "outside/secret.txt", "secret");
    WriteBytes(dir / "x.tar", BuildTar(GetParam().entries));
    const TOutcome outcome = Extract(dir / "x.tar", dir / "base");
    EXPECT_EQ(outcome.openError, "");
    EXPECT_EQ(Listing(dir / "base"), GetParam().listing);
    EXPECT_NE(Joined(outcome.failed).find(GetParam().failures), std::string::npos) << Joined(outcome.failed);
    if (std::string(GetParam().failures).empty())
        EXPECT_EQ(Joined(outcome.failed), "");
    EXPECT_EQ(Listing(dir / "outside"), "secret.txt\n");
    EXPECT_EQ(testsupport::ReadFile(dir / "outside/secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TarHostileTest, ::testing::ValuesIn(kHostile), ParamName<THostileCase>);

TEST(TarDamage, ABadChecksumStopsTheListingThere) {
    std::string tar = BuildTar({{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"},
                                {.name = "c.txt", .data = "c"}});
    tar[1024 + 10] = 'X';  // inside b.txt's name
    testsupport::TempDir dir;
    WriteBytes(dir / "x.tar", tar);
    const TOutcome outcome = Extract(dir / "x.tar", dir.str());
    EXPECT_EQ(outcome.count, 1);
    EXPECT_EQ(Joined(outcome.failed), ": the header at offset 1024 fails its checksum\n");
    EXPECT_EQ(testsupport::ReadFile(dir / "a.txt"), "a");
}

TEST(TarDamage, OversizedMetaHeaderStopsTheListing) {
    std::string tar = BuildTar({{.name = "a.txt", .data = "a"}});
    tar.insert(1024, TarHeader("././@LongLink", 'L', 2 << 20));
    testsupport::TempDir dir;
    WriteBytes(dir / "x.tar", tar);
    const TOutcome outcome = Extract(dir / "x.tar", dir.str());
    EXPECT_EQ(outcome.count, 1);
    EXPECT_EQ(Joined(outcome.failed),
              ": the long name or pax header at offset 1024 is too large (2097152 bytes)\n");
}

// The small tree of the damage tests: what every extracted file must equal.
const std::string& SmallTree() {
    static const std::string root = [] {
        const std::string path = FixtureRoot() / "small-tree";
        MakeFile(path + "/a.txt", Compressible(3000));
        MakeFile(path + "/d/b.bin", Incompressible(5000, 9));
        MakeFile(path + "/d/c.txt", "c\n");
        fs::create_symlink("b.bin", path + "/d/l");
        return path;
    }();
    return root;
}

// After a damaged extraction: every file written is exactly the original,
// and an extraction without failures wrote everything.
// A plain tar has no checksum over its data: there, a changed byte of
// data goes unnoticed (as with every tar reader), so aCheckBytes is false.
void ExpectNothingWrong(const std::string& aOut, const TOutcome& aOutcome, const std::string& aWhat,
                        bool aCheckBytes) {
    const auto original = ReadTree(SmallTree());
    const auto written = ReadTree(aOut);
    for (const auto& [name, entry] : written) {
        ASSERT_TRUE(original.contains(name)) << aWhat << ": " << name;
        if (aCheckBytes)
            EXPECT_TRUE(entry.bytes == original.at(name).bytes) << aWhat << ": " << name << " differs";
    }
    if (aOutcome.count >= 0 && aOutcome.failed.empty())
        EXPECT_EQ(written.size(), original.size()) << aWhat << ": reported complete";
}

struct TDamageCase {
    const char* name;
    const char* command;  // run in the small tree; OUT is the file
    bool singleItem;      // a .gz or .bz2 of one file (d/b.bin)
};

void PrintTo(const TDamageCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

const TDamageCase kDamage[] = {
    {"tar", "tar -cf OUT .", false},
    {"tar gz", "tar -czf OUT .", false},
    {"tar bz2", "tar -cjf OUT .", false},
    {"gz", "gzip -c d/b.bin > OUT", true},
    {"bz2", "bzip2 -c d/b.bin > OUT", true},
};

class DamagedContainerTest : public ::testing::TestWithParam<TDamageCase> {
protected:
    std::string Made() {
        return Fixture(std::string(GetParam().name) + ".damage", [&](const std::string& aPath) {
            RunOrThrow("cd " + ShellQuote(SmallTree()) + " && " +
                       std::string(GetParam().command).replace(std::string(GetParam().command).find("OUT"), 3,
                                                               ShellQuote(aPath)));
        });
    }
    // Extracts aBytes and checks the outcome; a single item goes to d/b.bin.
    TOutcome Check(const std::string& aBytes, const std::string& aWhat, bool aCheckBytes = true) {
        testsupport::TempDir dir;
        WriteBytes(dir / (GetParam().singleItem ? "b.bin.gz" : "x.archive"), aBytes);
        fs::create_directories(dir / "out/d");
        const TOutcome outcome =
            Extract(dir / (GetParam().singleItem ? "b.bin.gz" : "x.archive"), dir / (GetParam().singleItem ? "out/d" : "out"));
        if (GetParam().singleItem && outcome.count >= 0 && outcome.failed.empty()) {
            // The one file, under whatever name a damaged name field gives it.
            std::vector<fs::path> files(fs::directory_iterator(dir / "out/d"), fs::directory_iterator());
            EXPECT_EQ(files.size(), 1u) << aWhat;
            for (const fs::path& file : files)
                EXPECT_TRUE(testsupport::ReadFile(file) == testsupport::ReadFile(SmallTree() + "/d/b.bin")) << aWhat;
        } else {
            ExpectNothingWrong(dir / "out", outcome, aWhat + " (" + Joined(outcome.failed) + ")", aCheckBytes);
        }
        return outcome;
    }
};

TEST_P(DamagedContainerTest, TruncatedAnywhere) {
    const std::string whole = ReadBytes(Made());
    // A tar is whole up to its first end block; compressed data up to its last byte.
    std::size_t complete = whole.size();
    if (std::string(GetParam().name) == "tar")
        for (complete = 0; whole.compare(complete, 512, std::string(512, '\0')) != 0; complete += 512) {
        }
    const std::size_t step = std::max<std::size_t>(whole.size() / 60, 1);
    for (std::size_t length = 0; length < whole.size(); length += step) {
        const TOutcome outcome = Check(whole.substr(0, length), "cut at " + std::to_string(length));
        // Cut short, it cannot be complete; an empty file cannot be opened.
        if (length > 0 && length < complete + 512)
            EXPECT_FALSE(outcome.failed.empty() && outcome.openError.empty()) << "cut at " << length;
    }
}

TEST_P(DamagedContainerTest, FlippedBytes) {
    const std::string whole = ReadBytes(Made());
    for (std::size_t at = 10; at < whole.size(); at += std::max<std::size_t>(whole.size() / 40, 1)) {
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        Check(bytes, "flipped at " + std::to_string(at), std::string(GetParam().name) != "tar");
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, DamagedContainerTest, ::testing::ValuesIn(kDamage), ParamName<TDamageCase>);

// 20 MiB of zeros whose trailer claims 1,000 bytes: the item fails and
// leaves nothing; as a tar.gz, the damage is reported.
TEST(GzipBomb, ADeclaredSizeThatLiesFailsTheItem) {
    testsupport::TempDir dir;
    RunOrThrow("cd " + ShellQuote(dir.str()) + " && head -c 20971520 /dev/zero > zeros && gzip -c zeros > bomb.gz" +
               " && tar -czf bomb.tgz zeros && rm zeros");
    for (const char* name : {"bomb.gz", "bomb.tgz"}) {
        std::string bytes = ReadBytes(dir / name);
        PutLe32(bytes, bytes.size() - 4, 1000);
        WriteBytes(dir / name, bytes);
    }
    fs::create_directories(dir / "out");
    TOutcome outcome = Extract(dir / "bomb.gz", dir / "out");
    EXPECT_EQ(Joined(outcome.failed), "zeros: Bad File Size\n");
    EXPECT_EQ(Listing(dir / "out"), "");
    outcome = Extract(dir / "bomb.tgz", dir / "out");
    EXPECT_EQ(Joined(outcome.failed), ": the compressed data cannot be read to its end: Bad File Size\n"
                                      "zeros: The compressed data of the archive is damaged\n");
}

}  // namespace
