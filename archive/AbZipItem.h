// One entry of a zip archive's central directory, with its name decoded
// and its sizes and offset corrected from the Zip64 extra field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/AbArchiveItem.h"
#include "archive/AbZipHeaders.h"

namespace archive {

// MS-DOS attribute bits for a Unix mode: 0x10 for a folder, 0x04 (system)
// for special files, plus 0x01 (read-only) without the owner's write bit.
std::uint32_t UnixModeToAttributes(std::uint32_t aMode);

class TAbZipItem : public TAbArchiveItem {
public:
    // Reads one central header from the front of aBytes (removing it there)
    // and fills the item. EAbZipInvalid for a wrong signature, EReadError
    // for a header or Zip64 record cut short.
    void LoadFromBytes(std::string_view& aBytes);

    const TAbZipDirectoryFileHeader& ItemInfo() const { return FItemInfo; }
    std::uint32_t DiskNumberStart() const { return FDiskNumberStart; }
    // Where the local header is in the file: the stored offset, corrected
    // from the Zip64 extra field and moved by ShiftOffset.
    std::int64_t RelativeOffset() const { return FRelativeOffset; }
    // Moves the offset by the data in front of the archive.
    void ShiftOffset(std::int64_t aShift) { FRelativeOffset += aShift; }

    // Where the item's local header, data and data descriptor must end: the
    // next local header in the file or the central directory. An entry
    // whose data would run past it overlaps another entry or lies outside
    // the archive's data area, and is not extracted.
    std::int64_t DataLimit() const { return FDataLimit; }
    void SetDataLimit(std::int64_t aLimit) { FDataLimit = aLimit; }

    std::uint16_t GeneralPurposeBitFlag() const { return FItemInfo.GeneralPurposeBitFlag(); }
    std::uint16_t VersionMadeBy() const { return FItemInfo.VersionMadeBy(); }
    std::uint16_t VersionNeededToExtract() const { return FItemInfo.VersionNeededToExtract(); }
    std::uint16_t InternalFileAttributes() const { return FItemInfo.InternalFileAttributes(); }
    const std::string& FileComment() const { return FItemInfo.FileComment(); }
    const std::string& RawFileName() const { return FItemInfo.FileName(); }
    const TAbExtraField& ExtraField() const { return FItemInfo.ExtraField(); }
    // The low byte of the 16-bit method field.
    std::uint8_t CompressionMethod() const { return static_cast<std::uint8_t>(FItemInfo.CompressionMethod()); }
    // The high byte of "version made by": 0 MS-DOS, 3 Unix, ...
    std::uint8_t HostSystem() const { return static_cast<std::uint8_t>(FItemInfo.VersionMadeBy() >> 8); }
    // The Unix mode from the high half of the external attributes, or 0
    // when the item carries none.
    std::uint32_t UnixMode() const;

    bool IsDirectory() const override;
    std::uint32_t NativeFileAttributes() const override;

    // The name decoding rules: UTF-8 when flagged or valid, then the Unicode
    // path and Unicode name extra fields, then the two code pages.
    static std::string DecodeName(const TAbZipDirectoryFileHeader& aHeader);

private:
    TAbZipDirectoryFileHeader FItemInfo;
    std::uint32_t FDiskNumberStart = 0;
    std::int64_t FRelativeOffset = 0;
    std::int64_t FDataLimit = 0;
};

}  // namespace archive
