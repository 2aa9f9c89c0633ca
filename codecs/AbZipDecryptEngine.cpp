/*
 * Decrypts data under the traditional zip encryption. VerifyHeader must succeed first: it derives
 * the three keys from the password and decrypts the 12-byte header in place. Decode and
 * DecodeBuffer then carry those same keys on through the item's data. A failed check leaves the
 * engine refusing to decode.
 */
#include "codecs/AbZipDecryptEngine.h"

#include <stdexcept>

#include "codecs/Crc32.h"
#include "platform/SecureWipe.h"

namespace codecs {

namespace {

constexpr std::uint32_t kKeyMultiplier = 134775813u;

// Feeds one plain byte into the keys. The order matters: the second key takes the new low byte of
// the first, and the third takes the new high byte of the second.
inline void UpdateKeys(std::uint32_t& aKey0, std::uint32_t& aKey1, std::uint32_t& aKey2, std::uint8_t aPlain) {
    aKey0 = Crc32Byte(aKey0, aPlain);
    aKey1 = (aKey1 + (aKey0 & 0xFF)) * kKeyMultiplier + 1;
    aKey2 = Crc32Byte(aKey2, static_cast<std::uint8_t>(aKey1 >> 24));
}

inline std::uint8_t KeyStreamByte(std::uint32_t aKey2) {
    // Only the low 16 bits of the third key count here, and setting bit 1 makes temp at least 2.
    const std::uint32_t temp = (aKey2 | 2) & 0xFFFF;
    return static_cast<std::uint8_t>((temp * (temp ^ 1)) >> 8);
}

}  // namespace

TAbZipDecryptEngine::~TAbZipDecryptEngine() { Wipe(); }

void TAbZipDecryptEngine::Wipe() {
    platform::WipeBytes(FState, sizeof FState);
    FReady = false;
}

bool TAbZipDecryptEngine::VerifyHeader(std::uint8_t* aHeader, const std::string& aPassphrase,
                                       std::uint32_t aCheckValue) {
    // This throws before Wipe, so an empty passphrase leaves any earlier keys and readiness as
    // they were.
    if (aPassphrase.empty())
        throw std::logic_error("TAbZipDecryptEngine.VerifyHeader: need a passphrase");
    Wipe();
    FState[0] = 0x12345678u;
    FState[1] = 0x23456789u;
    FState[2] = 0x34567890u;
    for (const char c : aPassphrase)
        UpdateKeys(FState[0], FState[1], FState[2], static_cast<std::uint8_t>(c));
    FReady = true;
    DecodeBuffer(aHeader, kHeaderSize);
    // The header's bytes have already advanced the keys, so a match leaves them ready for the
    // first data byte. A mismatch sets FReady false, and any later Decode throws.
    FReady = aHeader[kHeaderSize - 1] == static_cast<std::uint8_t>(aCheckValue >> 24);
    return FReady;
}

std::uint8_t TAbZipDecryptEngine::Decode(std::uint8_t aCh) {
    DecodeBuffer(&aCh, 1);
    return aCh;
}

void TAbZipDecryptEngine::DecodeBuffer(void* aBuffer, std::size_t aCount) {
    if (!FReady)
        throw std::logic_error("TAbZipDecryptEngine.Decode: must successfully call VerifyHeader first");
    // The keys live in registers for the loop: each byte's update depends
    // on the one before, so that chain is all the loop does.
    std::uint32_t key0 = FState[0], key1 = FState[1], key2 = FState[2];
    auto* bytes = static_cast<std::uint8_t*>(aBuffer);
    for (std::size_t i = 0; i < aCount; ++i) {
        const std::uint8_t plain = bytes[i] ^ KeyStreamByte(key2);
        bytes[i] = plain;
        UpdateKeys(key0, key1, key2, plain);
    }
    FState[0] = key0;
    FState[1] = key1;
    FState[2] = key2;
}

}  // namespace codecs
