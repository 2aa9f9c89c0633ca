// A bounded differential fuzz against zlib: valid streams of every block
// kind, damaged by a fixed-seed random mutator. Wherever zlib decodes a
// complete stream, the inflater must give the same bytes and stop at the
// same input byte; wherever zlib refuses, the inflater must fail too, after
// writing what zlib wrote. Run under the sanitizers, this also shows that
// no input makes the decoder read or write out of bounds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DeflateWriter.h"
#include "InflateTestSupport.h"

namespace {

using inflatetest::MixedData;
using inflatetest::RunInflate;
using inflatetest::ZlibDeflate;

constexpr int kMutationsPerSeed = 450;

std::vector<std::string> SeedStreams() {
    std::vector<std::string> seeds;
    const std::string text = MixedData(6000, 21);
    const std::string small = MixedData(300, 22);
    seeds.push_back(ZlibDeflate(text, 1));
    seeds.push_back(ZlibDeflate(text, 9));
    seeds.push_back(ZlibDeflate(text, 6, Z_FIXED));
    seeds.push_back(ZlibDeflate(text, 6, Z_HUFFMAN_ONLY));
    seeds.push_back(ZlibDeflate(text, 6, Z_RLE));
    seeds.push_back(ZlibDeflate(small, 0));
    seeds.push_back(ZlibDeflate(small, 9));
    seeds.push_back(ZlibDeflate(text + text, 6, Z_DEFAULT_STRATEGY, 1));  // several blocks
    seeds.push_back(ZlibDeflate(std::string(5000, 'q'), 9));              // long overlapping matches
    return seeds;
}

// One to four random damages of one kind: flipped bits, overwritten bytes,
// a cut, a removed or a doubled range.
std::string Mutate(std::string aStream, std::mt19937& aRng) {
    const auto pick = [&](std::size_t aBound) { return aBound == 0 ? 0 : aRng() % aBound; };
    const int damages = 1 + int(aRng() % 4);
    for (int i = 0; i < damages && !aStream.empty(); ++i) {
        // Damage near the start more often: that is where the headers are.
        const std::size_t at = aRng() % 2 ? pick(std::min<std::size_t>(aStream.size(), 64)) : pick(aStream.size());
        switch (aRng() % 5) {
        case 0: aStream[at] = static_cast<char>(aStream[at] ^ (1 << (aRng() % 8))); break;
        case 1: aStream[at] = static_cast<char>(aRng()); break;
        case 2: aStream.resize(at); break;
        case 3: aStream.erase(at, 1 + pick(16)); break;
        default: aStream.insert(at, aStream.substr(at, 1 + pick(16))); break;
        }
    }
    return aStream;
}

TEST(InflateFuzzTest, AgreesWithZlibOnDamagedStreams) {
    std::mt19937 rng(20240601);
    int accepted = 0;
    int rejected = 0;
    for (const std::string& seed : SeedStreams()) {
        for (int n = 0; n < kMutationsPerSeed; ++n) {
            const std::string stream = Mutate(seed, rng);
            const auto zlib = inflatetest::ZlibInflate(stream);
            const auto ours = RunInflate(stream);
            if (zlib.complete) {
                ++accepted;
                ASSERT_EQ(ours.error, "") << testing::PrintToString(stream);
                ASSERT_TRUE(ours.output == zlib.output) << testing::PrintToString(stream);
                ASSERT_EQ(ours.compressedSize, static_cast<std::int64_t>(zlib.consumed));
            } else {
                ++rejected;
                ASSERT_NE(ours.error, "") << testing::PrintToString(stream);
                ASSERT_TRUE(ours.output == zlib.output)
                    << ours.output.size() << " vs " << zlib.output.size() << ": " << testing::PrintToString(stream);
            }
            // Deflate64 reads the same bits differently; it only has to survive them.
            RunInflate(stream, inflatetest::HelperWithOptions(0x1F));
        }
    }
    // Both outcomes must be well represented for the comparison to mean much.
    EXPECT_GT(accepted, 200);
    EXPECT_GT(rejected, 200);
}

// Deflate64 streams with far distances and long lengths, damaged: no peer
// to compare with, so they only have to decode or fail cleanly.
TEST(InflateFuzzTest, SurvivesDamagedDeflate64Streams) {
    inflatetest::DeflateWriter w;
    w.StoredBlock(false, MixedData(65535, 23));
    std::vector<std::uint8_t> literalLengths(286, 8);
    std::fill(literalLengths.begin() + 226, literalLengths.end(), 9);
    w.DynamicBlock(false, literalLengths, std::vector<std::uint8_t>(32, 5));
    for (unsigned i = 0; i < 20; ++i) {
        w.Literal(static_cast<std::uint8_t>(i));
        w.Match(285, i * 3000, 16, 30 + i % 2, i * 5, 14);
    }
    w.EndOfBlock();
    w.FixedBlock(true);
    w.Match(285, 0xFFFF, 16, 31, 0x3FFF, 14);
    w.EndOfBlock();
    const std::string seed = w.Bytes();
    ASSERT_EQ(RunInflate(seed, inflatetest::HelperWithOptions(0x1F)).error, "");

    std::mt19937 rng(7);
    for (int n = 0; n < 300; ++n) {
        const auto run = RunInflate(Mutate(seed, rng), inflatetest::HelperWithOptions(0x1F));
        EXPECT_TRUE(run.error.empty() || run.error.rfind("Archive inflate error", 0) == 0) << run.error;
    }
}

}  // namespace
