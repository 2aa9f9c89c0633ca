// The traditional zip decryption on data another writer encrypted: an
// item of 6 bytes ("brown\n", CRC-32 5EBC8AEA) stored with password "test".
#include <gtest/gtest.h>

#include <string>

#include "InflateTestSupport.h"
#include "codecs/AbDfDecryptStream.h"
#include "platform/MemoryStream.h"

namespace {

// 18 bytes: the 12-byte encryption header followed by the 6 encrypted bytes of the item.
const std::string kBrown = inflatetest::FromHex("ddec7059f4d054e3ce478a41be9ad2e094a6");
constexpr std::uint32_t kBrownCrc = 0x5EBC8AEA;

std::string ReadAll(platform::TStream& aStream) {
    // Asks for 64, more than any item here holds, and keeps only what Read returned.
    std::string text(64, '\0');
    text.resize(aStream.Read(text.data(), text.size()));
    return text;
}

TEST(ZipDecrypt, DecryptsWhatAnotherWriterEncrypted) {
    platform::TMemoryStream raw(kBrown);
    codecs::TAbDfDecryptStream plain(raw, "test", kBrownCrc);
    ASSERT_TRUE(plain.IsValid());
    EXPECT_EQ(ReadAll(plain), "brown\n");
}

TEST(ZipDecrypt, OnlyTheHighByteOfTheCheckValueCounts) {
    const struct {
        std::uint32_t checkValue;
        bool valid;
    } cases[] = {{kBrownCrc, true}, {0x5E000000, true}, {0x5DBC8AEA, false}, {0x00BC8AEA, false}};
    for (const auto& c : cases) {
        platform::TMemoryStream raw(kBrown);
        codecs::TAbDfDecryptStream plain(raw, "test", c.checkValue);
        EXPECT_EQ(plain.IsValid(), c.valid) << std::hex << c.checkValue;
    }
}

// "Test" differs from the password only in case; the inner scope ends the failed stream before a
// second one reads the same source from position 0.
TEST(ZipDecrypt, AFailedCheckLeavesTheSourceAtTheHeaderForTheNextPassword) {
    platform::TMemoryStream raw(kBrown);
    {
        codecs::TAbDfDecryptStream wrong(raw, "Test", kBrownCrc);
        ASSERT_FALSE(wrong.IsValid());
    }
    EXPECT_EQ(raw.Position(), 0);
    codecs::TAbDfDecryptStream right(raw, "test", kBrownCrc);
    ASSERT_TRUE(right.IsValid());
    EXPECT_EQ(ReadAll(right), "brown\n");
}

TEST(ZipDecrypt, AHeaderCutShortIsAReadError) {
    // 11 bytes, one short of the header, so the check throws instead of returning false.
    platform::TMemoryStream raw(kBrown.substr(0, 11));
    codecs::TAbDfDecryptStream plain(raw, "test", kBrownCrc);
    EXPECT_THROW(plain.IsValid(), platform::EReadError);
}

}  // namespace
