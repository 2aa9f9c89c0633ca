/*
 * Decodes a gzip body member by member on the decoder thread. Each member's header is read, its
 * Deflate data is inflated straight to the destination, and its trailer is checked against the
 * CRC-32 and size that inflation reported. The loop ends only when no further header begins, so a
 * body of several members decodes to their concatenation.
 */
#include "http/GzipCoding.h"

#include "codecs/GzipMember.h"

void TGzipCoding::Decode(platform::TStream& Source, platform::TStream& Dest) {
    // first is true only on the first pass, so only a missing first header is an error.
    for (bool first = true;; first = false) {
        if (!ReadHeader(Source, first))
            return;  // nothing, or trailing bytes that begin no member
        const TInflated inflated = InflateData(Source, Dest, false);
        std::uint32_t declared = 0;
        switch (codecs::CheckGzipTrailer(Source, inflated.Checksum, inflated.Size, &declared)) {
        case codecs::TGzipTrailerStatus::Ok:
            break;
        // Fail never returns, so these cases need no break.
        case codecs::TGzipTrailerStatus::Truncated:
            Fail("the body ends early");
        case codecs::TGzipTrailerStatus::BadCrc:
            Fail("CRC-32 mismatch");
        case codecs::TGzipTrailerStatus::BadSize:
            Fail("size mismatch (the trailer declares " + std::to_string(declared) + " bytes)");
        }
    }
}

// False when no member begins here after the first one.
bool TGzipCoding::ReadHeader(platform::TStream& Source, bool First) {
    codecs::TGzipMemberHeader header;
    switch (codecs::ReadGzipMemberHeader(Source, header)) {
    case codecs::TGzipHeaderStatus::Ok:
        return true;
    case codecs::TGzipHeaderStatus::NotGzip:
        // After the first member, trailing bytes that are not gzip end decoding quietly.
        if (First)
            Fail("no gzip header");
        return false;
    case codecs::TGzipHeaderStatus::UnsupportedMethod:
        Fail("compression method " + std::to_string(header.Method) + " is not Deflate");
    case codecs::TGzipHeaderStatus::ReservedFlags:
        Fail("reserved header flags set");
    case codecs::TGzipHeaderStatus::Truncated:
        Fail("the body ends early");
    case codecs::TGzipHeaderStatus::TooLong:
        Fail("a header field is too long");
    }
    // This return is reached only for a status that none of the cases above lists.
    return false;
}
