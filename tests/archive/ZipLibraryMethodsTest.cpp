// Zip items of the methods bzip2 (12), LZMA (14), WavPack (97) and PPMd
// (98): items made by 7zz and by old writers extract to what 7zz
// extracts, a WavPack item gives back the sound file it was made from,
// and damaged data of each method fails its item cleanly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ZipBuilder.h"
#include "ZipFixtures.h"

namespace {

using namespace ziptest;
using testsupport::ShellQuote;

// Text of words in varying lines, so that a model sees many contexts.
std::string WordText(std::size_t aSize, std::uint32_t aSeed) {
    static const char* const kWords[] = {"archive", "item", "the", "of", "stream", "decoder", "model", "context",
                                         "symbol", "frequency", "a", "and", "escape", "order", "memory", "unit",
                                         "restart", "to", "in", "zip", "folder", "name", "size", "is"};
    std::mt19937 rng(aSeed);
    std::string text;
    while (text.size() < aSize) {
        const int words = 3 + static_cast<int>(rng() % 12);
        for (int i = 0; i < words; ++i)
            text += std::string(kWords[rng() % std::size(kWords)]) + (i + 1 < words ? " " : ".\n");
        if (rng() % 7 == 0)
            text += std::to_string(rng()) + "\n";
    }
    text.resize(aSize);
    return text;
}

// Bytes shaped like a program's data: counters, small numbers, zeros.
std::string BinaryLike(std::size_t aSize) {
    std::string bytes;
    std::mt19937 rng(3);
    for (std::uint32_t i = 0; bytes.size() < aSize; ++i) {
        const std::uint32_t words[] = {i * 16, static_cast<std::uint32_t>(rng() % 256), 0,
                                         static_cast<std::uint32_t>(0x00400000u + (rng() % 64) * 4)};
        for (const std::uint32_t w : words)
            for (int b = 0; b < 4; ++b)
                bytes += static_cast<char>(w >> (8 * b));
    }
    bytes.resize(aSize);
    return bytes;
}

// The files each 7zz archive holds.
const std::string& SourceFolder() {
    static const std::string folder = [] {
        const std::string root = FixtureRoot() / "methods-src";
        MakeFile(root + "/large.txt", WordText(1200000, 1));
        MakeFile(root + "/small.txt", "hello, world\n");
        MakeFile(root + "/program.bin", BinaryLike(300000));
        MakeFile(root + "/noise.bin", Incompressible(200000, 9));
        return root;
    }();
    return folder;
}

std::string SevenZipArchive(const std::string& aName, const std::string& aOptions) {
    return Fixture(aName, [&](const std::string& aPath) {
        RunOrThrow("cd " + ShellQuote(SourceFolder()) + " && 7zz a -tzip -bd -bso0 " + aOptions + " " + ShellQuote(aPath) +
                   " large.txt small.txt program.bin noise.bin");
    });
}

std::string ExtractWith7zz(const std::string& aArchive, const std::string& aFolder, const std::string& aPassword = "") {
    RunOrThrow("7zz x -bd -bso0 -y " + (aPassword.empty() ? "" : "-p" + ShellQuote(aPassword) + " ") + "-o" +
               ShellQuote(aFolder) + " " + ShellQuote(aArchive));
    return aFolder;
}

// The contents of the files below aRoot, sorted: the same multiset means
// the same files whatever names the two tools decoded.
std::vector<std::string> Contents(const std::string& aRoot) {
    std::vector<std::string> contents;
    for (const auto& [name, entry] : ReadTree(aRoot))
        if (!entry.folder)
            contents.push_back(entry.bytes);
    std::sort(contents.begin(), contents.end());
    return contents;
}

struct TSevenZipCase {
    const char* name;
    const char* options;
};

// PPMd: orders 2 to 16; 1 MiB of model memory fills up on the large text,
// so that restarting (the default) and cutting off (-mx=9) both happen.
const TSevenZipCase kSevenZipCases[] = {
    {"bzip2", "-mm=BZip2"},
    {"lzma with end marker", "-mm=LZMA"},
    {"lzma without end marker", "-mm=LZMA -m0=LZMA:eos=off"},
    {"ppmd order 2", "-mm=PPMd -mo=2 -mmem=1m"},
    {"ppmd order 6 cut off", "-mm=PPMd -mo=6 -mmem=1m -mx=9"},
    {"ppmd order 16 restart", "-mm=PPMd -mo=16 -mmem=1m"},
    {"ppmd order 16 cut off", "-mm=PPMd -mo=16 -mmem=1m -mx=9"},
    {"ppmd order 8 with 16 MiB", "-mm=PPMd -mo=8 -mmem=16m"},
};

class SevenZipMethods : public ::testing::TestWithParam<TSevenZipCase> {};

TEST_P(SevenZipMethods, ExtractAsSevenZipDoes) {
    const std::string archive = SevenZipArchive(std::string(GetParam().name) + ".zip", GetParam().options);
    testsupport::TempDir dir;
    fs::create_directories(dir / "ours");
    EXPECT_EQ(Joined(ExtractAll(archive, dir / "ours").failed), "");
    ExpectSameFiles(dir / "ours", ExtractWith7zz(archive, dir / "theirs"));
}

INSTANTIATE_TEST_SUITE_P(Methods, SevenZipMethods, ::testing::ValuesIn(kSevenZipCases), ParamName<TSevenZipCase>);

// The old writers' archives hold the same three files (a text, a program
// and a picture): all extract, agree with each other and with 7zz.
TEST(LibraryMethods, OldWritersArchivesExtract) {
    std::vector<std::string> first;
    for (const char* file : {"Zip.ppmd.zip", "Zip.lzma.zip", "Zip.bzip2.zip", "Zip.bzip2.pkware.zip"}) {
        SCOPED_TRACE(file);
        const std::string password = std::string(file).find("pkware") != std::string::npos ? "test" : "";
        testsupport::TempDir dir;
        fs::create_directories(dir / "ours");
        archive::TAbUnZipper unzipper;
        unzipper.SetPassword(password);
        unzipper.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
        unzipper.SetFileName(LegacyFixture(file));
        unzipper.SetBaseDirectory(dir / "ours");
        unzipper.ExtractFiles("*.*");
        EXPECT_EQ(unzipper.FailureCount(), 0);
        const std::vector<std::string> ours = Contents(dir / "ours");
        EXPECT_EQ(ours.size(), 3u);
        EXPECT_TRUE(ours == Contents(ExtractWith7zz(LegacyFixture(file), dir / "theirs", password)));
        if (first.empty())
            first = ours;
        EXPECT_TRUE(ours == first);
    }
}

const std::string& SmallText() {
    static const std::string text = WordText(20000, 5);
    return text;
}

// SmallText as 7zz compresses it with order 16 into a model of 1 MiB,
// which it never fills.
const std::string& SmallPPMdArchive() {
    return Fixture("ppmd-small.zip", [](const std::string& aPath) {
        testsupport::TempDir dir;
        WriteBytes(dir / "small.txt", SmallText());
        RunOrThrow("cd " + ShellQuote(dir.str()) + " && 7zz a -tzip -bd -bso0 -mm=PPMd -mo=16 -mmem=1m " + ShellQuote(aPath) +
                   " small.txt");
    });
}

// The largest parameter word: order 16 and 256 MiB of model memory. A
// model that never fills its memory decodes the same whatever its size,
// so an order-16 item with its memory bits raised must still extract.
TEST(LibraryMethods, PPMdWithAllOrderAndMemoryBitsSet) {
    const std::string original = ReadBytes(SmallPPMdArchive());
    const TDataPlace data = DataOf(original, "small.txt");
    ASSERT_EQ(Le32(original, data.offset) & 0xFFFF, 0x000Fu);
    std::string bytes = original;
    PutLe16(bytes, data.offset, 0x0FFF);
    testsupport::TempDir dir;
    WriteBytes(dir / "x.zip", bytes);
    EXPECT_EQ(Joined(ExtractAll(dir / "x.zip", dir.str()).failed), "");
    EXPECT_TRUE(testsupport::ReadFile(dir / "small.txt") == SmallText());
}

// The model memory is taken once per item and given back after it: under
// an address-space limit that leaves room for one 256 MiB model, three
// such items in a row extract; under a lower one the item fails with its
// own message. (AddressSanitizer reserves more address space than any
// such limit allows.)
TEST(LibraryMethods, PPMdModelMemoryIsReleasedAndItsLackFailsTheItem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#else
    std::string bytes = ReadBytes(SmallPPMdArchive());
    PutLe16(bytes, DataOf(bytes, "small.txt").offset, 0x0FFF);
    testsupport::TempDir dir;
    WriteBytes(dir / "x.zip", bytes);
    const auto runLimited = [&](std::size_t aRoom, int aTimes) {
        const pid_t child = fork();
        if (child == 0) {
            std::size_t pages = 0;
            std::FILE* statm = std::fopen("/proc/self/statm", "r");
            if (!statm || std::fscanf(statm, "%zu", &pages) != 1)
                _exit(3);
            const rlimit limit{pages * 4096 + aRoom, pages * 4096 + aRoom};
            setrlimit(RLIMIT_AS, &limit);
            for (int i = 0; i < aTimes; ++i) {
                const TExtraction extraction = ExtractAll(dir / "x.zip", dir.str());
                if (!extraction.failed.empty())
                    _exit(extraction.failed[0] == "small.txt: Not enough memory for the PPMd model (256 MiB)" ? 1 : 2);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(runLimited(300u << 20, 3), 0);
    EXPECT_EQ(runLimited(100u << 20, 1), 1);
#endif
}

// --- WavPack ----------------------------------------------------------------

struct TSound {
    const char* name;
    unsigned channels;
    unsigned bits;
    bool trailingChunk;  // a LIST chunk after the samples
};

void PutLe(std::string& aOut, std::uint32_t aValue, unsigned aBytes) {
    for (unsigned i = 0; i < aBytes; ++i)
        aOut += static_cast<char>(aValue >> (8 * i));
}

// A sound file of 6,000 frames at 8 kHz: a tone with some noise.
std::string MakeWav(const TSound& aSound) {
    const unsigned bytes = aSound.bits / 8, frames = 6000;
    std::string samples;
    std::mt19937 rng(aSound.channels * 100 + aSound.bits);
    for (unsigned f = 0; f < frames; ++f)
        for (unsigned c = 0; c < aSound.channels; ++c) {
            const double level = std::sin(f * 0.05 * (c + 1)) * 0.6 + (static_cast<double>(rng() % 1000) / 1000 - 0.5) * 0.1;
            const auto value = static_cast<std::int32_t>(level * ((1u << (aSound.bits - 1)) - 1));
            PutLe(samples, static_cast<std::uint32_t>(bytes == 1 ? value + 128 : value), bytes);
        }
    std::string format;
    PutLe(format, 1, 2);
    PutLe(format, aSound.channels, 2);
    PutLe(format, 8000, 4);
    PutLe(format, 8000 * aSound.channels * bytes, 4);
    PutLe(format, aSound.channels * bytes, 2);
    PutLe(format, aSound.bits, 2);
    std::string chunks = "WAVEfmt ";
    PutLe(chunks, static_cast<std::uint32_t>(format.size()), 4);
    chunks += format + "data";
    PutLe(chunks, static_cast<std::uint32_t>(samples.size()), 4);
    chunks += samples;
    if (aSound.trailingChunk) {
        const std::string info = "INFOICMT\x0A\0\0\0a comment.";
        chunks += "LIST";
        PutLe(chunks, static_cast<std::uint32_t>(info.size()), 4);
        chunks += info;
    }
    std::string wav = "RIFF";
    PutLe(wav, static_cast<std::uint32_t>(chunks.size()), 4);
    return wav + chunks;
}

const TSound kSounds[] = {
    {"stereo 16 bit with a trailing chunk", 2, 16, true},
    {"mono 8 bit", 1, 8, false},
    {"mono 24 bit", 1, 24, false},
    {"stereo 32 bit", 2, 32, false},
};

// The zip of one WavPack item made from the sound by the wavpack tool; the
// sound file's bytes in aWav.
std::string WavPackZip(const TSound& aSound, std::string& aWav) {
    aWav = MakeWav(aSound);
    return Fixture(std::string(aSound.name) + ".zip", [&](const std::string& aPath) {
        testsupport::TempDir dir;
        WriteBytes(dir / "sound.wav", aWav);
        RunOrThrow("wavpack -q -y " + ShellQuote(dir / "sound.wav") + " -o " + ShellQuote(dir / "sound.wv"));
        TBuildItem item = Stored("sound.wav", ReadBytes(dir / "sound.wv"));
        item.method = 97;
        item.uncompressedSize = static_cast<std::int64_t>(aWav.size());
        item.crc = codecs::Crc32(aWav.data(), aWav.size());
        WriteBytes(aPath, BuildZip({item}));
    });
}

class WavPackItems : public ::testing::TestWithParam<TSound> {};

TEST_P(WavPackItems, GiveBackTheSoundFileAsWvunpackDoes) {
    std::string wav;
    const std::string archive = WavPackZip(GetParam(), wav);
    testsupport::TempDir dir;
    EXPECT_EQ(Joined(ExtractAll(archive, dir.str()).failed), "");
    EXPECT_TRUE(testsupport::ReadFile(dir / "sound.wav") == wav);
    const std::string bytes = ReadBytes(archive);
    const TDataPlace data = DataOf(bytes, "sound.wav");
    WriteBytes(dir / "sound.wv", bytes.substr(data.offset, data.size));
    RunOrThrow("wvunpack -q -y " + ShellQuote(dir / "sound.wv") + " -o " + ShellQuote(dir / "theirs.wav"));
    EXPECT_TRUE(testsupport::ReadFile(dir / "theirs.wav") == wav);
}

INSTANTIATE_TEST_SUITE_P(Sounds, WavPackItems, ::testing::ValuesIn(kSounds), ParamName<TSound>);

// --- kt-unzip ---------------------------------------------------------------

TEST(LibraryMethods, KtUnzipListsAndTestsThemByName) {
    std::string wav;
    const struct {
        std::string archive;
        const char* method;
    } cases[] = {
        {SevenZipArchive("bzip2.zip", "-mm=BZip2"), "BZip2"},
        {SevenZipArchive("lzma with end marker.zip", "-mm=LZMA"), "LZMA"},
        {SevenZipArchive("ppmd order 2.zip", "-mm=PPMd -mo=2 -mmem=1m"), "PPMd"},
        {WavPackZip(kSounds[0], wav), "WavPack"},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"-l", "-t"}) {
            const testsupport::CommandResult result =
                testsupport::RunCommand(ShellQuote(KT_UNZIP_BINARY) + " " + mode + " " + ShellQuote(c.archive));
            EXPECT_EQ(result.exitCode, 0) << result.output;
            EXPECT_NE(result.output.find(std::string(" ") + c.method + " "), std::string::npos) << result.output;
        }
    }
}

// --- Damaged data -------------------------------------------------------------

struct TVictim {
    const char* name;
    std::string archive;
    const char* item;
};

std::vector<TVictim> Victims() {
    std::string wav;
    return {
        {"bzip2", SevenZipArchive("bzip2.zip", "-mm=BZip2"), "program.bin"},
        {"lzma", SevenZipArchive("lzma with end marker.zip", "-mm=LZMA"), "program.bin"},
        {"ppmd", SevenZipArchive("ppmd order 6 cut off.zip", "-mm=PPMd -mo=6 -mmem=1m -mx=9"), "program.bin"},
        {"wavpack", WavPackZip(kSounds[0], wav), "sound.wav"},
    };
}

TEST(LibraryMethods, DamagedDataFailsItsItemCleanly) {
    std::mt19937 rng(21);
    for (const TVictim& victim : Victims()) {
        SCOPED_TRACE(victim.name);
        const std::string original = ReadBytes(victim.archive);
        testsupport::TempDir good;
        ExtractAll(victim.archive, good.str(), victim.item);
        const std::string goodBytes = testsupport::ReadFile(good / victim.item);
        const TDataPlace data = DataOf(original, victim.item);
        const std::size_t central = CentralHeaderOf(original, victim.item);

        // The data cut short: always a failure.
        for (const std::size_t kept : {std::size_t(0), std::size_t(3), std::size_t(9), data.size / 2, data.size - 1}) {
            std::string bytes = original;
            PutLe32(bytes, central + 20, static_cast<std::uint32_t>(kept));
            EXPECT_TRUE(DamagedItemFails(bytes, victim.item, goodBytes)) << "cut to " << kept;
        }
        // Declared one byte shorter or longer than it decodes to.
        for (const std::size_t size : {goodBytes.size() - 1, goodBytes.size() + 1}) {
            std::string bytes = original;
            PutLe32(bytes, central + 24, static_cast<std::uint32_t>(size));
            EXPECT_TRUE(DamagedItemFails(bytes, victim.item, goodBytes)) << "declared " << size;
        }
        // Bytes changed at random, half of them near the start.
        int failures = 0;
        for (int i = 0; i < 16; ++i) {
            std::string bytes = original;
            const std::size_t at = data.offset + (i % 2 ? rng() % std::min<std::size_t>(data.size, 200) : rng() % data.size);
            bytes[at] = static_cast<char>(bytes[at] ^ (1 + rng() % 255));
            failures += DamagedItemFails(bytes, victim.item, goodBytes) ? 1 : 0;
        }
        EXPECT_GT(failures, 12);
    }
}

// Headers the decoders refuse and data that ends wrongly, each with the
// message its item fails with.
TEST(LibraryMethods, RefusedHeadersAndEndsFailWithTheirMessages) {
    const std::string bzip2Item = Fixture("bzip2-item.zip", [](const std::string& aPath) {
        const std::string text = WordText(5000, 4);
        testsupport::TempDir dir;
        WriteBytes(dir / "t", text);
        RunOrThrow("bzip2 -k " + ShellQuote(dir / "t"));
        const std::string stream = ReadBytes(dir / "t.bz2");
        // Garbage after the stream, and the same stream again: a second
        // stream is no part of a zip item.
        TBuildItem trailing = Stored("trailing.txt", stream + "garbage");
        TBuildItem twice = Stored("twice.txt", stream + stream);
        for (TBuildItem* item : {&trailing, &twice}) {
            item->method = 12;
            item->uncompressedSize = static_cast<std::int64_t>(text.size());
            item->crc = codecs::Crc32(text.data(), text.size());
        }
        WriteBytes(aPath, BuildZip({trailing, twice}));
    });
    const std::string lzma = SevenZipArchive("lzma with end marker.zip", "-mm=LZMA");
    const std::string ppmd = SevenZipArchive("ppmd order 2.zip", "-mm=PPMd -mo=2 -mmem=1m");

    const struct {
        const char* name;
        std::string archive;
        const char* item;
        std::size_t offset;  // from the item's data; ~0: the compressed size is halved
        std::string bytes;   // written there
        const char* message;
    } cases[] = {
        {"lzma properties byte 225", lzma, "program.bin", 4, "\xE1", "LZMA \"Unsupported\" Error."},
        {"lzma lc + lp above 4", lzma, "program.bin", 4, "\x08", "LZMA \"Unsupported\" Error."},
        {"lzma dictionary of 512 MiB", lzma, "program.bin", 5, std::string("\0\0\0\x20", 4), "LZMA \"Unsupported\" Error."},
        {"lzma 4 property bytes", lzma, "program.bin", 2, std::string("\x04\0", 2), "LZMA \"Unsupported\" Error."},
        {"ppmd order 1", ppmd, "program.bin", 0, std::string("\x00", 1), "Unsupported PPMd parameters: order 1, restoration method 0"},
        {"ppmd restoration method 3", ppmd, "program.bin", 1, "\x30", "Unsupported PPMd parameters: order 2, restoration method 3"},
        {"ppmd data cut short", ppmd, "large.txt", ~std::size_t(0), "", "Error reading archive"},
        {"bzip2 data after the stream", bzip2Item, "trailing.txt", 0, "", "error -4"},
        {"bzip2 stream twice", bzip2Item, "twice.txt", 0, "", "error -4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = ReadBytes(c.archive);
        const TDataPlace data = DataOf(bytes, c.item);
        if (c.offset == ~std::size_t(0))
            PutLe32(bytes, CentralHeaderOf(bytes, c.item) + 20, static_cast<std::uint32_t>(data.size / 2));
        else
            bytes.replace(data.offset + c.offset, c.bytes.size(), c.bytes);
        testsupport::TempDir dir;
        WriteBytes(dir / "x.zip", bytes);
        EXPECT_EQ(Joined(ExtractAll(dir / "x.zip", dir.str(), c.item).failed), std::string(c.item) + ": " + c.message + "\n");
    }
}

}  // namespace
