#include "http/DeflateCoding.h"

void TDeflateCoding::Decode(platform::TStream& Source, platform::TStream& Dest) {
    const std::string header = ReadExactly(Source, 2);
    const unsigned cmf = static_cast<std::uint8_t>(header[0]), flg = static_cast<std::uint8_t>(header[1]);
    // A zlib header: method 8, a window of at most 32 KiB, and a check
    // that makes the pair a multiple of 31. Raw Deflate data starts with a
    // block header that almost never passes all three.
    const bool zlib = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
    if (!zlib) {
        Source.Seek(-2, platform::TSeekOrigin::soCurrent);
        InflateData(Source, Dest, false);
        return;
    }
    if (flg & 0x20)
        Fail("a preset dictionary is required");
    const TInflated inflated = InflateData(Source, Dest, true);
    const std::string check = ReadExactly(Source, 4);
    std::uint32_t adler = 0;
    for (char c : check)
        adler = (adler << 8) | static_cast<std::uint8_t>(c);
    if (adler != inflated.Checksum)
        Fail("Adler-32 mismatch");
}
