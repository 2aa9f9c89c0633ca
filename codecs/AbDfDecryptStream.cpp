/*
 * Wraps a source stream and decrypts traditionally encrypted zip data as it is read. IsValid must
 * succeed before Read: it checks the encryption header against the passphrase and check value, and
 * the engine keeps the key state that later reads decrypt with.
 */
#include "codecs/AbDfDecryptStream.h"

#include <stdexcept>

#include "platform/SecureWipe.h"

namespace codecs {

TAbDfDecryptStream::TAbDfDecryptStream(platform::TStream& aStream, const std::string& aPassphrase,
                                       std::uint32_t aCheckValue)
    : FCheckValue(aCheckValue), FPassphrase(aPassphrase), FStream(aStream) {}

TAbDfDecryptStream::~TAbDfDecryptStream() { platform::WipeString(FPassphrase); }

bool TAbDfDecryptStream::IsValid() {
    std::uint8_t header[TAbZipDecryptEngine::kHeaderSize];
    FStream.ReadBuffer(header, sizeof header);
    FReady = FEngine.VerifyHeader(header, FPassphrase, FCheckValue);
    platform::WipeBytes(header, sizeof header);
    // Rewinding exactly the header's length undoes the read, so the source stands where it did
    // before IsValid.
    if (!FReady)
        FStream.Seek(-static_cast<std::int64_t>(sizeof header), platform::TSeekOrigin::soCurrent);
    return FReady;
}

std::size_t TAbDfDecryptStream::Read(void* aBuffer, std::size_t aCount) {
    if (!FReady)
        throw std::logic_error("TAbDfDecryptStream.Read: the stream header has not been verified");
    const std::size_t got = FStream.Read(aBuffer, aCount);
    // Only the bytes actually read are decrypted, so a short final read advances the keys by just
    // those bytes.
    FEngine.DecodeBuffer(aBuffer, got);
    return got;
}

std::size_t TAbDfDecryptStream::Write(const void*, std::size_t) {
    throw std::logic_error("TAbDfDecryptStream.Write: the stream is read-only");
}

std::int64_t TAbDfDecryptStream::Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) {
    return FStream.Seek(aOffset, aOrigin);
}

}  // namespace codecs
