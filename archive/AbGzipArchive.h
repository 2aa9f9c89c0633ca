// A gzip file open for reading: one item, the decompressed content of all
// its members (AbGzipHeaders.h), or, for a gzipped tar with TarAutoHandle,
// the items of the tar inside (AbCompressedTarArchive.h).
//
// The single item is named by the first member's name field (its file
// part: a stored folder is not used, as gzip -N does), else after the
// archive (CompressedItemName). Its size is the last trailer's size field,
// which is the content's size modulo 2^32 for a file of one member.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbCompressedTarArchive.h"
#include "archive/AbGzipHeaders.h"

namespace archive {

enum TAbGzFileSystem {
    osFat, osAmiga, osVMS, osUnix, osVM_CMS, osAtariTOS, osHPFS, osMacintosh, osZSystem, osCP_M, osTOPS20,
    osNTFS, osQDOS, osAcornRISCOS, osVFAT, osMVS, osBeOS, osTandem, osTHEOS, osUnknown, osUndefined
};

// atGzip, or atGzippedTar when the first 512 decompressed bytes start a tar
// archive; atUnknown without a valid header at the start. Keeps the stream
// position.
TAbArchiveType ProbeGzip(platform::TStream& aStream);

class TAbGzipItem : public TAbArchiveItem {
public:
    explicit TAbGzipItem(TAbGzipHeaderInfo aInfo) : FInfo(std::move(aInfo)) {}

    const TAbGzHeader& GZHeader() const { return FInfo.Header; }
    std::uint8_t CompressionMethod() const { return FInfo.Header.CompMethod; }
    std::uint8_t ExtraFlags() const { return FInfo.Header.XtraFlags; }
    std::uint8_t Flags() const { return FInfo.Header.Flags; }
    const std::string& FileComment() const { return FInfo.FileComment; }
    const std::string& ExtraField() const { return FInfo.ExtraField; }
    const std::string& RawFileName() const { return FInfo.RawFileName; }
    TAbGzFileSystem FileSystem() const;
    bool IsEncrypted() const { return (Flags() & kGzFlagEncrypted) != 0; }
    bool HasExtraField() const { return (Flags() & kGzFlagExtra) != 0; }
    bool HasFileName() const { return (Flags() & kGzFlagName) != 0; }
    bool HasFileComment() const { return (Flags() & kGzFlagComment) != 0; }
    bool IsText() const { return (Flags() & kGzFlagText) != 0; }
    // Seconds since 1970; 0 when the writer stored none.
    std::uint32_t ModTime() const { return FInfo.Header.ModTime; }

private:
    TAbGzipHeaderInfo FInfo;
};

class TAbGzipArchive : public TAbCompressedTarArchive {
public:
    explicit TAbGzipArchive(const std::string& aFileName) : TAbCompressedTarArchive(aFileName) {}
    TAbGzipArchive(platform::TStream& aStream, const std::string& aArchiveName)
        : TAbCompressedTarArchive(aStream, aArchiveName) {}

protected:
    std::unique_ptr<TAbArchiveItem> ReadCompressedItem() override;
    void Decompress(platform::TStream& aDest, const std::function<void(std::int32_t)>& aOnProgress) override;
    bool CompressedItemTime(std::int64_t& aUnixTime) const override;
};

}  // namespace archive
