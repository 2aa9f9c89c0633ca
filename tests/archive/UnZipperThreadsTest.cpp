// The unzipper decoding on several threads: the same files, and the same
// events in the same order on the calling thread, as with one.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZipBuilder.h"
#include "ZipFixtures.h"
#include "archive/AbExceptions.h"
#include "archive/AbUnZipper.h"

namespace {

using namespace ziptest;
using namespace archive;

// Many small items with everything that must stay on the calling thread
// or fail in its turn among them: folders, a link, encrypted items (one
// with a wrong password), a damaged item, an unsupported method, and the
// same name twice (the later item wins).
std::string MixedZip() {
    std::vector<TBuildItem> items;
    for (int i = 0; i < 60; ++i) {
        const std::string folder = "d" + std::to_string(i % 7) + "/";
        if (i % 7 == i)
            items.push_back(WithAttributes(folder, 0x031E, (040755u << 16) | 0x10));
        items.push_back(Stored(folder + "f" + std::to_string(i), Incompressible(100 + 997 * i, i)));
        if (i == 10)
            items.push_back(EncryptedItem("secret.txt", "the secret", "right"));
        if (i == 20)
            items.push_back(EncryptedItem("wrong.txt", "other secret", "wrong"));
        if (i == 30) {
            TBuildItem damaged = Stored("damaged.bin", "abcdef");
            damaged.crc = 12345;
            items.push_back(damaged);
        }
        if (i == 40) {
            TBuildItem xz = Stored("xz.bin", "xxxx");
            xz.method = 95;
            items.push_back(xz);
        }
        if (i == 45)
            items.push_back(WithAttributes("link", 0x031E, 0120777u << 16, "d0/f0"));
        if (i == 50)
            items.push_back(Stored("d1/f1", "the later d1/f1"));
    }
    return BuildZip(items);
}

// The files with a name below aRoot, as a reader of the folder sees them.
int NamedFiles(const std::string& aRoot) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(aRoot))
        count += entry.is_regular_file() && !entry.path().filename().string().starts_with(".") ? 1 : 0;
    return count;
}

// The same names, kinds, bytes, modes and times.
void ExpectIdenticalTrees(const std::string& aOurs, const std::string& aTheirs) {
    const auto ours = ReadTree(aOurs);
    const auto theirs = ReadTree(aTheirs);
    ASSERT_EQ(Listing(aOurs), Listing(aTheirs));
    for (const auto& [name, want] : theirs) {
        const TEntry& got = ours.at(name);
        EXPECT_TRUE(got.bytes == want.bytes) << name << ": contents differ";
        EXPECT_EQ(got.mode, want.mode) << name;
        if (!want.link)
            EXPECT_EQ(got.mtime, want.mtime) << name;
    }
}

class UnZipperThreadsTest : public ::testing::Test {
protected:
    // Extracts aArchive on aThreads threads below aBase; returns the events
    // as lines, checking that each fired on this thread. A failure line
    // says how many files had their names then: those of the items before
    // it, and no more.
    std::string Extract(const std::string& aArchive, int aThreads, const std::string& aBase,
                        const std::function<void(TAbUnZipper&)>& aSetUp = nullptr) {
        fs::create_directories(aBase);
        TAbUnZipper unzipper;
        unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
        unzipper.SetExtractThreads(aThreads);
        unzipper.SetFileName(aArchive);
        unzipper.SetBaseDirectory(aBase);
        std::string events;
        const auto here = [caller = std::this_thread::get_id()] { EXPECT_EQ(std::this_thread::get_id(), caller); };
        unzipper.OnConfirmProcessItem = [&](TObject&, TAbArchiveItem& aItem, TAbProcessType, bool&) {
            here();
            events += "item " + aItem.FileName() + "\n";
        };
        unzipper.OnProcessItemFailure = [&](TObject&, TAbArchiveItem& aItem, TAbProcessType, TAbErrorClass,
                                            std::int32_t aCode) {
            here();
            events += "failed " + aItem.FileName() + " " + std::to_string(aCode) + " after " +
                      std::to_string(NamedFiles(aBase)) + " files\n";
        };
        unzipper.OnNeedPassword = [&](TObject&, std::string& aPassword) {
            here();
            events += "password\n";
            aPassword = password;
        };
        unzipper.OnConfirmOverwrite = [&](std::string& aName, bool&) {
            here();
            events += "overwrite " + aName.substr(aBase.size()) + "\n";
        };
        unzipper.OnArchiveItemProgress = [&](TObject&, TAbArchiveItem&, std::uint8_t, bool&) { here(); };
        unzipper.OnArchiveProgress = [&](TObject&, std::uint8_t, bool&) { here(); };
        if (aSetUp)
            aSetUp(unzipper);
        unzipper.ExtractFiles("*");
        return events;
    }

    std::string Extract(int aThreads, const std::string& aBase,
                        const std::function<void(TAbUnZipper&)>& aSetUp = nullptr) {
        return Extract(dir / "x.zip", aThreads, aBase, aSetUp);
    }

    testsupport::TempDir dir;
    std::string password = "right";
};

TEST_F(UnZipperThreadsTest, SameFilesAndEventsAsOneThread) {
    WriteBytes(dir / "x.zip", MixedZip());
    const std::string one = Extract(1, dir / "one");
    EXPECT_NE(one.find("failed damaged.bin"), std::string::npos) << one;
    EXPECT_NE(one.find("failed wrong.txt"), std::string::npos) << one;
    EXPECT_NE(one.find("failed xz.bin"), std::string::npos) << one;
    EXPECT_NE(one.find("item d1/f1\noverwrite /d1/f1\n"), std::string::npos) << one;
    for (const int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        const std::string base = dir / ("threads" + std::to_string(threads));
        EXPECT_EQ(Extract(threads, base), one);
        ExpectIdenticalTrees(base, dir / "one");
        EXPECT_EQ(ReadBytes(base + "/d1/f1"), "the later d1/f1");
    }
}

// Real archives of other writers and every method, encrypted ones among
// them: byte for byte what one thread makes, with the same events.
TEST_F(UnZipperThreadsTest, ArchivesOfOtherWritersMatchOneThread) {
    const struct {
        std::function<std::string()> archive;
        const char* password;
    } cases[] = {
        {[] { return ZipTree("threads-tree.zip", "-9"); }, ""},
        {[] { return LegacyFixture("Zip.shrink.zip"); }, ""},
        {[] { return LegacyFixture("Zip.implode.zip"); }, ""},
        {[] { return LegacyFixture("Zip.reduce1.zip"); }, ""},
        {[] { return LegacyFixture("Zip.reduce3.zip"); }, ""},
        {[] { return LegacyFixture("Zip.ppmd.zip"); }, ""},
        {[] { return LegacyFixture("Zip.lzma.zip"); }, ""},
        {[] { return LegacyFixture("Zip.bzip2.zip"); }, ""},
        {[] { return LegacyFixture("zipcrypto.zip"); }, "test"},
        {[] { return LegacyFixture("Zip.deflate.pkware.zip"); }, "12345678"},
        {[] { return LegacyFixture("Zip.bzip2.pkware.zip"); }, "test"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string archive = c.archive();
        SCOPED_TRACE(archive);
        password = c.password;
        const std::string one = dir / ("one" + std::to_string(n));
        const std::string three = dir / ("three" + std::to_string(n++));
        const std::string events = Extract(archive, 1, one);
        EXPECT_EQ(events.find("failed"), std::string::npos) << events;
        EXPECT_EQ(Extract(archive, 3, three), events);
        ExpectIdenticalTrees(three, one);
    }
}

// Items the loop passes over (not confirmed, not to be overwritten) and
// an abort part-way leave nothing of their decoded files behind.
TEST_F(UnZipperThreadsTest, ItemsPassedOverAndAnAbortLeaveNothing) {
    std::vector<TBuildItem> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(Stored("f" + std::to_string(100 + i), Incompressible(5000, i)));
    WriteBytes(dir / "x.zip", BuildZip(items));
    const std::string base = dir / "base";
    MakeFile(base + "/f101", "kept");
    Extract(3, base, [](TAbUnZipper& aUnZipper) {
        aUnZipper.OnConfirmProcessItem = [](TObject&, TAbArchiveItem& aItem, TAbProcessType, bool& aConfirm) {
            aConfirm = aItem.FileName() != "f100";
        };
        aUnZipper.OnConfirmOverwrite = [](std::string&, bool& aConfirm) { aConfirm = false; };
    });
    EXPECT_FALSE(fs::exists(base + "/f100"));
    EXPECT_EQ(ReadBytes(base + "/f101"), "kept");
    EXPECT_EQ(ReadBytes(base + "/f139"), Incompressible(5000, 39));
    EXPECT_EQ(ReadTree(base).size(), 39u) << "no other file";

    const std::string aborted = dir / "aborted";
    int seen = 0;
    EXPECT_THROW(Extract(3, aborted,
                         [&](TAbUnZipper& aUnZipper) {
                             aUnZipper.OnArchiveProgress = [&](TObject&, std::uint8_t, bool& aAbort) {
                                 aAbort = ++seen == 5;
                             };
                         }),
                 EAbUserAbort);
    EXPECT_EQ(Listing(aborted), "f100\nf101\nf102\nf103\nf104\n");
}

// An abort in an item's progress event fails that item and ends the
// extraction there, whichever thread decoded the item; a handler that
// tries to close the archive in the middle of an extraction is refused,
// and the extraction and the archive outlive it.
TEST_F(UnZipperThreadsTest, HandlersThatAbortOrCloseInsideEvents) {
    std::vector<TBuildItem> items;
    for (int i = 0; i < 30; ++i)
        items.push_back(Stored("f" + std::to_string(100 + i), Incompressible(20000 + i, i)));
    items.push_back(Stored("big", Incompressible(3 << 20, 7)));
    for (int i = 0; i < 30; ++i)
        items.push_back(Stored("g" + std::to_string(100 + i), Incompressible(3000, i)));
    WriteBytes(dir / "x.zip", BuildZip(items));

    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::string base = dir / ("abort" + std::to_string(threads));
        const auto abortAtF120 = [](TAbUnZipper& aUnZipper) {
            aUnZipper.OnArchiveItemProgress = [](TObject&, TAbArchiveItem& aItem, std::uint8_t, bool& aAbort) {
                aAbort = aItem.FileName() == "f120";
            };
        };
        EXPECT_THROW(Extract(threads, base, abortAtF120), EAbException);
        EXPECT_EQ(NamedFiles(base), 20);
        EXPECT_FALSE(fs::exists(base + "/f120"));
        EXPECT_EQ(ReadBytes(base + "/f119"), Incompressible(20019, 19));

        const std::string closing = dir / ("close" + std::to_string(threads));
        TAbUnZipper* extracting = nullptr;
        const std::string events = Extract(threads, closing, [&](TAbUnZipper& aUnZipper) {
            extracting = &aUnZipper;
            aUnZipper.OnArchiveItemProgress = [&](TObject&, TAbArchiveItem& aItem, std::uint8_t, bool&) {
                if (aItem.FileName() == "f110")
                    extracting->CloseArchive();
            };
        });
        EXPECT_NE(events.find("failed f110 10 after 10 files"), std::string::npos) << events;
        EXPECT_EQ(NamedFiles(closing), 60) << "every other item";
    }
}

// Readers and files decoded ahead are open descriptors: many threads under
// a low descriptor limit must still leave the calling thread enough to
// create every file, so nothing fails.
TEST_F(UnZipperThreadsTest, ManyThreadsKeepWithinTheDescriptorLimit) {
    std::vector<TBuildItem> items;
    for (int i = 0; i < 400; ++i)
        items.push_back(Stored("d" + std::to_string(i % 5) + "/f" + std::to_string(i), Incompressible(300, i)));
    WriteBytes(dir / "x.zip", BuildZip(items));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const rlim_t limit : {rlim_t{64}, rlim_t{1024}}) {
        SCOPED_TRACE(limit);
        rlimit lowered = saved;
        lowered.rlim_cur = std::min(limit, saved.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const std::string base = dir / ("n" + std::to_string(limit));
        const std::string events = Extract(256, base);
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(events.find("failed"), std::string::npos) << events;
        EXPECT_EQ(NamedFiles(base), 400);
    }
}

}  // namespace
