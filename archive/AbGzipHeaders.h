// gzip members (RFC 1952): the header, the Deflate data, decoded by our
// own Inflate, and the trailer with the CRC-32 and the size modulo 2^32.
//
// A gzip file is one or more members back to back; it decodes to all of
// them, one after another, as gzip -d does. Every member's CRC-32 and size
// are checked against its trailer (EAbGzipBadCRC, EAbGzipBadFileSize): a
// file whose declared size is small but whose data is a decompression bomb
// fails when that member ends. Bytes after the last member that do not
// start another member (zero padding, say) are ignored; a second member
// that starts but is damaged is a failure like a damaged first one.
//
// The member's wrapper is read by codecs/GzipMember, which trusts nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "codecs/GzipMember.h"
#include "platform/Stream.h"

namespace archive {

// The fixed ten bytes of a member header, and what the flags announce.
struct TAbGzHeader {
    std::uint8_t ID1 = 0x1F, ID2 = 0x8B, CompMethod = 8, Flags = 0;
    std::uint32_t ModTime = 0;
    std::uint8_t XtraFlags = 0, OS = 2;
};

using codecs::kGzFlagComment, codecs::kGzFlagEncrypted, codecs::kGzFlagExtra, codecs::kGzFlagHeaderCrc,
    codecs::kGzFlagName, codecs::kGzFlagText;

struct TAbGzipHeaderInfo {
    TAbGzHeader Header;
    std::string ExtraField, RawFileName, FileComment;  // raw bytes
    bool HasFileName() const { return (Header.Flags & kGzFlagName) != 0; }
};

// Reads a member header at the stream's position and leaves the stream at
// the first data byte. False (the stream anywhere) when the bytes are not
// a header this reader can decode: wrong magic, a method other than
// Deflate, reserved or encryption flags, or fields cut short or too long.
bool ReadGzipHeader(platform::TStream& aStream, TAbGzipHeaderInfo& aInfo);

// Decodes all the members from the stream's position into aDest (see the
// file comment). EAbGzipInvalid when the data does not start with a
// header; EAbInflateError for damaged data; aOnProgress, when given, gets
// the percentage of the source read so far and may raise to stop.
void DecodeGzipMembers(platform::TStream& aSource, platform::TStream& aDest,
                       const std::function<void(std::int32_t)>& aOnProgress = {});

}  // namespace archive
