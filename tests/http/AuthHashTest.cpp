// MD5, MD4, HMAC-MD5 and DES against their standards' own vectors, and
// base64 against RFC 4648's.
#include <gtest/gtest.h>

#include <string>

#include "HttpTestSupport.h"
#include "http/auth/Base64.h"
#include "http/auth/Des.h"
#include "http/auth/HexText.h"
#include "http/auth/HmacMd5.h"
#include "http/auth/Md4.h"
#include "http/auth/Md5.h"

namespace {

using httptest::FromHex;

// Md4Of returns 16 raw bytes, so this turns them into lower-case hex (two characters per byte, 32
// in all) to compare with the vectors' strings.
std::string Hex(const std::array<std::uint8_t, 16>& d) {
    return HexLower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// One message with its expected MD5 and MD4 digests, both as lower-case hex, so one table serves
// both algorithms.
struct DigestCase {
    std::string input, md5, md4;
};

// RFC 1321 and RFC 1320, appendix A.5 of each.
const DigestCase kDigestCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "0cc175b9c0f1b6a831c399e269772661", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f",
     "043f8582f241db351ce627e153e7f0e4"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a", "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

// MD5 results go through Md5ToHex and MD4 results through Hex above; the input is streamed with
// each failure so a mismatch names its message.
TEST(Md5AndMd4, StandardVectors) {
    for (const auto& c : kDigestCases) {
        EXPECT_EQ(Md5ToHex(Md5Of(c.input)), c.md5) << c.input;
        EXPECT_EQ(Hex(Md4Of(c.input)), c.md4) << c.input;
    }
}

// Pieces of every size, across block boundaries, give the digest of the whole.
TEST(Md5AndMd4, FeedingInPiecesGivesTheSameDigest) {
    // 1000 bytes of varied values, more than fifteen 64-byte blocks, so every piece size below
    // crosses many block boundaries.
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += static_cast<char>(i * 7 + 3);
    // Sizes just under, at and over 56 and 64 leave partial blocks in the context that new data
    // must join at many offsets.
    for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        TMd5Context md5;
        TMd4Context md4;
        Md5Start(md5);
        Md4Start(md4);
        // The last piece may be shorter: substr stops at the text's end, so with piece 64 the last
        // part is 1000 - 960 = 40 bytes.
        for (std::size_t i = 0; i < text.size(); i += piece) {
            const std::string part = text.substr(i, piece);
            Md5FeedText(md5, part);
            Md4Feed(md4, part.data(), part.size());
        }
        EXPECT_EQ(Md5Finish(md5), Md5Of(text)) << piece;
        EXPECT_EQ(Md4Finish(md4), Md4Of(text)) << piece;
    }
}

// A context is usable only between Md4Start and Md4Finish; feeding one never started, or finishing
// it twice, throws MD4Exception.
TEST(Md4, RefusesAContextThatWasNotStarted) {
    TMd4Context context;
    EXPECT_THROW(Md4Feed(context, "x", 1), MD4Exception);
    Md4Start(context);
    Md4Finish(context);
    EXPECT_THROW(Md4Finish(context), MD4Exception);
}

// RFC 2104's examples.
TEST(HmacMd5, Rfc2104Vectors) {
    // The keys here are no longer than the 64-byte block, so they are used as given, padded with
    // zeros as HMAC does.
    EXPECT_EQ(Md5ToHex(HmacMd5(std::string(16, '\x0b'), "Hi There")), "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(Md5ToHex(HmacMd5("Jefe", "what do ya want for nothing?")), "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(Md5ToHex(HmacMd5(std::string(16, '\xaa'), std::string(50, '\xdd'))),
              "56be34521d144c88dbb8c733f0e8b3f6");
    // RFC 2202: a key longer than the block is hashed first.
    EXPECT_EQ(Md5ToHex(HmacMd5(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
              "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

// Key, plaintext and ciphertext, each 16 hex digits for one 8-byte DES block.
struct DesCase {
    std::string key, plain, cipher;
};

// FIPS 81 appendix B's example, and known-answer entries of the NBS
// validation tables (variable plaintext, variable key, S-box tests).
const DesCase kDesCases[] = {
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
};

TEST(Des, KnownAnswers) {
    for (const auto& c : kDesCases) {
        // FromHex gives 8 bytes for each 16-digit string here, which are copied into the
        // fixed-size blocks.
        TDesBlock key, plain;
        const std::string k = FromHex(c.key), p = FromHex(c.plain);
        std::copy(k.begin(), k.end(), key.begin());
        std::copy(p.begin(), p.end(), plain.begin());
        const TDesBlock out = DesEncrypt(key, plain);
        EXPECT_EQ(HexLower(std::string_view(reinterpret_cast<const char*>(out.data()), 8)), c.cipher) << c.key;
    }
}

// Each 7 bits of the 56 fill the top of one output byte, with the low bit 0 here: 0xFF gives fe,
// then its last 1 bit and six 0 bits give 80.
TEST(Des, SevenByteKeysSpreadOverEightBytes) {
    const std::uint8_t key7[7] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
    const TDesBlock key = DesKeyFrom7(key7);
    EXPECT_EQ(HexLower(std::string_view(reinterpret_cast<const char*>(key.data()), 8)), "fe803ee00ef802fe");
}

// Each pair is checked both ways; the last shows '/' and a zero byte: ff fe 00 encodes as "//4A".
TEST(Base64, Rfc4648VectorsBothWays) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64FromBytes(bytes), text);
        EXPECT_EQ(Base64ToBytes(text), bytes) << text;
    }
}

// CRLF and missing '=' padding are accepted; a stray character, a lone leftover character ("Z",
// "Zm9vY"), data after or inside padding, or too much padding give std::nullopt.
TEST(Base64, ReadsLineBreaksAndMissingPaddingButNothingElse) {
    EXPECT_EQ(Base64ToBytes("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(Base64ToBytes("Zm9vYg"), "foob");
    EXPECT_EQ(Base64ToBytes("Zm9vYmE"), "fooba");
    for (const char* bad : {"Zm9v!", "Z", "Zm9vY", "Zg==Zg==", "Z===", "=", "Zm 9v", "Zg=a"})
        EXPECT_EQ(Base64ToBytes(bad), std::nullopt) << bad;
}

}  // namespace
