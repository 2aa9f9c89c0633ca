// Items shrunk, reduced and imploded by old zip writers: each extracts
// with its CRC-32, the archives that hold the same files give the same
// bytes, unzip (which decodes Shrink and Implode) agrees, and damaged data
// fails its item cleanly every time.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ZipFixtures.h"

namespace {

using namespace ziptest;

// The same three files (a text, a program, a JPEG) under the names each
// archive gives them; Reduce has no other decoder, so the Shrink and
// Implode archives are its oracle besides the CRC-32.
struct TLegacyArchive {
    const char* file;
    const char* text;
    const char* program;
    const char* picture;
};

const TLegacyArchive kArchives[] = {
    {"Zip.shrink.zip", "TECT.TXT", "TEST.EXE", "TEST.JPG"},
    {"Zip.implode.zip", "\xCE\x93\xC3\x91\xC3\x9F\xCE\x93.txt", "EXE/TEST.EXE", "JPG/TEST.JPG"},
    {"Zip.reduce1.zip", "TECT.TXT", "TEST.EXE", "TEST.JPG"},
    {"Zip.reduce3.zip", "TECT.TXT", "TEST.EXE", "TEST.JPG"},
};

TEST(LegacyZip, EveryItemExtractsAndTheArchivesAgree) {
    std::string text, program, picture;
    for (const TLegacyArchive& archive : kArchives) {
        SCOPED_TRACE(archive.file);
        testsupport::TempDir out;
        const TExtraction extraction = ExtractAll(LegacyFixture(archive.file), out.str());
        EXPECT_EQ(Joined(extraction.failed), "");
        const auto read = [&](const char* aName) { return testsupport::ReadFile(out / aName); };
        if (text.empty()) {
            text = read(archive.text);
            program = read(archive.program);
            picture = read(archive.picture);
            EXPECT_EQ(text.size(), 15498u);
            EXPECT_EQ(program.size(), 45056u);
            EXPECT_EQ(picture.size(), 40372u);
        }
        EXPECT_TRUE(read(archive.text) == text);
        EXPECT_TRUE(read(archive.program) == program);
        EXPECT_TRUE(read(archive.picture) == picture);
    }
}

TEST(LegacyZip, UnzipExtractsTheSameShrunkAndImplodedItems) {
    for (const char* file : {"Zip.shrink.zip", "Zip.implode.zip"}) {
        SCOPED_TRACE(file);
        testsupport::TempDir dir;
        fs::create_directories(dir / "ours");
        EXPECT_EQ(Joined(ExtractAll(LegacyFixture(file), dir / "ours").failed), "");
        // unzip ignores the exact NTFS time that one item carries, so
        // only names and bytes are the same.
        ExpectSameFiles(dir / "ours", UnzipWithInfoZip(LegacyFixture(file), dir / "theirs"));
    }
}

// --- Damaged data ---------------------------------------------------------------

struct TVictim {
    const char* file;
    const char* item;
};

// One item of each method (and both Implode variants).
const TVictim kVictims[] = {
    {"Zip.shrink.zip", "TEST.EXE"},         {"Zip.reduce1.zip", "TEST.JPG"},
    {"Zip.reduce3.zip", "TEST.EXE"},        {"Zip.implode.zip", "EXE/TEST.EXE"},
    {"Zip.implode.zip", "\xCE\x93\xC3\x91\xC3\x9F\xCE\x93.txt"},
};

// The item's raw name as its central header holds it.
std::string RawName(const std::string& aName) {
    return aName[0] == '\xCE' ? std::string("\xE2\xA5\xE1\xE2.txt") : aName;
}

bool VictimFails(const std::string& aBytes, const TVictim& aVictim, const std::string& aGood) {
    return DamagedItemFails(aBytes, aVictim.item, aGood);
}

TEST(LegacyZip, DamagedDataFailsItsItemCleanly) {
    std::mt19937 rng(12);
    for (const TVictim& victim : kVictims) {
        SCOPED_TRACE(victim.item);
        const std::string original = ReadBytes(LegacyFixture(victim.file));
        testsupport::TempDir good;
        ExtractAll(LegacyFixture(victim.file), good.str());
        const std::string goodBytes = testsupport::ReadFile(good / victim.item);
        const std::string raw = RawName(victim.item);
        const TDataPlace data = DataOf(original, raw);
        const std::size_t central = CentralHeaderOf(original, raw);

        // Cut short (the directory says the data ends sooner), and declared
        // shorter or longer than it decodes to: always a failure.
        for (const std::size_t kept : {std::size_t(0), std::size_t(1), data.size / 2, data.size - 1}) {
            std::string bytes = original;
            PutLe32(bytes, central + 20, static_cast<std::uint32_t>(kept));
            EXPECT_TRUE(VictimFails(bytes, victim, goodBytes)) << "cut to " << kept;
        }
        for (const std::uint32_t size : {std::uint32_t(goodBytes.size() - 1), std::uint32_t(goodBytes.size() + 1),
                                         std::uint32_t(goodBytes.size() * 100)}) {
            std::string bytes = original;
            PutLe32(bytes, central + 24, size);
            EXPECT_TRUE(VictimFails(bytes, victim, goodBytes)) << "declared " << size;
        }
        // Bytes changed at random, often near the start where the tables
        // are: a failure, unless the change did not matter.
        int failures = 0;
        for (int i = 0; i < 40; ++i) {
            std::string bytes = original;
            const std::size_t at = data.offset + (i % 2 ? rng() % std::min<std::size_t>(data.size, 300) : rng() % data.size);
            bytes[at] = static_cast<char>(bytes[at] ^ (1 + rng() % 255));
            failures += VictimFails(bytes, victim, goodBytes) ? 1 : 0;
        }
        EXPECT_GT(failures, 30);
    }
}

}  // namespace
