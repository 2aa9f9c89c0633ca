// What the gzip and bzip2 archives share: a compressed file presents
// either one item, its decompressed content, or, when it holds a tar and
// TarAutoHandle is set, the items of that tar.
//
// For the tar, the whole file is decompressed once, when the archive is
// loaded, into a TAbVirtualMemoryStream (at most 8 MiB in memory, the rest
// in a nameless swap file in TempDirectory), and the tar code reads it
// from there. When the compressed data is damaged (a checksum that does
// not match, data that cannot be decoded or ends too early), the tar items
// decompressed up to the damage are listed, but every one of them fails
// with EAbCompressedDataDamaged: a decoder finds damage only some way
// after it, so none of what came before can be trusted. The damage itself
// is one of the archive's DirectoryProblems.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbTarArchive.h"
#include "archive/AbVirtualMemoryStream.h"

namespace archive {

class TAbCompressedTarArchive : public TAbTarArchive {
public:
    bool TarAutoHandle() const { return FTarAutoHandle; }
    // Takes effect at the next Load.
    void SetTarAutoHandle(bool aValue) { FTarAutoHandle = aValue; }
    // Set by the detection when the content is a tar; takes effect at the next Load.
    bool IsCompressedTar() const { return FIsCompressedTar; }
    void SetIsCompressedTar(bool aValue) { FIsCompressedTar = aValue; }
    // Whether the items are those of the unpacked tar.
    bool InTarState() const { return FTarStream != nullptr; }

protected:
    using TAbTarArchive::TAbTarArchive;

    // The single item for the compressed content, read from the start of
    // Stream(); nullptr when the data is not of this format.
    virtual std::unique_ptr<TAbArchiveItem> ReadCompressedItem() = 0;
    // Decompresses the whole content from the start of Stream() into aDest;
    // raises on damaged data. aOnProgress gets percentages of the file.
    virtual void Decompress(platform::TStream& aDest, const std::function<void(std::int32_t)>& aOnProgress) = 0;
    // The modification time the single item's file gets, when it has one.
    virtual bool CompressedItemTime(std::int64_t& aUnixTime) const = 0;

    void UnpackItemToFile(int aIndex, const std::string& aUseName) override;
    void UnpackItemToStream(int aIndex, platform::TStream& aOutStream) override;
    void ReadItemList() override;
    void VerifyItemData(int aIndex) override;

private:
    // Raises EAbCompressedDataDamaged when the unpacked tar is damaged.
    void CheckTrustworthy() const;
    // Decompression progress of the single item, as item progress.
    std::function<void(std::int32_t)> ItemProgress();

    bool FTarAutoHandle = false;
    bool FIsCompressedTar = false;
    std::unique_ptr<TAbVirtualMemoryStream> FTarStream;
    std::string FDamage;  // why the unpacked tar cannot be trusted; empty when it can
};

}  // namespace archive
