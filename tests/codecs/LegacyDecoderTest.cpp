// The legacy zip decoders (Shrink, Reduce, Implode) on streams written bit
// by bit: the corners that the real archives of the archive tests may not
// reach (partial clears that reuse codes, every Reduce factor, references
// before the first byte), damaged and hostile streams, and the declared
// size as a hard limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeflateWriter.h"
#include "codecs/AbUnzipHelper.h"
#include "codecs/AbUnzipHelperError.h"
#include "platform/MemoryStream.h"

namespace {

// Its Bits() writes least-significant bit first, as the legacy formats do.
using BitWriter = inflatetest::DeflateWriter;

struct TRun {
    std::string output;
    std::string error;  // empty on success
};

struct TParams {
    std::uint8_t method;
    bool dictionary8K = false;
    bool literalTree = false;
};

TRun Decode(const TParams& aParams, const std::string& aData, std::int64_t aSize) {
    platform::TMemoryStream source(aData);
    platform::TMemoryStream dest;
    codecs::TAbUnzipHelper helper(source, dest);
    helper.SetCompressionMethod(aParams.method);
    helper.SetUnCompressedSize(aSize);
    helper.SetDictionarySize(aParams.dictionary8K ? codecs::ds8K : codecs::ds4K);
    helper.SetShannonFanoTreeCount(aParams.literalTree ? 3 : 2);
    TRun run;
    try {
        helper.Execute();
    } catch (const codecs::EAbUnzipHelperError& e) {
        run.error = e.what();
    }
    run.output = std::string(dest.Bytes());
    return run;
}

// What a back-reference of aLength bytes at aDistance appends to aOut;
// bytes before the start are zeros.
void Match(std::string& aOut, std::size_t aDistance, std::size_t aLength) {
    for (std::size_t i = 0; i < aLength; ++i) {
        const std::size_t size = aOut.size();
        aOut += size >= aDistance ? aOut[size - aDistance] : '\0';
    }
}

// --- Shrink -------------------------------------------------------------------

struct TShrinkWriter {
    BitWriter bits;
    unsigned width = 9;
    void Code(unsigned aCode) { bits.Bits(aCode, width); }
    void Control(unsigned aControl) {
        Code(256);
        Code(aControl);
        if (aControl == 1)
            ++width;
    }
};

TEST(Unshrink, WiderCodesAndAPartialClearThatReusesCodesFrom257) {
    TShrinkWriter w;
    w.Code('A');
    w.Code('B');   // 257 = AB
    w.Code(257);   // AB; 258 = BA
    w.Control(1);  // codes are 10 bits wide from here
    w.Code('C');   // 259 = ABC (so 257 is a prefix)
    w.Control(2);  // frees 258 and 259; 257 stays
    w.Code('A');   // 258 = CA
    w.Code(258);   // CA (not BA any more); 259 = AC
    w.Code(257);   // AB, still defined; 260 = CAA
    w.Code(261);   // not defined yet: AB + A; 261 = ABA
    const std::string expected = "A" "B" "AB" "C" "A" "CA" "AB" "ABA";
    const TRun run = Decode({1}, w.bits.Bytes(), expected.size());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.output, expected);
}

TEST(Unshrink, APartialClearFreesTheCodesThatAreLeavesAtThatMoment) {
    // 257 = AB is the prefix of 259 = ABC; the first clear frees 258 and
    // 259 only, which leaves 257 without children, so a second clear
    // frees it too. The next code then lands on 258 or on 257.
    const struct {
        int clears;
        const char* expected;
    } cases[] = {{1, "A" "B" "AB" "C" "X" "AB"}, {2, "A" "B" "AB" "C" "X" "CX"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clears);
        TShrinkWriter w;
        w.Code('A');
        w.Code('B');  // 257 = AB
        w.Code(257);  // 258 = BA
        w.Code('C');  // 259 = ABC
        for (int i = 0; i < c.clears; ++i)
            w.Control(2);
        w.Code('X');  // CX at the lowest free code
        w.Code(257);
        const std::string expected = c.expected;
        const TRun run = Decode({1}, w.bits.Bytes(), expected.size());
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output, expected);
    }
}

// --- Reduce -------------------------------------------------------------------

// A Reduce stream with empty follower sets: every byte is 8 plain bits.
BitWriter PlainReduceStream() {
    BitWriter w;
    for (int i = 0; i < 256; ++i)
        w.Bits(0, 6);
    return w;
}

// The bytes of a match of aLength at aDistance for a factor.
void ReduceMatch(BitWriter& aW, unsigned aFactor, unsigned aLength, unsigned aDistance) {
    const unsigned mask = 0xFFu >> aFactor;
    const unsigned length = aLength - 3;
    aW.Bits(144, 8);
    aW.Bits(((aDistance - 1) >> 8) << (8 - aFactor) | std::min(length, mask), 8);
    if (length >= mask)
        aW.Bits(length - mask, 8);
    aW.Bits((aDistance - 1) & 0xFF, 8);
}

TEST(Unreduce, MatchesOfEveryFactor) {
    for (unsigned factor = 1; factor <= 4; ++factor) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        BitWriter w = PlainReduceStream();
        std::string expected;
        const auto literal = [&](unsigned char aByte) {
            w.Bits(aByte, 8);
            if (aByte == 144)
                w.Bits(0, 8);  // 144 0: the byte 144 itself
            expected += static_cast<char>(aByte);
        };
        const auto match = [&](unsigned aLength, unsigned aDistance) {
            ReduceMatch(w, factor, aLength, aDistance);
            Match(expected, aDistance, aLength);
        };
        for (const char c : std::string("abc\x90"))
            literal(static_cast<unsigned char>(c));
        match(4, 3);
        match(4, 10);   // partly before the first byte: zeros there
        match(200, 4);  // needs the extra length byte
        // The farthest distances, which use all of V's high bits.
        const unsigned farthest = 256u << factor;
        for (std::uint32_t i = 0; expected.size() < farthest + 100; ++i)
            literal(static_cast<unsigned char>((i * 2654435761u) >> 24));
        match(5, farthest);
        match(6, farthest - 255);
        const TRun run = Decode({static_cast<std::uint8_t>(factor + 1)}, w.Bytes(), expected.size());
        EXPECT_EQ(run.error, "");
        EXPECT_TRUE(run.output == expected);
    }
}

TEST(Unreduce, FollowerSetsGiveTheNextByteByIndex) {
    BitWriter w;
    for (int byte = 255; byte >= 0; --byte) {
        if (byte == 'a') {  // a's followers: b, c, d (2-bit indexes)
            w.Bits(3, 6);
            for (const char c : std::string("bcd"))
                w.Bits(static_cast<unsigned char>(c), 8);
        } else {
            w.Bits(0, 6);
        }
    }
    w.Bits('a', 8);  // the start byte (0) has no followers: 8 plain bits
    w.Bits(0, 1);    // a follower: index 2
    w.Bits(2, 2);
    w.Bits('a', 8);  // d has no followers
    w.Bits(1, 1);    // a, then a byte that is not a follower
    w.Bits('z', 8);
    const TRun run = Decode({2}, w.Bytes(), 4);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.output, "adaz");
}

// --- Implode ------------------------------------------------------------------

// A tree in which all aSymbols symbols have codes of aLength bits.
void UniformTree(BitWriter& aW, unsigned aSymbols, unsigned aLength) {
    aW.Bits(aSymbols / 16 - 1, 8);
    for (unsigned i = 0; i < aSymbols / 16; ++i)
        aW.Bits(15u << 4 | (aLength - 1), 8);
}

// The code of aSymbol in a uniform tree: the longest codes go to the
// highest symbols first, counting up from zero; read top bit first.
void UniformCode(BitWriter& aW, unsigned aSymbols, unsigned aLength, unsigned aSymbol) {
    const unsigned code = aSymbols - 1 - aSymbol;
    for (unsigned bit = aLength; bit-- > 0;)
        aW.Bits(code >> bit & 1, 1);
}

struct TImplodeWriter {
    BitWriter w;
    TParams params;
    TImplodeWriter(bool aDictionary8K, bool aLiteralTree) : params{6, aDictionary8K, aLiteralTree} {
        if (aLiteralTree)
            UniformTree(w, 256, 8);
        UniformTree(w, 64, 6);
        UniformTree(w, 64, 6);
    }
    void Literal(unsigned char aByte) {
        w.Bits(1, 1);
        if (params.literalTree)
            UniformCode(w, 256, 8, aByte);
        else
            w.Bits(aByte, 8);
    }
    // Returns the length the match has.
    std::size_t Match(std::size_t aDistance, unsigned aLengthSymbol, unsigned aExtra = 0) {
        const unsigned lowBits = params.dictionary8K ? 7 : 6;
        w.Bits(0, 1);
        w.Bits(static_cast<unsigned>(aDistance - 1) & ((1u << lowBits) - 1), lowBits);
        UniformCode(w, 64, 6, static_cast<unsigned>(aDistance - 1) >> lowBits);
        UniformCode(w, 64, 6, aLengthSymbol);
        if (aLengthSymbol == 63)
            w.Bits(aExtra, 8);
        return aLengthSymbol + aExtra + (params.literalTree ? 3 : 2);
    }
};

TEST(Explode, LiteralsAndMatchesOfEachKind) {
    for (const bool dictionary8K : {false, true}) {
        for (const bool literalTree : {false, true}) {
            SCOPED_TRACE(std::string(dictionary8K ? "8K" : "4K") + (literalTree ? ", 3 trees" : ", 2 trees"));
            TImplodeWriter implode(dictionary8K, literalTree);
            std::string expected;
            const auto literal = [&](unsigned char aByte) {
                implode.Literal(aByte);
                expected += static_cast<char>(aByte);
            };
            const auto match = [&](std::size_t aDistance, unsigned aLengthSymbol, unsigned aExtra = 0) {
                Match(expected, aDistance, implode.Match(aDistance, aLengthSymbol, aExtra));
            };
            for (const char c : std::string("ab\xFF"))
                literal(static_cast<unsigned char>(c));
            match(2, 0);        // the shortest match
            match(3, 63, 200);  // with the extra length byte
            match(100, 5);      // before the first byte: zeros
            // The farthest distances, which use all the distance bits.
            const std::size_t farthest = dictionary8K ? 8192 : 4096;
            for (std::uint32_t i = 0; expected.size() < farthest + 100; ++i)
                literal(static_cast<unsigned char>((i * 2654435761u) >> 24));
            match(farthest, 5);
            match(farthest - 129, 7);
            const TRun run = Decode(implode.params, implode.w.Bytes(), expected.size());
            EXPECT_EQ(run.error, "");
            EXPECT_TRUE(run.output == expected);
        }
    }
}

// --- Damaged and hostile streams ------------------------------------------------

struct TDamagedCase {
    const char* name;
    TParams params;
    std::string (*stream)();
    const char* error;  // a part of the message
};

void PrintTo(const TDamagedCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

const TDamagedCase kDamagedCases[] = {
    {"Shrink codes wider than 13 bits", {1}, [] {
         TShrinkWriter w;
         for (int i = 0; i < 5; ++i)
             w.Control(1);
         w.Code('x');
         return w.bits.Bytes();
     }, "Shrink codes wider than 13 bits"},
    {"Shrink stream starting with an undefined code", {1}, [] {
         TShrinkWriter w;
         w.Code(300);
         return w.bits.Bytes();
     }, "starts with an undefined code"},
    {"Shrink code chain through a freed and reused code", {1}, [] {
         TShrinkWriter w;
         w.Code('A');
         w.Code('B');   // 257 = AB
         w.Code(257);   // 258 = BA
         w.Control(2);  // frees both, the previous code 257 included
         w.Code('C');   // 257 = 257 + C: its own prefix
         w.Code(257);
         return w.bits.Bytes();
     }, "code chain that loops"},
    {"Reduce follower set of 33 bytes", {2}, [] {
         BitWriter w;
         w.Bits(33, 6);
         for (int i = 0; i < 33; ++i)
             w.Bits(i, 8);
         return w.Bytes();
     }, "follower set of 33 bytes"},
    {"Reduce follower index beyond its set", {2}, [] {
         BitWriter w;
         w.Bits(3, 6);  // byte 255: three followers
         w.Bits(0x11, 8);
         w.Bits(0x22, 8);
         w.Bits(0x33, 8);
         for (int i = 0; i < 255; ++i)
             w.Bits(0, 6);
         w.Bits(255, 8);  // then index 3 among 255's followers
         w.Bits(0, 1);
         w.Bits(3, 2);
         return w.Bytes();
     }, "follower index beyond its set"},
    {"Implode tree describing more codes than it holds", {6}, [] {
         BitWriter w;
         w.Bits(4, 8);  // five runs of 16 codes
         for (int i = 0; i < 5; ++i)
             w.Bits(0xF5, 8);
         return w.Bytes();
     }, "describes more than 64 codes"},
    {"Implode tree describing fewer codes than it holds", {6}, [] {
         BitWriter w;
         w.Bits(0, 8);
         w.Bits(0xF5, 8);
         return w.Bytes();
     }, "describes fewer than 64 codes"},
    {"Implode tree with more codes than a prefix code allows", {6}, [] {
         BitWriter w;
         UniformTree(w, 64, 5);
         return w.Bytes();
     }, "do not form a prefix code"},
    {"Implode bit sequence that is no code", {6}, [] {
         BitWriter w;
         UniformTree(w, 64, 7);  // half the 7-bit sequences are unused
         UniformTree(w, 64, 6);
         w.Bits(0, 1);
         w.Bits(0, 6);
         UniformCode(w, 64, 6, 0);
         w.Bits(0x7F, 7);
         return w.Bytes();
     }, "no Implode code"},
    {"Implode stream that ends early", {6}, [] {
         BitWriter w;
         UniformTree(w, 64, 6);
         UniformTree(w, 64, 6);
         w.Bits(1, 1);
         w.Bits('a', 8);
         return w.Bytes();
     }, "ends before the item is complete"},
};

class LegacyDamagedTest : public ::testing::TestWithParam<TDamagedCase> {};

TEST_P(LegacyDamagedTest, FailsCleanly) {
    const TRun run = Decode(GetParam().params, GetParam().stream(), 1000);
    EXPECT_NE(run.error.find(GetParam().error), std::string::npos) << run.error;
    EXPECT_LT(run.output.size(), 1000u);
}

std::string CaseName(const ::testing::TestParamInfo<TDamagedCase>& aInfo) {
    std::string name;
    for (const char c : std::string(aInfo.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LegacyDamagedTest, ::testing::ValuesIn(kDamagedCases), CaseName);

// --- The declared size --------------------------------------------------------

TEST(LegacyDecoders, NeverWriteMoreThanTheDeclaredSize) {
    // Streams that hold more than they declare, as a decompression bomb
    // does: each decoder stops at the declared size.
    TShrinkWriter shrink;
    for (int i = 0; i < 100; ++i)
        shrink.Code('s');
    BitWriter reduce = PlainReduceStream();
    reduce.Bits('r', 8);
    ReduceMatch(reduce, 1, 300, 1);
    TImplodeWriter implode(false, false);
    implode.Literal('i');
    implode.Match(1, 63, 255);
    const std::pair<TParams, std::string> streams[] = {
        {{1}, shrink.bits.Bytes()}, {{2}, reduce.Bytes()}, {implode.params, implode.w.Bytes()}};
    for (const auto& [params, data] : streams) {
        const TRun run = Decode(params, data, 10);
        EXPECT_EQ(run.error, "") << int(params.method);
        EXPECT_EQ(run.output, std::string(10, static_cast<char>(run.output[0]))) << int(params.method);
    }
}

}  // namespace
