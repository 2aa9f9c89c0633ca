// Item times: the exact UTC times of the extended timestamp and NTFS extra
// fields come before the MS-DOS time, which is the local time of wherever
// the archive was made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

#include "ZipBuilder.h"
#include "ZipFixtures.h"
#include "archive/AbPaths.h"
#include "archive/AbZipArchive.h"
#include "archive/AbZipTimes.h"
#include "platform/MemoryStream.h"

namespace {

using namespace ziptest;
using testsupport::ShellQuote;

constexpr std::int64_t kUt = 1500000000, kNtfs = 1600000000;

std::string Ut(std::uint8_t aFlags, std::int64_t aTime, std::size_t aSize = 5) {
    std::string data(1, static_cast<char>(aFlags));
    Put32(data, static_cast<std::uint32_t>(aTime));
    return ExtraRecord(0x5455, data.substr(0, aSize));
}

std::string Ntfs(std::uint16_t aTag, std::int64_t aTime, std::uint16_t aSize = 24) {
    const std::uint64_t ticks = static_cast<std::uint64_t>(aTime + 11644473600) * 10000000 + 1234567;
    std::string data(4, '\0');
    Put16(data, aTag);
    Put16(data, aSize);
    std::string times;
    for (int i = 0; i < 3; ++i) {
        Put32(times, static_cast<std::uint32_t>(ticks));
        Put32(times, static_cast<std::uint32_t>(ticks >> 32));
    }
    return ExtraRecord(0x000A, data + times.substr(0, aSize));
}

// The time of the central header's own MS-DOS fields (2024-03-15 12:30:00 local).
std::int64_t DosTime() {
    std::int64_t time = 0;
    EXPECT_TRUE(archive::DosDateTimeToUnix((44 << 9) | (3 << 5) | 15, (12 << 11) | (30 << 5), time));
    return time;
}

TEST(ZipTimes, ExtraFieldsComeFirst) {
    const struct {
        const char* name;
        std::string extra;
        std::optional<std::int64_t> expected;  // none: the MS-DOS time
    } cases[] = {
        {"none", "", std::nullopt},
        {"extended timestamp", Ut(1, kUt), kUt},
        {"extended timestamp before 1970", Ut(1, -86400), -86400},
        {"NTFS", Ntfs(1, kNtfs), kNtfs},
        {"both: the extended timestamp wins", Ntfs(1, kNtfs) + Ut(1, kUt), kUt},
        {"extended timestamp without a modification time", Ut(6, kUt) + Ntfs(1, kNtfs), kNtfs},
        {"extended timestamp cut short", Ut(1, kUt, 3), std::nullopt},
        {"NTFS without the times attribute", Ntfs(2, kNtfs), std::nullopt},
        {"NTFS times cut short", Ntfs(1, kNtfs, 4), std::nullopt},
        {"NTFS attribute longer than its record", Ntfs(1, kNtfs).substr(0, 20), std::nullopt},
    };
    for (const auto& c : cases) {
        TBuildItem item = Stored("a.txt", "a");
        item.centralExtra = c.extra;
        platform::TMemoryStream stream(BuildZip({item}));
        archive::TAbZipArchive zip(stream, "x.zip");
        zip.Load();
        std::int64_t time = 0;
        ASSERT_TRUE(archive::ZipItemUnixTime(zip.ZipItems(0), time)) << c.name;
        EXPECT_EQ(time, c.expected.value_or(DosTime())) << c.name;
    }
}

// A time zone far from the one the fixtures are made in, as a POSIX rule
// so that no zone database is needed. Restores the old zone afterwards.
class ZipTimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override { tzset(); }
    void TearDown() override {
        zone_.reset();
        tzset();
    }
    void UseFarZone() {
        zone_.emplace("TZ", "JST-9");
        tzset();
    }
    std::optional<testsupport::ScopedEnv> zone_;
};

TEST_F(ZipTimeZoneTest, ArchivesCarryTheirTimesAcrossTimeZones) {
    testsupport::TempDir dir;
    MakeFile(dir / "src/a.txt", "a\n");
    fs::create_directories(dir / "src/folder");
    struct stat info {};
    ASSERT_EQ(stat((dir / "src/a.txt").c_str(), &info), 0);
    const std::int64_t written = 1700000001;  // an odd second, which MS-DOS times cannot hold
    RunOrThrow("touch -d @" + std::to_string(written) + " " + ShellQuote(dir / "src/a.txt") + " " +
               ShellQuote(dir / "src/folder"));
    // Made in UTC: zip writes extended timestamps, 7-Zip NTFS times.
    RunOrThrow("cd " + ShellQuote(dir / "src") + " && TZ=UTC0 zip -q -r ../zip.zip . && TZ=UTC0 7zz a -bd -bso0 -tzip ../7z.zip .");
    UseFarZone();
    for (const char* archiveName : {"zip.zip", "7z.zip"}) {
        const std::string out = dir / (std::string(archiveName) + ".out");
        fs::create_directories(out);
        const TExtraction extraction = ExtractAll(dir / archiveName, out);
        EXPECT_TRUE(extraction.failed.empty()) << Joined(extraction.failed);
        for (const char* name : {"/a.txt", "/folder"}) {
            ASSERT_EQ(stat((out + name).c_str(), &info), 0);
            EXPECT_EQ(info.st_mtime, written) << archiveName << name;
        }
    }
}

}  // namespace
