// Ed25519 signatures and their base64 text: RFC 8032's test vectors through
// our calls, and what must not verify.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "launcher/Ed25519.h"

using launcher::Base64Decode;
using launcher::Base64Encode;
using launcher::Ed25519PrivateKey;
using launcher::Ed25519Verify;

namespace {

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

struct Vector {
    const char* name;
    std::string seed, publicKey, message, signature;  // hex
};

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc), whose message is the
// SHA-512 digest of "abc".
const Vector kRfc8032[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

std::string Flip(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// The same signature with L, the order of the curve's base point, added to
// its second half S: the equation still holds, but RFC 8032 demands S < L,
// or anybody could make a second valid signature from a first one.
std::string WithSPlusL(std::string signature) {
    const std::string l = FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = static_cast<std::uint8_t>(signature[32 + i]) + static_cast<std::uint8_t>(l[i]) + carry;
        signature[32 + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return signature;
}

TEST(Ed25519Test, Rfc8032VectorsVerifyAndSignAsListed) {
    for (const Vector& v : kRfc8032) {
        SCOPED_TRACE(v.name);
        const std::string key = FromHex(v.publicKey), message = FromHex(v.message), signature = FromHex(v.signature);
        EXPECT_TRUE(Ed25519Verify(key, message, signature));
        const auto privateKey = Ed25519PrivateKey::FromSeed(FromHex(v.seed));
        EXPECT_EQ(privateKey.PublicKey(), key);
        EXPECT_EQ(privateKey.Sign(message), signature) << "Ed25519 signatures are deterministic";
    }
}

TEST(Ed25519Test, NothingElseVerifies) {
    const Vector& v = kRfc8032[2];
    const std::string key = FromHex(v.publicKey), message = FromHex(v.message), signature = FromHex(v.signature);
    const std::string otherKey = FromHex(kRfc8032[1].publicKey);
    struct Case {
        const char* what;
        std::string key, message, signature;
    } cases[] = {
        {"a changed message", key, Flip(message, 1), signature},
        {"a longer message", key, message + '\0', signature},
        {"an empty message", key, "", signature},
        {"a changed R", key, message, Flip(signature, 0)},
        {"a changed S", key, message, Flip(signature, 40)},
        {"S + L", key, message, WithSPlusL(signature)},
        {"another key", otherKey, message, signature},
        {"a changed key", Flip(key, 5), message, signature},
        {"a signature one byte short", key, message, signature.substr(0, 63)},
        {"a signature one byte long", key, message, signature + '\0'},
        {"no signature", key, message, ""},
        {"a key one byte short", key.substr(0, 31), message, signature},
        {"no key", "", message, signature},
        {"an all-zero signature", key, message, std::string(64, '\0')},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Ed25519Verify(c.key, c.message, c.signature)) << c.what;
    EXPECT_TRUE(Ed25519Verify(key, message, signature)) << "and the original still does";
}

TEST(Ed25519Test, AGeneratedKeyGoesThroughItsPemText) {
    const auto key = Ed25519PrivateKey::Generate();
    const std::string pem = key.Pem();
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
    const auto again = Ed25519PrivateKey::FromPem(pem);
    EXPECT_EQ(again.PublicKey(), key.PublicKey());
    EXPECT_TRUE(Ed25519Verify(key.PublicKey(), "release 7", again.Sign("release 7")));
    EXPECT_NE(Ed25519PrivateKey::Generate().PublicKey(), key.PublicKey());
}

TEST(Ed25519Test, APemWithoutAnEd25519PrivateKeyIsRefused) {
    // A prime256v1 key, as "openssl genpkey -algorithm EC" writes it.
    const std::string ecKey =
        "-----BEGIN PRIVATE KEY-----\n"
        "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgmAdNanKe/fCsLe1d\n"
        "AHDbRJVlazYrt1mQeb4ysAs6oIyhRANCAATV0JgzaxCUYXN6URFA728CktJH4Ygy\n"
        "9B4sEweOTTgUDjymL65MBYOzKUPYhbSak6AsCTAjs3jtI5UFvpvWbEgG\n"
        "-----END PRIVATE KEY-----\n";
    for (const std::string& pem : {std::string(), std::string("not a key"), ecKey,
                                   std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")}) {
        SCOPED_TRACE(pem);
        EXPECT_THROW(Ed25519PrivateKey::FromPem(pem), std::runtime_error);
    }
}

TEST(Ed25519Test, Base64IsStrict) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"+/8A", std::string("\xfb\xff\x00", 3)},
        {"Zm9", std::nullopt},         // not a multiple of four
        {"Zm9v\n", std::nullopt},      // a line end
        {" Zm9v", std::nullopt},       // a blank
        {"Zm 9v", std::nullopt},
        {"Zm=v", std::nullopt},        // padding inside
        {"Z===", std::nullopt},        // too much padding
        {"====", std::nullopt},
        {"Zm9-", std::nullopt},        // the URL alphabet
        {"Zm9\xc3\xa9", std::nullopt}, // beyond ASCII
    };
    for (const Case& c : cases)
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
    for (const std::string bytes : {"", "f", "fo", "foo", "\xff\xfe\x00\x01"})
        EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
    EXPECT_EQ(Base64Encode(std::string(64, '\xff')).size(), 88u);
}

}  // namespace
