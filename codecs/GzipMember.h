// The wrapper of one gzip member (RFC 1952): the header before the Deflate
// data and the trailer after it. The gzip container and the "gzip" content
// coding both read members with these, each turning a refusal into its own
// error.
//
// The reader trusts nothing and reads from any stream, a pipe fed by the
// network included (a Read may return fewer bytes than asked): the extra
// field is bounded by its 16-bit length, and the name and comment by
// kMaxGzipHeaderText.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Stream.h"

namespace codecs {

inline constexpr std::size_t kMaxGzipHeaderText = 64 * 1024;

inline constexpr std::uint8_t kGzFlagText = 0x01, kGzFlagHeaderCrc = 0x02, kGzFlagExtra = 0x04,
                              kGzFlagName = 0x08, kGzFlagComment = 0x10, kGzFlagEncrypted = 0x20;

struct TGzipMemberHeader {
    std::uint8_t Method = 8, Flags = 0;
    std::uint32_t ModTime = 0;
    std::uint8_t ExtraFlags = 0, OS = 255;
    std::string ExtraField, RawFileName, FileComment;  // raw bytes
};

enum class TGzipHeaderStatus {
    Ok,
    NotGzip,            // fewer than two bytes, or not the gzip magic
    UnsupportedMethod,  // a method other than Deflate (in Method)
    ReservedFlags,      // encryption or reserved flags set
    Truncated,          // the stream ends inside the header
    TooLong,            // a name or comment longer than kMaxGzipHeaderText
};

// Reads a member header at the stream's position. On Ok the stream is at
// the first byte of the Deflate data; otherwise it is anywhere.
TGzipHeaderStatus ReadGzipMemberHeader(platform::TStream& aStream, TGzipMemberHeader& aHeader);

enum class TGzipTrailerStatus { Ok, Truncated, BadCrc, BadSize };

// Reads the eight-byte trailer and checks it against the CRC-32 and the
// size of the data the member decoded to (the size modulo 2^32);
// aDeclaredSize, when given, gets the size the trailer declares.
TGzipTrailerStatus CheckGzipTrailer(platform::TStream& aStream, std::uint32_t aCrc, std::int64_t aSize,
                                    std::uint32_t* aDeclaredSize = nullptr);

// The little-endian 32-bit value at aBytes, as the trailer stores it.
inline std::uint32_t GzipLe32(const unsigned char* aBytes) {
    return aBytes[0] | aBytes[1] << 8 | aBytes[2] << 16 | static_cast<std::uint32_t>(aBytes[3]) << 24;
}

}  // namespace codecs
