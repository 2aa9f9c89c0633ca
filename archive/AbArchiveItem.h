// One entry of an open archive, as the engine sees it: its stored name,
// sizes, checksum, MS-DOS time and attributes. Archive formats derive their
// own item classes and fill these fields when they read their directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/AbArchiveTypes.h"

namespace archive {

class TAbArchiveItem {
public:
    TAbArchiveItem() = default;
    virtual ~TAbArchiveItem() = default;
    TAbArchiveItem(const TAbArchiveItem&) = delete;
    TAbArchiveItem& operator=(const TAbArchiveItem&) = delete;

    TAbArchiveAction Action() const { return FAction; }
    void SetAction(TAbArchiveAction aAction) { FAction = aAction; }
    std::int64_t CompressedSize() const { return FCompressedSize; }
    void SetCompressedSize(std::int64_t aSize) { FCompressedSize = aSize; }
    std::uint32_t CRC32() const { return FCRC32; }
    void SetCRC32(std::uint32_t aCrc) { FCRC32 = aCrc; }
    const std::string& DiskFileName() const { return FDiskFileName; }
    void SetDiskFileName(std::string aName) { FDiskFileName = std::move(aName); }
    std::uint32_t ExternalFileAttributes() const { return FExternalFileAttributes; }
    void SetExternalFileAttributes(std::uint32_t aAttributes) { FExternalFileAttributes = aAttributes; }
    // The stored name, decoded to UTF-8, with the archive's own separators.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string aName) { FFileName = std::move(aName); }
    bool IsEncrypted() const { return FIsEncrypted; }
    void SetIsEncrypted(bool aEncrypted) { FIsEncrypted = aEncrypted; }
    std::uint16_t LastModFileTime() const { return FLastModFileTime; }
    void SetLastModFileTime(std::uint16_t aTime) { FLastModFileTime = aTime; }
    std::uint16_t LastModFileDate() const { return FLastModFileDate; }
    void SetLastModFileDate(std::uint16_t aDate) { FLastModFileDate = aDate; }
    bool Tagged() const { return FTagged; }
    void SetTagged(bool aTagged) { FTagged = aTagged; }
    std::int64_t UncompressedSize() const { return FUncompressedSize; }
    void SetUncompressedSize(std::int64_t aSize) { FUncompressedSize = aSize; }

    // The item's directory entry could not be read completely; extracting
    // or testing it fails with EAbDamagedItem.
    bool IsDamaged() const { return FDamaged; }
    void SetDamaged(bool aDamaged) { FDamaged = aDamaged; }

    virtual bool IsDirectory() const { return false; }
    // MS-DOS attribute bits: 0x10 for a directory item, 0 otherwise.
    virtual std::uint32_t NativeFileAttributes() const { return IsDirectory() ? 0x10 : 0; }

    // The folder part of DiskFileName (both names exist for callers that
    // distinguish where a file came from and where it is stored).
    std::string DiskPath() const;
    std::string StoredPath() const { return DiskPath(); }

    // Mask matching against the stored name (see AbPaths.h): one mask, or a
    // ";"-separated list of masks of which one must match.
    bool MatchesStoredName(std::string_view aFileMask) const;
    bool MatchesStoredNameEx(std::string_view aFileMask) const;
    bool MatchesDiskName(std::string_view aFileMask) const;

private:
    friend class TAbArchiveList;
    TAbArchiveItem* NextItem = nullptr;  // next item in the same hash bucket
    int ListIndex = -1;                  // position in the owning list

    TAbArchiveAction FAction = aaNone;
    std::int64_t FCompressedSize = 0;
    std::uint32_t FCRC32 = 0;
    std::string FDiskFileName;
    std::uint32_t FExternalFileAttributes = 0;
    std::string FFileName;
    bool FIsEncrypted = false;
    std::uint16_t FLastModFileTime = 0;
    std::uint16_t FLastModFileDate = 0;
    bool FTagged = false;
    bool FDamaged = false;
    std::int64_t FUncompressedSize = 0;
};

}  // namespace archive
