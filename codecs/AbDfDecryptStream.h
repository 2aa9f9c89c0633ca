// A read-only stream that decrypts traditionally encrypted zip data on its
// way from the item's raw bytes to the decoder, so that every decoder reads
// plain compressed data.
//
//   TAbDfDecryptStream plain(raw, password, checkValue);
//   if (plain.IsValid()) ... read plain data from it ...
//
// IsValid reads the 12-byte encryption header and checks the password
// against it. On failure the source is moved back to the header, so that
// another stream can try another password on the same source. Reading is
// forward only: Seek goes to the source as it is and the keys do not
// follow it.
//
// The password is wiped from this stream's memory when it is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codecs/AbZipDecryptEngine.h"
#include "platform/Stream.h"

namespace codecs {

class TAbDfDecryptStream : public platform::TStream {
public:
    // aStream stands at the encryption header; aPassphrase is not empty.
    // Reads nothing yet.
    TAbDfDecryptStream(platform::TStream& aStream, const std::string& aPassphrase, std::uint32_t aCheckValue);
    ~TAbDfDecryptStream() override;

    // Reads and checks the header; a source shorter than the header raises
    // its read error ("Stream read error").
    bool IsValid();
    // The stream also releases aStream (the one it reads) when it goes.
    void OwnStream(std::unique_ptr<platform::TStream> aStream) { FOwnedStream = std::move(aStream); }

    // Only after IsValid() returned true.
    std::size_t Read(void* aBuffer, std::size_t aCount) override;
    // A programming error: the stream is read-only.
    std::size_t Write(const void* aBuffer, std::size_t aCount) override;
    std::int64_t Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) override;
    std::int64_t Size() override { return FStream.Size(); }

private:
    std::uint32_t FCheckValue;
    TAbZipDecryptEngine FEngine;
    std::unique_ptr<platform::TStream> FOwnedStream;
    std::string FPassphrase;
    bool FReady = false;
    platform::TStream& FStream;
};

}  // namespace codecs
