// The traditional zip encryption, decrypting side.
//
// Three 32-bit keys start from fixed values and take in the password byte
// by byte; from then on every plain byte updates them (the CRC-32 byte
// step on the first and the third key, the multiplier 134775813 on the
// second), and each cipher byte is XOR-ed with a key-stream byte taken
// from the third key. An item's data starts with a 12-byte encryption
// header; only its last byte can be checked: it decrypts to the high byte
// of a check value known from the archive. A wrong password therefore
// passes the check about once in 256 tries, and only the decoder or the
// CRC-32 of the result can tell.
//
// The keys are wiped when the engine is destroyed or verifies again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace codecs {

class TAbZipDecryptEngine {
public:
    static constexpr std::size_t kHeaderSize = 12;

    TAbZipDecryptEngine() = default;
    ~TAbZipDecryptEngine();
    TAbZipDecryptEngine(const TAbZipDecryptEngine&) = delete;
    TAbZipDecryptEngine& operator=(const TAbZipDecryptEngine&) = delete;

    // Sets the keys from aPassphrase (not empty), decrypts the kHeaderSize
    // bytes at aHeader (in place; the keys follow them) and returns whether
    // the last one equals bits 24 to 31 of aCheckValue. Ready() keeps the
    // answer.
    bool VerifyHeader(std::uint8_t* aHeader, const std::string& aPassphrase, std::uint32_t aCheckValue);
    bool Ready() const { return FReady; }

    // Both need a successful VerifyHeader first.
    std::uint8_t Decode(std::uint8_t aCh);
    void DecodeBuffer(void* aBuffer, std::size_t aCount);

private:
    void Wipe();

    bool FReady = false;
    std::uint32_t FState[3] = {};
};

}  // namespace codecs
