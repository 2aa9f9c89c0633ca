/*
 * Reads the wrapper of one gzip member through ReadFully, so reads that return fewer bytes than
 * asked are tolerated. ReadGzipMemberHeader fills a freshly reset header and walks the optional
 * fields in the order RFC 1952 sets: extra field, name, comment, then header CRC. It stops at the
 * first refusal. CheckGzipTrailer is meant for after the Deflate data, with the CRC and byte count
 * the decoder produced.
 */
#include "codecs/GzipMember.h"

namespace codecs {

namespace {

// Exactly aCount bytes, however the stream hands them out.
bool ReadFully(platform::TStream& aStream, void* aBuffer, std::size_t aCount) {
    auto* bytes = static_cast<char*>(aBuffer);
    while (aCount > 0) {
        const std::size_t got = aStream.Read(bytes, aCount);
        // A read of zero bytes counts as the end of the stream. A partial read just advances the
        // buffer and asks for the rest.
        if (got == 0)
            return false;
        bytes += got;
        aCount -= got;
    }
    return true;
}

// A NUL-terminated text of at most kMaxGzipHeaderText bytes.
TGzipHeaderStatus ReadZeroTerminated(platform::TStream& aStream, std::string& aText) {
    char c = 0;
    while (ReadFully(aStream, &c, 1)) {
        if (c == '\0')
            return TGzipHeaderStatus::Ok;
        // The check comes before push_back. A text of exactly kMaxGzipHeaderText bytes followed by
        // its NUL is accepted, while one byte more gives TooLong.
        if (aText.size() == kMaxGzipHeaderText)
            return TGzipHeaderStatus::TooLong;
        aText.push_back(c);
    }
    return TGzipHeaderStatus::Truncated;
}

}  // namespace

TGzipHeaderStatus ReadGzipMemberHeader(platform::TStream& aStream, TGzipMemberHeader& aHeader) {
    // Resetting first also empties the name and comment, which ReadZeroTerminated appends to.
    aHeader = TGzipMemberHeader();
    unsigned char fixed[10];
    if (!ReadFully(aStream, fixed, 2) || fixed[0] != 0x1F || fixed[1] != 0x8B)
        return TGzipHeaderStatus::NotGzip;
    if (!ReadFully(aStream, fixed + 2, 8))
        return TGzipHeaderStatus::Truncated;
    aHeader.Method = fixed[2];
    aHeader.Flags = fixed[3];
    aHeader.ModTime = GzipLe32(fixed + 4);
    aHeader.ExtraFlags = fixed[8];
    aHeader.OS = fixed[9];
    if (aHeader.Method != 8)
        return TGzipHeaderStatus::UnsupportedMethod;
    // Any bit outside the five accepted flags is refused, kGzFlagEncrypted included.
    if (aHeader.Flags & ~(kGzFlagText | kGzFlagHeaderCrc | kGzFlagExtra | kGzFlagName | kGzFlagComment))
        return TGzipHeaderStatus::ReservedFlags;
    if (aHeader.Flags & kGzFlagExtra) {
        unsigned char length[2];
        if (!ReadFully(aStream, length, 2))
            return TGzipHeaderStatus::Truncated;
        aHeader.ExtraField.resize(length[0] | length[1] << 8);
        if (!ReadFully(aStream, aHeader.ExtraField.data(), aHeader.ExtraField.size()))
            return TGzipHeaderStatus::Truncated;
    }
    for (auto [flag, text] : {std::pair{kGzFlagName, &aHeader.RawFileName}, {kGzFlagComment, &aHeader.FileComment}}) {
        if (!(aHeader.Flags & flag))
            continue;
        if (const TGzipHeaderStatus status = ReadZeroTerminated(aStream, *text); status != TGzipHeaderStatus::Ok)
            return status;
    }
    unsigned char headerCrc[2];
    // The two header CRC bytes are consumed so that on Ok the stream stands at the Deflate data.
    if ((aHeader.Flags & kGzFlagHeaderCrc) && !ReadFully(aStream, headerCrc, 2))
        return TGzipHeaderStatus::Truncated;
    return TGzipHeaderStatus::Ok;
}

TGzipTrailerStatus CheckGzipTrailer(platform::TStream& aStream, std::uint32_t aCrc, std::int64_t aSize,
                                    std::uint32_t* aDeclaredSize) {
    unsigned char trailer[8];
    if (!ReadFully(aStream, trailer, sizeof trailer))
        return TGzipTrailerStatus::Truncated;
    if (aDeclaredSize)
        *aDeclaredSize = GzipLe32(trailer + 4);
    if (GzipLe32(trailer) != aCrc)
        return TGzipTrailerStatus::BadCrc;
    // The trailer keeps the size modulo 2^32, so aSize is cut the same way. For example,
    // 4,294,967,297 bytes decoded match a stored 1.
    if (GzipLe32(trailer + 4) != static_cast<std::uint32_t>(aSize))
        return TGzipTrailerStatus::BadSize;
    return TGzipTrailerStatus::Ok;
}

}  // namespace codecs
