// The "gzip" content coding (RFC 1952): members of a header, Deflate data
// and a trailer with the CRC-32 and the size of the member's data, which
// are checked. Several members follow one another; bytes after the last
// one that begin no member are ignored, as gzip itself does.
#pragma once

#include "http/InflateCoding.h"

class TGzipCoding : public TInflateCoding {
public:
    explicit TGzipCoding(TWriteBufferProcedure Output) : TInflateCoding(std::move(Output), "gzip") {}

protected:
    void Decode(platform::TStream& Source, platform::TStream& Dest) override;

private:
    bool ReadHeader(platform::TStream& Source, bool First);
};
