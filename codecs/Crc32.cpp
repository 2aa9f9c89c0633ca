// Two ways to the same CRC:
//
// Slicing-by-8: eight tables let the loop fold eight input bytes into the
// register with eight independent lookups per step instead of a chain of
// eight dependent ones, which is what limits the byte-wise algorithm.
// Table k holds the CRC of a byte followed by k zero bytes.
//
// Folding with carry-less multiplication, on x86-64 processors that have it
// (checked at run time): four 128-bit accumulators move over the data 64
// bytes at a time. Moving a 128-bit piece C forward by D bits means
// replacing it with a value congruent to C * x^D modulo the polynomial, and
// XOR-ing that into the data there; two 64x64-bit carry-less products
// give it. The CRC of the data is unchanged by every such step, so what is
// left at the end, one 128-bit piece, is finished with the tables. This
// runs several times faster than the tables; the CRC is computed over every
// byte an archive extracts, so it matters as much as the decoding. Where the
// processor multiplies two 128-bit lanes of a 256-bit register at once, the
// same folding runs on those, twice as fast again.
#include "codecs/Crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define KT_CRC32_CLMUL 1
#endif

namespace codecs {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr SliceTables MakeTables() {
    SliceTables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (kPolynomial & (0u - (crc & 1u)));
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t byte = 0; byte < 256; ++byte)
            tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFF];
    return tables;
}

constexpr SliceTables kTables = MakeTables();

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the register is little-endian like the hosts we build for
}

std::uint32_t UpdateCrc32Tables(std::uint32_t aRegister, const void* aData, std::size_t aCount) {
    const auto* p = static_cast<const std::uint8_t*>(aData);
    std::uint32_t crc = aRegister;
    while (aCount > 0 && (reinterpret_cast<std::uintptr_t>(p) & 7) != 0) {
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
        --aCount;
    }
    while (aCount >= 8) {
        const std::uint32_t low = Load32(p) ^ crc;
        const std::uint32_t high = Load32(p + 4);
        crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
              kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
              kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
        p += 8;
        aCount -= 8;
    }
    while (aCount > 0) {
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
        --aCount;
    }
    return crc;
}

#ifdef KT_CRC32_CLMUL

// x^aPower modulo the polynomial, in the reflected 64-bit form that the
// carry-less products below take: the coefficient of x^j in bit 63 - j.
constexpr std::uint64_t ReflectedPowerMod(unsigned aPower) {
    constexpr std::uint64_t kNormalPolynomial = 0x104C11DB7ull;
    std::uint64_t r = 1;
    for (unsigned i = 0; i < aPower; ++i) {
        r <<= 1;
        if (r & 0x100000000ull)
            r ^= kNormalPolynomial;
    }
    std::uint64_t reflected = 0;
    for (unsigned j = 0; j < 32; ++j)
        if (r & (std::uint64_t(1) << j))
            reflected |= std::uint64_t(1) << (63 - j);
    return reflected;
}

// The constants for moving a piece forward by aBits. In a register loaded
// from memory the low 64 bits hold the higher-order coefficients (L, times
// x^64) and the high 64 bits the lower ones (H). A reflected product comes
// out multiplied by one extra x, hence the powers are one lower.
struct FoldConstants {
    std::uint64_t low;   // for L: x^(aBits + 63)
    std::uint64_t high;  // for H: x^(aBits - 1)
};
constexpr FoldConstants MakeFold(unsigned aBits) {
    return {ReflectedPowerMod(aBits + 63), ReflectedPowerMod(aBits - 1)};
}
constexpr FoldConstants kFold512 = MakeFold(512);
constexpr FoldConstants kFold128 = MakeFold(128);
constexpr FoldConstants kFold1024 = MakeFold(1024);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i aPiece, __m128i aConstants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(aPiece, aConstants, 0x00),
                         _mm_clmulepi64_si128(aPiece, aConstants, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const std::uint8_t* aData) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(aData));
}

// Folds the last aLeft bytes (a multiple of 16) into the piece aPiece that
// precedes them, and finishes the one piece left with the tables.
__attribute__((target("pclmul,sse2"))) std::uint32_t FinishClmul(__m128i aPiece, const std::uint8_t* aData,
                                                                   std::size_t aLeft) {
    const __m128i fold128 = _mm_set_epi64x(std::int64_t(kFold128.high), std::int64_t(kFold128.low));
    for (; aLeft >= 16; aData += 16, aLeft -= 16)
        aPiece = _mm_xor_si128(Fold(aPiece, fold128), Load(aData));
    std::uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), aPiece);
    return UpdateCrc32Tables(0, rest, sizeof rest);
}

// aCount is a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse2"))) std::uint32_t UpdateCrc32Clmul(std::uint32_t aRegister,
                                                                        const std::uint8_t* aData,
                                                                        std::size_t aCount) {
    const __m128i fold512 = _mm_set_epi64x(std::int64_t(kFold512.high), std::int64_t(kFold512.low));
    const __m128i fold128 = _mm_set_epi64x(std::int64_t(kFold128.high), std::int64_t(kFold128.low));
    // The register counts as XOR-ed into the first four data bytes; from
    // there on the CRC is that of the data alone, with a zero register.
    __m128i x0 = _mm_xor_si128(Load(aData), _mm_cvtsi32_si128(int(aRegister)));
    __m128i x1 = Load(aData + 16);
    __m128i x2 = Load(aData + 32);
    __m128i x3 = Load(aData + 48);
    const std::uint8_t* p = aData + 64;
    std::size_t left = aCount - 64;
    while (left >= 64) {
        x0 = _mm_xor_si128(Fold(x0, fold512), Load(p));
        x1 = _mm_xor_si128(Fold(x1, fold512), Load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, fold512), Load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, fold512), Load(p + 48));
        p += 64;
        left -= 64;
    }
    __m128i x = _mm_xor_si128(Fold(x0, fold128), x1);
    x = _mm_xor_si128(Fold(x, fold128), x2);
    x = _mm_xor_si128(Fold(x, fold128), x3);
    return FinishClmul(x, p, left);
}

#define KT_CRC32_WIDE_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul")))

KT_CRC32_WIDE_TARGET inline __m256i FoldWide(__m256i aPieces, __m256i aConstants) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(aPieces, aConstants, 0x00),
                            _mm256_clmulepi64_epi128(aPieces, aConstants, 0x11));
}

KT_CRC32_WIDE_TARGET inline __m256i LoadWide(const std::uint8_t* aData) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aData));
}

// The same folding on 256-bit registers, two 128-bit pieces in each: four
// of them move over the data 128 bytes at a time, twice the bytes per
// instruction. aCount is a multiple of 16 and at least 128.
KT_CRC32_WIDE_TARGET std::uint32_t UpdateCrc32Wide(std::uint32_t aRegister, const std::uint8_t* aData,
                                                   std::size_t aCount) {
    const __m256i fold1024 = _mm256_set_epi64x(std::int64_t(kFold1024.high), std::int64_t(kFold1024.low),
                                               std::int64_t(kFold1024.high), std::int64_t(kFold1024.low));
    __m256i x[4] = {_mm256_xor_si256(LoadWide(aData), _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(aRegister)))),
                    LoadWide(aData + 32), LoadWide(aData + 64), LoadWide(aData + 96)};
    const std::uint8_t* p = aData + 128;
    std::size_t left = aCount - 128;
    for (; left >= 128; p += 128, left -= 128) {
        x[0] = _mm256_xor_si256(FoldWide(x[0], fold1024), LoadWide(p));
        x[1] = _mm256_xor_si256(FoldWide(x[1], fold1024), LoadWide(p + 32));
        x[2] = _mm256_xor_si256(FoldWide(x[2], fold1024), LoadWide(p + 64));
        x[3] = _mm256_xor_si256(FoldWide(x[3], fold1024), LoadWide(p + 96));
    }
    // Eight 128-bit pieces in data order; the first is folded onto the
    // others one by one, as onto the bytes that follow it.
    const __m128i fold128 = _mm_set_epi64x(std::int64_t(kFold128.high), std::int64_t(kFold128.low));
    __m128i piece = _mm256_castsi256_si128(x[0]);
    piece = _mm_xor_si128(Fold(piece, fold128), _mm256_extracti128_si256(x[0], 1));
    for (int i = 1; i < 4; ++i) {
        piece = _mm_xor_si128(Fold(piece, fold128), _mm256_castsi256_si128(x[i]));
        piece = _mm_xor_si128(Fold(piece, fold128), _mm256_extracti128_si256(x[i], 1));
    }
    return FinishClmul(piece, p, left);
}

#undef KT_CRC32_WIDE_TARGET

bool HaveWideClmul() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    return have;
}

bool HaveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul");
    return have;
}

// Below this the set-up of the folding costs more than it saves.
constexpr std::size_t kClmulThreshold = 128;
constexpr std::size_t kWideThreshold = 512;

#endif  // KT_CRC32_CLMUL

}  // namespace

const std::array<std::uint32_t, 256> kCrc32ByteTable = kTables[0];

std::uint32_t UpdateCrc32(std::uint32_t aRegister, const void* aData, std::size_t aCount) {
#ifdef KT_CRC32_CLMUL
    if (aCount >= kClmulThreshold && HaveClmul()) {
        const std::size_t bulk = aCount & ~std::size_t(15);
        const auto* p = static_cast<const std::uint8_t*>(aData);
        const std::uint32_t crc = aCount >= kWideThreshold && HaveWideClmul() ? UpdateCrc32Wide(aRegister, p, bulk)
                                                                              : UpdateCrc32Clmul(aRegister, p, bulk);
        return UpdateCrc32Tables(crc, p + bulk, aCount - bulk);
    }
#endif
    return UpdateCrc32Tables(aRegister, aData, aCount);
}

}  // namespace codecs
