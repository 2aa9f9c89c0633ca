// Symbolic links: restored as links by real writers' archives, and never a
// way out of the base folder, whether an archive's links point outside,
// climb through each other, or an item's path runs through a link.
#include <gtest/gtest.h>

#include <string>

#include "ZipBuilder.h"
#include "ZipFixtures.h"
#include "archive/AbZipLinks.h"

namespace {

using namespace ziptest;
using testsupport::ShellQuote;

// Passed to WithAttributes alongside the mode bits for every link built in this file, including
// the directory entry in NothingIsWrittenThroughALinkThatWasThereBefore.
constexpr std::uint16_t kUnix = 0x031E;

// Builds a link item whose data is the target text; the mode sits in the upper 16 bits of the
// attributes, where 0120777 is the POSIX link type with all permission bits, so the extractor must
// make a link rather than a file holding the target.
TBuildItem Link(const std::string& aName, const std::string& aTarget) {
    return WithAttributes(aName, kUnix, 0120777u << 16, aTarget);
}

// Each row is checked as a target for a link placed in folder, relative to the base folder: ".."
// may climb only as many levels as folder has, and absolute or empty targets are never inside.
TEST(ZipLinks, TargetStaysInsideTable) {
    const struct {
        const char* folder;
        const char* target;
        bool inside;
    } cases[] = {
        {"", "a.txt", true},
        {"", "sub/a.txt", true},
        {"", ".", true},
        {"", "./a/./b", true},
        {"", "..", false},
        {"", "../x", false},
        {"sub", "../a.txt", true},
        {"sub", "../../a.txt", false},
        {"a/b", "../../x", true},
        {"a/b", "../../../x", false},
        {"", "/etc/passwd", false},
        {"", "", false},
        {"", "sub/../a.txt", false},  // behind a name that is itself a link, ".." goes anywhere
        {"a", "b/..", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(archive::LinkTargetStaysInside(c.folder, c.target), c.inside) << c.folder << " -> " << c.target;
    // The explicit length keeps the embedded NUL in the view, so the check must reject a target
    // that an API stopping at the NUL would read as just "a".
    EXPECT_FALSE(archive::LinkTargetStaysInside("", std::string_view("a\0/../..", 8)));
}

struct TLinkWriter {
    const char* name;
    // The command is a printf format: its one %s receives the shell-quoted archive path.
    const char* command;  // run in the source folder, %s the archive
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const TLinkWriter& aCase, std::ostream* aOut) { *aOut << aCase.name; }

class ZipLinkWriterTest : public ::testing::TestWithParam<TLinkWriter> {};

// The tree holds a link to a file, one climbing out of sub but still inside the folder, one to a
// directory and a dangling one, so each kind must survive the round trip.
TEST_P(ZipLinkWriterTest, ExtractsLinksLikeUnzip) {
    testsupport::TempDir dir;
    const std::string src = dir / "src";
    MakeFile(src + "/a.txt", "a\n");
    MakeFile(src + "/sub/b.txt", "b\n");
    fs::create_symlink("a.txt", src + "/to-a");
    fs::create_symlink("../a.txt", src + "/sub/up-to-a");
    fs::create_symlink("sub", src + "/to-sub");
    fs::create_symlink("missing", src + "/dangling");
    const std::string archive = dir / "links.zip";
    // snprintf cuts a command longer than the buffer rather than overflowing it.
    char command[512];
    std::snprintf(command, sizeof command, GetParam().command, ShellQuote(archive).c_str());
    // Running inside src makes the writers store relative names such as "to-a" and "sub/up-to-a".
    RunOrThrow("cd " + ShellQuote(src) + " && " + command);

    fs::create_directories(dir / "ours");
    const TExtraction extraction = ExtractAll(archive, dir / "ours");
    EXPECT_TRUE(extraction.failed.empty()) << Joined(extraction.failed);
    // Info-ZIP unzip's output is the reference tree, so every link and file must match it.
    ExpectSameTree(dir / "ours", UnzipWithInfoZip(archive, dir / "theirs"));
    EXPECT_TRUE(fs::is_symlink(dir / "ours/to-sub"));
    // Reading through sub/up-to-a resolves "../a.txt" from sub, so the link must have been
    // restored as a link, not as a file holding its target.
    EXPECT_EQ(testsupport::ReadFile(dir / "ours/sub/up-to-a"), "a\n");
}

const TLinkWriter kLinkWriters[] = {
    {"zip -y", "zip -q -r -y %s ."},
    {"bsdtar", "bsdtar -c --format zip -f %s ."},
};

INSTANTIATE_TEST_SUITE_P(Writers, ZipLinkWriterTest, ::testing::ValuesIn(kLinkWriters), ParamName<TLinkWriter>);

// Each test extracts into base, next to a sibling folder "outside" that hostile links aim at and
// that must stay unchanged.
class ZipHostileLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base);
        MakeFile(dir / "outside/keep.txt", "outside\n");
    }
    TExtraction Extract(const std::vector<TBuildItem>& aItems) {
        WriteBytes(dir / "x.zip", BuildZip(aItems));
        return ExtractAll(dir / "x.zip", base);
    }
    // Nothing outside the base folder was created or changed.
    void ExpectOutsideUntouched() {
        EXPECT_EQ(Listing(dir / "outside"), "keep.txt\n");
        EXPECT_EQ(testsupport::ReadFile(dir / "outside/keep.txt"), "outside\n");
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    }

    testsupport::TempDir dir;
    // Declared after dir, so dir is built first when base is initialized from it.
    std::string base = dir / "base";
};

TEST_F(ZipHostileLinksTest, LinksLeadingOutsideFailTheirItems) {
    // "climb" goes through sub, which the check treats as a possible link, and "long" is 5000
    // bytes, so both fail; "sub/fine" stays inside because one ".." from sub lands in base.
    const TExtraction extraction = Extract({Link("up", "../outside"), Link("abs", (dir / "outside")),
                                           Link("sub/up2", "../../outside"), Link("climb", "sub/../../outside"),
                                           Link("empty", ""), Link("long", std::string(5000, 'a')),
                                           Stored("ok.txt", "ok"), Link("sub/fine", "../ok.txt")});
    // Failures are reported in archive order, one line per item.
    EXPECT_EQ(Joined(extraction.failed),
              "up: Symbolic link leads outside the base directory\n"
              "abs: Symbolic link leads outside the base directory\n"
              "sub/up2: Symbolic link leads outside the base directory\n"
              "climb: Symbolic link leads outside the base directory\n"
              "empty: Symbolic link target is empty or too long\n"
              "long: Symbolic link target is empty or too long\n");
    // No link became a file holding its target.
    EXPECT_EQ(Listing(base), "ok.txt\nsub/\nsub/fine -> ../ok.txt\n");
    ExpectOutsideUntouched();
}

TEST_F(ZipHostileLinksTest, NothingIsWrittenThroughALinkAnEarlierItemMade) {
    // "d1" points at the base folder itself, which is harmless on its own;
    // "d1/d2 -> .." would then sit in the base folder and point above it,
    // and "d1/evil.txt" would be written through it.
    const TExtraction extraction = Extract({Link("d1", "."), Link("d1/d2", ".."), Stored("d1/evil.txt", "evil"),
                                           Stored("d1/../evil.txt", "evil"), Stored("after.txt", "after")});
    // "d1/../evil.txt" fails on its name alone, before any link is looked at.
    EXPECT_EQ(Joined(extraction.failed),
              "d1/d2: Item path runs through a symbolic link\n"
              "d1/evil.txt: Item path runs through a symbolic link\n"
              "d1/../evil.txt: Item name leads outside the base directory\n");
    EXPECT_EQ(Listing(base), "after.txt\nd1 -> .\n");
    ExpectOutsideUntouched();
}

TEST_F(ZipHostileLinksTest, NothingIsWrittenThroughALinkThatWasThereBefore) {
    // The link exists before extraction, so only the on-disk check can see that "ext" leads
    // outside.
    fs::create_symlink(dir / "outside", base + "/ext");
    const TExtraction extraction = Extract({Stored("ext/evil.txt", "evil"), WithAttributes("ext/", kUnix, 040755u << 16),
                                           Link("ext", "replaced"), Stored("after.txt", "after")});
    // Both the file and the directory entry under ext fail, while the later link named "ext"
    // replaces the old link.
    EXPECT_EQ(Joined(extraction.failed),
              "ext/evil.txt: Item path runs through a symbolic link\n"
              "ext/: Item path runs through a symbolic link\n");
    // A link itself may be replaced: that writes nothing through it.
    EXPECT_EQ(Listing(base), "after.txt\next -> replaced\n");
    ExpectOutsideUntouched();
}

TEST_F(ZipHostileLinksTest, ALinkMayNotLeadOutThroughALinkThatWasThereBefore) {
    // The dangling link has an absolute target, so anything under it could leave the base folder
    // once that path exists.
    fs::create_symlink(dir / "outside", base + "/ext");
    fs::create_symlink("/nowhere/yet", base + "/dangling");
    fs::create_directories(base + "/real");
    // Targets are followed through links already on disk: via-ext and via-dangling leave the base
    // folder, via-real passes through a real directory, and "new" names parts that do not exist
    // yet and is accepted.
    const TExtraction extraction = Extract({Link("via-ext", "ext/keep.txt"), Link("via-dangling", "dangling/x"),
                                           Link("sub/via-real", "../real/x"), Link("new", "not/there/yet")});
    EXPECT_EQ(Joined(extraction.failed),
              "via-ext: Symbolic link leads outside the base directory\n"
              "via-dangling: Symbolic link leads outside the base directory\n");
    EXPECT_EQ(Listing(base), "dangling -> /nowhere/yet\next -> " + (dir / "outside") +
                                 "\nnew -> not/there/yet\nreal/\nsub/\nsub/via-real -> ../real/x\n");
    ExpectOutsideUntouched();
}

TEST_F(ZipHostileLinksTest, LinksReplaceFilesAndFilesReplaceLinks) {
    // A plain file is in the way of the first link, which must replace it.
    MakeFile(base + "/was-file", "old");
    const TExtraction extraction =
        Extract({Link("was-file", "target"), Link("was-link", "one"), Stored("was-link", "now a file")});
    EXPECT_TRUE(extraction.failed.empty()) << Joined(extraction.failed);
    EXPECT_EQ(Listing(base), "was-file -> target\nwas-link\n");
    EXPECT_EQ(testsupport::ReadFile(base + "/was-link"), "now a file");
}

}  // namespace
