/*
 * Fills a zip item from one central header. LoadFromBytes parses the header and decodes the name
 * through DecodeName. Where the header holds markers, it takes sizes, offset and start disk from
 * the Zip64 extra field, then copies the other fields. The attribute accessors read the external
 * attributes either as a Unix mode in the high half or as MS-DOS bits in the low byte.
 */
#include "archive/AbZipItem.h"

#include <algorithm>

#include "archive/AbCharset.h"
#include "archive/AbZipBytes.h"
#include "codecs/Crc32.h"
#include "platform/Utf8.h"

namespace archive {

std::uint32_t UnixModeToAttributes(std::uint32_t aMode) {
    std::uint32_t attributes = 0;
    // The top four bits give the file type: 0x41ED (a folder, mode 755) yields 0x10, while 0x8124
    // (a regular file, mode 444) falls to default and, lacking 0x80, yields 0x01.
    switch (aMode & 0xF000) {
    case 0x4000: attributes = 0x10; break;  // folder
    case 0x1000:                            // FIFO
    case 0x2000:                            // character device
    case 0x6000:                            // block device
    case 0xA000:                            // symbolic link
    case 0xC000: attributes = 0x04; break;  // socket
    default: break;
    }
    if ((aMode & 0x80) == 0)
        attributes |= 0x01;
    return attributes;
}

std::string TAbZipItem::DecodeName(const TAbZipDirectoryFileHeader& aHeader) {
    const std::string& raw = aHeader.FileName();
    // Flag bit 11, or a name detected as UTF-8, means neither extra field is consulted.
    if (aHeader.IsUTF8() || DetectNameEncoding(raw) == neUtf8)
        return CleanUtf8(raw);
    // The Unicode name record's size must match its count exactly: L = 3 requires 8 + 6 = 14
    // bytes.
    std::string_view data;
    // Unicode path record: version 1, CRC-32 of the raw name it stands for
    // (a tool that renamed the entry without updating the record makes the
    // CRC differ, and the record is then stale), the UTF-8 name.
    if (aHeader.ExtraField().Get(kUnicodePathExtraFieldID, data) && data.size() > 6 && data[0] == 1 &&
        GetLE32(data.data() + 1) == codecs::Crc32(raw.data(), raw.size()))
        return CleanUtf8(data.substr(5));
    // Unicode name record: "NUCX", length L in UTF-16 units, 2 unused
    // bytes, L UTF-16LE units.
    if (aHeader.ExtraField().Get(kUnicodeNameExtraFieldID, data) && data.size() > 10 &&
        GetLE32(data.data()) == 0x5843554E && data.size() == 2u * GetLE16(data.data() + 4) + 8)
        return platform::Utf16LeToUtf8(data.substr(8));
    const std::uint8_t host = static_cast<std::uint8_t>(aHeader.VersionMadeBy() >> 8);
    // Host 0 is MS-DOS; a name from any other host is read as ANSI unless it looks like OEM text.
    if (host != 0 && !LooksLikeOemText(raw))
        return AnsiToUtf8(raw);
    return OemToUtf8(raw);
}

void TAbZipItem::LoadFromBytes(std::string_view& aBytes) {
    FItemInfo.LoadFromBytes(aBytes);
    SetFileName(DecodeName(FItemInfo));

    std::int64_t uncompressed = FItemInfo.UncompressedSize();
    std::int64_t compressed = FItemInfo.CompressedSize();
    std::int64_t offset = FItemInfo.RelativeOffset();
    std::uint32_t diskStart = FItemInfo.DiskNumberStart();
    std::string_view zip64;
    // With only the compressed size at 0xFFFFFFFF, the field holds one 8-byte value, which becomes
    // the compressed size; a field too short for the next value throws EReadError.
    if (FItemInfo.ExtraField().Get(kZip64ExtraFieldID, zip64)) {
        // Only the fields at their marker are present, in this order.
        const auto take = [&](std::size_t aWidth) -> std::uint64_t {
            if (zip64.size() < aWidth)
                throw platform::EReadError("Stream read error");
            const std::uint64_t value = aWidth == 8 ? GetLE64(zip64.data()) : GetLE32(zip64.data());
            zip64.remove_prefix(aWidth);
            return value;
        };
        // Clamping at INT64_MAX keeps the signed sizes and offset from going negative.
        const auto take64 = [&] { return static_cast<std::int64_t>(std::min<std::uint64_t>(take(8), INT64_MAX)); };
        if (FItemInfo.UncompressedSize() == 0xFFFFFFFF)
            uncompressed = take64();
        if (FItemInfo.CompressedSize() == 0xFFFFFFFF)
            compressed = take64();
        if (FItemInfo.RelativeOffset() == 0xFFFFFFFF)
            offset = take64();
        if (FItemInfo.DiskNumberStart() == 0xFFFF)
            diskStart = static_cast<std::uint32_t>(take(4));
    }
    SetUncompressedSize(uncompressed);
    SetCompressedSize(compressed);
    FRelativeOffset = offset;
    FDiskNumberStart = diskStart;

    SetCRC32(FItemInfo.CRC32());
    SetExternalFileAttributes(FItemInfo.ExternalFileAttributes());
    SetIsEncrypted(FItemInfo.IsEncrypted());
    SetLastModFileTime(FItemInfo.LastModFileTime());
    SetLastModFileDate(FItemInfo.LastModFileDate());
    std::string diskName = FileName();
    // Only the disk name gets backslashes; FileName keeps the separators as decoded.
    std::replace(diskName.begin(), diskName.end(), '/', '\\');
    SetDiskFileName(std::move(diskName));
    SetAction(aaNone);
    SetTagged(false);
}

std::uint32_t TAbZipItem::UnixMode() const {
    // Host 3, or any bit above 0x1FFFF, marks a Unix mode in the high half: 0x81A40000 gives
    // 0x81A4.
    if (HostSystem() == 3 || ExternalFileAttributes() > 0x1FFFF)
        return ExternalFileAttributes() >> 16;
    return 0;
}

bool TAbZipItem::IsDirectory() const {
    if (ExternalFileAttributes() & 0x10)
        return true;
    const std::string& name = FileName();
    // Without the folder bit, a trailing slash of either kind marks a folder; an empty name never
    // does.
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::uint32_t TAbZipItem::NativeFileAttributes() const {
    if (HostSystem() == 3 || ExternalFileAttributes() > 0x1FFFF)
        return UnixModeToAttributes(ExternalFileAttributes() >> 16);
    // Other hosts keep MS-DOS bits in the low byte.
    return ExternalFileAttributes() & 0xFF;
}

}  // namespace archive
