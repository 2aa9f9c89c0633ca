#include "http/GzipCoding.h"

#include "http/auth/HexText.h"

namespace {

constexpr int kTextFlag = 0x01, kHeaderCrcFlag = 0x02, kExtraFlag = 0x04, kNameFlag = 0x08, kCommentFlag = 0x10;

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    return LoadLe32(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
}

}  // namespace

void TGzipCoding::Decode(platform::TStream& Source, platform::TStream& Dest) {
    for (bool first = true;; first = false) {
        const int id1 = ReadByte(Source);
        if (id1 < 0 && !first)
            return;
        const int id2 = ReadByte(Source);
        if (id1 != 0x1F || id2 != 0x8B) {
            if (first)
                Fail("no gzip header");
            return;  // trailing bytes that begin no member
        }
        SkipHeader(Source);
        const TInflated inflated = InflateData(Source, Dest, false);
        const std::string trailer = ReadExactly(Source, 8);
        if (Le32(trailer, 0) != inflated.Checksum)
            Fail("CRC-32 mismatch");
        if (Le32(trailer, 4) != static_cast<std::uint32_t>(inflated.Size))
            Fail("size mismatch (the trailer declares " + std::to_string(Le32(trailer, 4)) + " bytes)");
    }
}

// After the two identification bytes: method, flags, time, extra flags,
// system, then the optional fields the flags announce.
void TGzipCoding::SkipHeader(platform::TStream& Source) {
    const std::string fixed = ReadExactly(Source, 8);
    const int method = static_cast<std::uint8_t>(fixed[0]), flags = static_cast<std::uint8_t>(fixed[1]);
    if (method != 8)
        Fail("compression method " + std::to_string(method) + " is not Deflate");
    if (flags & ~(kTextFlag | kHeaderCrcFlag | kExtraFlag | kNameFlag | kCommentFlag))
        Fail("reserved header flags set");
    if (flags & kExtraFlag) {
        const std::string length = ReadExactly(Source, 2);
        ReadExactly(Source, static_cast<std::uint8_t>(length[0]) | (static_cast<std::uint8_t>(length[1]) << 8));
    }
    for (int field : {kNameFlag, kCommentFlag}) {
        if (!(flags & field))
            continue;
        for (int c = ReadByte(Source); c != 0; c = ReadByte(Source))
            if (c < 0)
                Fail("the body ends early");
    }
    if (flags & kHeaderCrcFlag)
        ReadExactly(Source, 2);
}
