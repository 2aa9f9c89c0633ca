// The "deflate" content coding: Deflate data in a zlib wrapper (RFC 1950,
// the coding as HTTP defines it), whose Adler-32 is checked, or raw Deflate
// data as some servers send it instead; the first two bytes tell which.
#pragma once

#include "http/InflateCoding.h"

class TDeflateCoding : public TInflateCoding {
public:
    explicit TDeflateCoding(TWriteBufferProcedure Output) : TInflateCoding(std::move(Output), "deflate") {}

protected:
    void Decode(platform::TStream& Source, platform::TStream& Dest) override;
};
