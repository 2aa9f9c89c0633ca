/*
 * Turns gzip members into headers and decoded bytes. ReadGzipHeader copies a member header read by
 * codecs into the archive's own header record. DecodeGzipMembers inflates each member into aDest
 * and checks it against its trailer. After each member it peeks for another member's start before
 * reading a header, so trailing bytes that do not start a member end the decoding without an
 * error.
 */
#include "archive/AbGzipHeaders.h"

#include "archive/AbExceptions.h"
#include "codecs/Inflate.h"

namespace archive {

namespace {

// Whether the stream holds the start of another member: its magic and method.
bool AnotherMemberFollows(platform::TStream& aStream) {
    unsigned char magic[3];
    const std::int64_t position = aStream.Position();
    // Only the magic and the Deflate method are checked, and a short read counts as no member.
    const bool follows = aStream.Read(magic, sizeof magic) == sizeof magic && magic[0] == 0x1F && magic[1] == 0x8B &&
                         magic[2] == 8;
    // The position is restored in every case, so ReadGzipHeader then reads the same bytes.
    aStream.SetPosition(position);
    return follows;
}

}  // namespace

bool ReadGzipHeader(platform::TStream& aStream, TAbGzipHeaderInfo& aInfo) {
    codecs::TGzipMemberHeader read;
    if (codecs::ReadGzipMemberHeader(aStream, read) != codecs::TGzipHeaderStatus::Ok)
        return false;
    // aInfo is reset only after a successful read, so a failed read leaves it as it was.
    aInfo = TAbGzipHeaderInfo();
    TAbGzHeader& header = aInfo.Header;
    header.CompMethod = read.Method;
    header.Flags = read.Flags;
    header.ModTime = read.ModTime;
    header.XtraFlags = read.ExtraFlags;
    header.OS = read.OS;
    aInfo.ExtraField = std::move(read.ExtraField);
    aInfo.RawFileName = std::move(read.RawFileName);
    aInfo.FileComment = std::move(read.FileComment);
    return true;
}

void DecodeGzipMembers(platform::TStream& aSource, platform::TStream& aDest,
                       const std::function<void(std::int32_t)>& aOnProgress) {
    codecs::TAbDeflateHelper helper;
    if (aOnProgress) {
        helper.SetStreamSize(-1);
        helper.SetOnProgressStep(aOnProgress);
    }
    TAbGzipHeaderInfo info;
    if (!ReadGzipHeader(aSource, info))
        throw EAbGzipInvalid();
    for (;;) {
        const std::uint32_t crc = codecs::Inflate(aSource, aDest, &helper);
        switch (codecs::CheckGzipTrailer(aSource, crc, helper.NormalSize())) {
        case codecs::TGzipTrailerStatus::Ok:
            break;
        case codecs::TGzipTrailerStatus::BadCrc:
            throw EAbGzipBadCRC();
        case codecs::TGzipTrailerStatus::Truncated:  // the data ends before the trailer
        case codecs::TGzipTrailerStatus::BadSize:
            throw EAbGzipBadFileSize();
        }
        // A start that matches must then be a complete valid header, or the whole decode fails.
        if (!AnotherMemberFollows(aSource))
            return;
        if (!ReadGzipHeader(aSource, info))
            throw EAbGzipInvalid();
    }
}

}  // namespace archive
