// The base of the "gzip" and "deflate" decoders: our Inflate on a thread of
// its own (TPullDecoderThread), fed with the body as it arrives. A
// subclass reads its wrapper (header, check values) around the Deflate
// data with the helpers here.
#pragma once

#include <cstdint>
#include <string>

#include "http/PullDecoderThread.h"
#include "http/THttpContCodHandler.h"

class TInflateCoding : public THttpContentCoding {
public:
    TInflateCoding(TWriteBufferProcedure Output, std::string Coding);

    void WriteBuffer(const void* Buffer, int Count) override;
    void Complete() override;

protected:
    // Reads the whole coded body from Source and writes the decoded bytes
    // to Dest; raises EHttpContentCodingException (through Fail) when the
    // data is not what the coding says.
    virtual void Decode(platform::TStream& Source, platform::TStream& Dest) = 0;

    [[noreturn]] void Fail(const std::string& Why) const;
    // Inflates Deflate data from Source to Dest: its CRC-32 (or Adler-32)
    // and size.
    struct TInflated {
        std::uint32_t Checksum;
        std::int64_t Size;
    };
    TInflated InflateData(platform::TStream& Source, platform::TStream& Dest, bool Adler32);
    // Exactly Count bytes, else the body is cut short.
    std::string ReadExactly(platform::TStream& Source, std::size_t Count);
    // One byte, or -1 at the end of the body.
    int ReadByte(platform::TStream& Source);

private:
    std::string coding_;
    bool input_ = false;  // any body bytes came
    TPullDecoderThread thread_;
};
