// The bzip2 decompression stream: what it delivers, and that it never
// reports a damaged, cut or overlong stream as a clean end.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "codecs/AbBzip2.h"
#include "platform/MemoryStream.h"

namespace {

using codecs::EBZDecompressionError;
using codecs::TBZDecompressionStream;

std::string Compress(const std::string& aText) {
    std::string out(aText.size() + aText.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(aText.data()), static_cast<unsigned>(aText.size()), 1, 0,
                                 0) != BZ_OK)
        throw std::runtime_error("compression failed");
    out.resize(size);
    return out;
}

std::string Text(std::size_t aSize) {
    std::mt19937 rng(2);
    std::string text;
    while (text.size() < aSize)
        text += "word" + std::to_string(rng() % 5000) + (rng() % 9 ? " " : "\n");
    text.resize(aSize);
    return text;
}

// Everything the stream delivers, read in pieces of aPiece bytes; the
// failure's text when it raises.
std::string ReadAll(TBZDecompressionStream& aStream, std::size_t aPiece = 7000) {
    std::string out, piece(aPiece, '\0');
    try {
        while (const std::size_t got = aStream.Read(piece.data(), piece.size()))
            out.append(piece, 0, got);
    } catch (const EBZDecompressionError& e) {
        return e.what();
    }
    return out;
}

std::string Decompress(const std::string& aData, bool aConcatenated = false, bool aTrailerIgnored = false) {
    platform::TMemoryStream source(aData);
    TBZDecompressionStream stream(source, aConcatenated, aTrailerIgnored);
    return ReadAll(stream);
}

// 300 KB: more than one 100 KB block, so output waits inside libbz2 when
// the input is used up.
const std::string& Original() {
    static const std::string text = Text(300000);
    return text;
}

TEST(Bzip2Stream, DeliversTheDataAndThenEndsCleanly) {
    const std::string data = Compress(Original());
    for (const std::size_t piece : {std::size_t(1), std::size_t(4096), std::size_t(1 << 20)}) {
        platform::TMemoryStream source(data);
        TBZDecompressionStream stream(source);
        if (piece == 1) {
            // One byte at a time for the first 200,000 only: slow otherwise.
            std::string head(200000, '\0');
            for (char& c : head)
                ASSERT_EQ(stream.Read(&c, 1), 1u);
            EXPECT_TRUE(head == Original().substr(0, head.size()));
            EXPECT_EQ(stream.Position(), 200000);
            continue;
        }
        EXPECT_TRUE(ReadAll(stream, piece) == Original()) << piece;
        char more;
        EXPECT_EQ(stream.Read(&more, 1), 0u);
    }
}

TEST(Bzip2Stream, ConcatenatedStreamsOnlyWhenAsked) {
    const std::string first = Compress("first\n"), second = Compress(Original());
    EXPECT_TRUE(Decompress(first + second, true) == "first\n" + Original());
    EXPECT_EQ(Decompress(first + second), "error -4");
    EXPECT_EQ(Decompress(first + "junk"), "error -4");
    // Junk after a stream is no next stream either.
    EXPECT_EQ(Decompress(first + "junk", true), "error -5");
}

// Bytes after the last stream that do not start another end the data when
// a trailer is ignored, also when the source is read in pieces that cut
// the next stream's head: the first stream ends a few bytes before the end
// of the first piece that the stream reads (65,536 bytes).
TEST(Bzip2Stream, AnIgnoredTrailerEndsTheDataWhereverThePiecesEnd) {
    std::mt19937 rng(3);
    std::string noise(70000, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    // Random bytes grow by about one byte in bzip2: step up to the window.
    std::size_t length = 64000;
    std::string first = Compress(noise.substr(0, length));
    while (first.size() < 65536 - 9) {
        length += std::max<std::size_t>(1, (65536 - 5 - first.size()) / 2);
        first = Compress(noise.substr(0, length));
    }
    ASSERT_LT(first.size(), 65536u);
    noise.resize(length);
    const std::string second = Compress(Original());
    EXPECT_TRUE(Decompress(first + second, true, true) == noise + Original());
    const std::string trailers[] = {"junk", "junk after the end of the data", "BZh9", std::string(20, '\0')};
    for (const std::string& trailer : trailers) {
        EXPECT_TRUE(Decompress(first + trailer, true, true) == noise) << trailer;
        EXPECT_TRUE(Decompress(first + second + trailer, true, true) == noise + Original()) << trailer;
    }
    // A damaged stream after the first is still damage.
    std::string damaged = second;
    damaged[damaged.size() / 2] ^= 0x55;
    EXPECT_EQ(Decompress(first + damaged, true, true).substr(0, 6), "error ");
    EXPECT_EQ(Decompress(first + second.substr(0, 100), true, true), "error -7");
}

TEST(Bzip2Stream, CutOrDamagedDataIsNeverACleanEnd) {
    const std::string data = Compress(Original());
    for (const std::size_t kept : {std::size_t(0), std::size_t(4), std::size_t(100), data.size() / 2, data.size() - 5,
                                   data.size() - 1}) {
        EXPECT_EQ(Decompress(data.substr(0, kept)), "error -7") << kept;
    }
    std::mt19937 rng(5);
    for (int i = 0; i < 20; ++i) {
        std::string bytes = data;
        bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
        const std::string result = Decompress(bytes);
        EXPECT_TRUE(result.substr(0, 6) == "error " || result == Original()) << i;
    }
}

TEST(Bzip2Stream, ASourceMovedBetweenReadsIsMovedBack) {
    const std::string data = "prefix" + Compress(Original());
    platform::TMemoryStream source(data);
    source.SetPosition(6);
    TBZDecompressionStream stream(source);
    std::string head(1000, '\0');
    stream.ReadBuffer(head.data(), head.size());
    source.SetPosition(0);
    EXPECT_TRUE(head + ReadAll(stream) == Original());
}

}  // namespace
