/*
 * Implements what compressed archives share: either one decompressed item or, for a compressed tar
 * with TarAutoHandle, the items of the tar inside. ReadItemList picks the mode at load. It either
 * decompresses the whole file into FTarStream for the tar reader or lists the item from
 * ReadCompressedItem. The unpack and verify methods test InTarState, whether FTarStream exists. In
 * tar state they call CheckTrustworthy and defer to the tar code; otherwise they decompress the
 * single item again through the subclass's Decompress.
 */
#include "archive/AbCompressedTarArchive.h"

#include <exception>

#include "archive/AbBitBucketStream.h"
#include "archive/AbExceptions.h"
#include "archive/AbItemFiles.h"

namespace archive {

void TAbCompressedTarArchive::ReadItemList() {
    // Reset first, so a reload drops the previous tar stream and damage, and InTarState stays
    // false unless the tar path below is taken.
    FTarStream.reset();
    FDamage.clear();
    SetTarStream(Stream());
    // An empty file lists no items.
    if (Stream().Size() == 0)
        return;
    if (FIsCompressedTar && FTarAutoHandle) {
        FTarStream = std::make_unique<TAbVirtualMemoryStream>();
        FTarStream->SetSwapFileDir(TempDirectory());
        try {
            Decompress(*FTarStream, [this](std::int32_t aPercent) {
                bool abort = false;
                ReportArchiveProgress(static_cast<std::uint8_t>(aPercent), abort);
                if (abort)
                    throw EAbUserAbort();
            });
        } catch (const EAbUserAbort&) {
            // A user abort marks the archive invalid and propagates, leaving no partial listing,
            // unlike damage.
            SetStatus(asInvalid);
            throw;
        } catch (const std::exception& e) {
            // Damaged compressed data, or a swap file that takes no more:
            // what was decompressed before stays readable.
            FDamage = std::string("the compressed data cannot be read to its end: ") + e.what();
            AddDirectoryProblem(FDamage);
        }
        // The tar reader reads whatever was decompressed, all of it or the part before the damage.
        SetTarStream(*FTarStream);
        TAbTarArchive::ReadItemList();
        return;
    }
    Stream().SetPosition(0);
    // A null result, data not of this format, leaves the list empty.
    if (std::unique_ptr<TAbArchiveItem> item = ReadCompressedItem())
        AddItem(std::move(item));
    bool ignored = false;
    ReportArchiveProgress(100, ignored);
    SetIsDirty(false);
}

void TAbCompressedTarArchive::CheckTrustworthy() const {
    if (!FDamage.empty())
        throw EAbCompressedDataDamaged();
}

std::function<void(std::int32_t)> TAbCompressedTarArchive::ItemProgress() {
    return [this](std::int32_t aPercent) {
        bool abort = false;
        ReportDecoderProgress(static_cast<std::uint8_t>(aPercent), abort);
        if (abort)
            throw EAbUserAbort();
    };
}

void TAbCompressedTarArchive::UnpackItemToFile(int aIndex, const std::string& aUseName) {
    if (InTarState()) {
        CheckTrustworthy();
        return TAbTarArchive::UnpackItemToFile(aIndex, aUseName);
    }
    std::int64_t unixTime = 0;
    const bool hasTime = CompressedItemTime(unixTime);
    WriteItemFile(*this, aUseName, ExtractedMode(0666, false), hasTime, unixTime,
                  [&](platform::TStream& aFile) { Decompress(aFile, ItemProgress()); });
}

void TAbCompressedTarArchive::UnpackItemToStream(int aIndex, platform::TStream& aOutStream) {
    if (InTarState()) {
        CheckTrustworthy();
        return TAbTarArchive::UnpackItemToStream(aIndex, aOutStream);
    }
    Decompress(aOutStream, ItemProgress());
}

void TAbCompressedTarArchive::VerifyItemData(int aIndex) {
    if (InTarState()) {
        CheckTrustworthy();
        return TAbTarArchive::VerifyItemData(aIndex);
    }
    // The single item is decompressed in full and its output thrown away, so damage raises the
    // same errors extraction would.
    TAbBitBucketStream bucket(1024);
    Decompress(bucket, ItemProgress());
}

}  // namespace archive
