#include "archive/AbGzipHeaders.h"

#include <cstring>

#include "archive/AbExceptions.h"
#include "codecs/Inflate.h"

namespace archive {

namespace {

std::uint32_t Le32(const unsigned char* aBytes) {
    return aBytes[0] | aBytes[1] << 8 | aBytes[2] << 16 | static_cast<std::uint32_t>(aBytes[3]) << 24;
}

// A NUL-terminated text of at most kMaxGzipHeaderText bytes.
bool ReadZeroTerminated(platform::TStream& aStream, std::string& aText) {
    aText.clear();
    char c = 0;
    while (aStream.Read(&c, 1) == 1) {
        if (c == '\0')
            return true;
        if (aText.size() == kMaxGzipHeaderText)
            return false;
        aText.push_back(c);
    }
    return false;
}

// Whether the stream holds the start of another member: its magic and method.
bool AnotherMemberFollows(platform::TStream& aStream) {
    unsigned char magic[3];
    const std::int64_t position = aStream.Position();
    const bool follows = aStream.Read(magic, sizeof magic) == sizeof magic && magic[0] == 0x1F && magic[1] == 0x8B &&
                         magic[2] == 8;
    aStream.SetPosition(position);
    return follows;
}

}  // namespace

bool ReadGzipHeader(platform::TStream& aStream, TAbGzipHeaderInfo& aInfo) {
    aInfo = TAbGzipHeaderInfo();
    unsigned char fixed[10];
    if (aStream.Read(fixed, sizeof fixed) != sizeof fixed || fixed[0] != 0x1F || fixed[1] != 0x8B || fixed[2] != 8 ||
        (fixed[3] & 0xE0) != 0)
        return false;
    TAbGzHeader& header = aInfo.Header;
    header.Flags = fixed[3];
    header.ModTime = Le32(fixed + 4);
    header.XtraFlags = fixed[8];
    header.OS = fixed[9];
    if (header.Flags & kGzFlagExtra) {
        unsigned char length[2];
        if (aStream.Read(length, 2) != 2)
            return false;
        aInfo.ExtraField.resize(length[0] | length[1] << 8);
        if (aStream.Read(aInfo.ExtraField.data(), aInfo.ExtraField.size()) != aInfo.ExtraField.size())
            return false;
    }
    if ((header.Flags & kGzFlagName) && !ReadZeroTerminated(aStream, aInfo.RawFileName))
        return false;
    if ((header.Flags & kGzFlagComment) && !ReadZeroTerminated(aStream, aInfo.FileComment))
        return false;
    unsigned char headerCrc[2];
    return (header.Flags & kGzFlagHeaderCrc) == 0 || aStream.Read(headerCrc, 2) == 2;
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
        unsigned char tail[8];
        if (aSource.Read(tail, sizeof tail) != sizeof tail)
            throw EAbGzipBadFileSize();  // the data ends before the trailer
        if (Le32(tail) != crc)
            throw EAbGzipBadCRC();
        if (Le32(tail + 4) != static_cast<std::uint32_t>(helper.NormalSize()))
            throw EAbGzipBadFileSize();
        if (!AnotherMemberFollows(aSource))
            return;
        if (!ReadGzipHeader(aSource, info))
            throw EAbGzipInvalid();
    }
}

}  // namespace archive
