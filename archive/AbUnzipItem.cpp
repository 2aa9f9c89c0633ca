#include "archive/AbUnzipItem.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "archive/AbBitBucketStream.h"
#include "archive/AbExceptions.h"
#include "archive/AbPaths.h"
#include "archive/AbUnzipStreams.h"
#include "archive/AbZipBytes.h"
#include "codecs/Inflate.h"
#include "archive/AbZipLinks.h"
#include "archive/AbZipTimes.h"
#include "platform/FileSystem.h"
#include "platform/InterruptCleanup.h"
#include "platform/MemoryStream.h"
#include "platform/TempFileStream.h"

namespace archive {

namespace {

constexpr std::uint8_t kStored = 0, kDeflated = 8, kDeflate64 = 9, kAes = 99;

std::uint8_t MethodOf(const TAbZipItem& aItem) { return aItem.CompressionMethod() % 128; }

bool IsSupportedMethod(std::uint8_t aMethod) {
    return aMethod == kStored || aMethod == kDeflated || aMethod == kDeflate64;
}

void CheckVersion(const TAbZipItem& aItem) {
    if ((aItem.VersionNeededToExtract() & 0xFF) >= 64)
        throw EAbZipVersion();
}

// Positions the archive at the item's local header and reads it; the
// stream then stands at the first data byte.
void ReadLocalHeader(TAbZipArchive& aArchive, const TAbZipItem& aItem, TAbZipLocalFileHeader& aHeader) {
    CheckVersion(aItem);
    aArchive.Stream().SetPosition(aItem.RelativeOffset());
    aHeader.LoadFromStream(aArchive.Stream());
}

// The stream of the item's compressed bytes.
std::unique_ptr<platform::TStream> OpenZipItemData(TAbZipArchive& aArchive, const TAbZipItem& aItem) {
    TAbZipLocalFileHeader header;
    ReadLocalHeader(aArchive, aItem, header);
    const std::int64_t dataStart = aItem.RelativeOffset() + header.HeaderLength();
    if (aItem.CompressedSize() > aItem.DataLimit() - dataStart)
        throw EAbZipInvalidLFH();
    if (aItem.IsEncrypted()) {
        if (MethodOf(aItem) == kAes)
            throw EAbZipAesNotSupported();
        // Decryption is not available yet: without a password that is the
        // usual "invalid password"; with one, say plainly that it cannot be used.
        if (aArchive.Password().empty())
            throw EAbZipInvalidPassword();
        throw EAbZipNoExtraction();
    }
    return std::make_unique<TAbUnzipSubsetStream>(aArchive.Stream(), aItem.CompressedSize());
}

void CopyStored(platform::TStream& aSource, platform::TStream& aDest, std::int64_t aSize) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(aSize, 256 * 1024)));
    for (std::int64_t left = aSize; left > 0;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
        aSource.ReadBuffer(buffer.data(), count);
        aDest.WriteBuffer(buffer.data(), count);
        left -= static_cast<std::int64_t>(count);
    }
}

void DecodeZipItemData(TAbZipArchive& aArchive, const TAbZipItem& aItem, platform::TStream& aSource,
                       platform::TStream& aDestination) {
    // An empty item needs no decoder, whatever its method says.
    if (aItem.UncompressedSize() == 0)
        return;
    TAbUnzipOutputStream output(aDestination, aItem.UncompressedSize(), aArchive.OnProgress);
    switch (const std::uint8_t method = MethodOf(aItem)) {
    case kStored:
        CopyStored(aSource, output, aItem.UncompressedSize());
        break;
    case kDeflated:
    case kDeflate64: {
        codecs::TAbDeflateHelper helper;
        if (method == kDeflate64)
            helper.SetOptions(helper.Options() | codecs::dfoDeflate64);
        helper.SetStreamSize(aItem.CompressedSize());
        codecs::Inflate(aSource, output, &helper);
        break;
    }
    default:
        throw EAbZipInvalidMethod();
    }
    if (output.BytesWritten() != aItem.UncompressedSize())
        throw EAbZipBadSize();
    if (output.CRC32() != aItem.CRC32())
        throw EAbZipBadCRC();
}

// The permission bits for the extracted file or folder (see AbUnzipItem.h).
unsigned ItemMode(const TAbZipItem& aItem, bool aFolder) {
    unsigned mode = aFolder ? 0777 : 0666;
    const std::uint32_t unixMode = aItem.UnixMode();
    const std::uint32_t type = unixMode & 0xF000;
    // Only the mode of a plain file or folder means permissions for what
    // is written here; links and devices are written as plain files.
    if ((unixMode & 0777) != 0 && (type == 0 || type == (aFolder ? 0x4000u : 0x8000u)))
        mode = unixMode & 0777;
    if (aItem.ExternalFileAttributes() & 0x01)
        mode &= ~0222u;
    mode &= ~platform::ProcessUmask();
    if (aFolder)
        mode |= 0700;  // the extraction must still be able to work inside
    return mode;
}

}  // namespace

void ExtractZipItem(TAbZipArchive& Sender, TAbZipItem& Item, const std::string& UseName) {
    std::int64_t unixTime = 0;
    const bool hasTime = ZipItemUnixTime(Item, unixTime);
    if (Item.IsDirectory()) {
        CreateFolderChain(UseName);
        Sender.DeferFolderAttributes(UseName, ItemMode(Item, true), hasTime, unixTime);
        return;
    }
    const bool link = IsSymbolicLinkItem(Item);
    if (link && Item.UncompressedSize() > kMaxLinkTargetLength)
        throw EAbBadLinkTarget();
    const std::unique_ptr<platform::TStream> source = OpenZipItemData(Sender, Item);
    if (Item.UncompressedSize() > 0 && !IsSupportedMethod(MethodOf(Item)))
        throw EAbZipInvalidMethod();
    if (link) {
        platform::TMemoryStream target;
        DecodeZipItemData(Sender, Item, *source, target);
        RestoreSymbolicLink(Sender, std::string(target.Bytes()), UseName, hasTime ? unixTime : -1);
        return;
    }
    platform::TTempFileStream file(ParentFolder(UseName));
    const platform::TRemoveOnInterrupt removeOnInterrupt(file.FileName());
    try {
        DecodeZipItemData(Sender, Item, *source, file);
    } catch (const EAbUserAbort&) {
        Sender.SetStatus(asInvalid);
        throw;
    }
    file.SetMode(ItemMode(Item, false));
    if (hasTime)
        file.SetTime(unixTime);
    file.CommitAs(UseName);
}

void ExtractZipItemToStream(TAbZipArchive& Sender, TAbZipItem& Item, platform::TStream& OutStream) {
    const std::unique_ptr<platform::TStream> source = OpenZipItemData(Sender, Item);
    DecodeZipItemData(Sender, Item, *source, OutStream);
}

void TestZipItem(TAbZipArchive& Sender, TAbZipItem& Item) {
    TAbZipLocalFileHeader local;
    ReadLocalHeader(Sender, Item, local);
    const TAbZipDirectoryFileHeader& central = Item.ItemInfo();
    // The version needed to extract is not compared: writers legitimately
    // differ there (Info-ZIP's Zip64 mode writes 45 locally and 10 in the
    // directory for folders), and CheckVersion already judged the item.
    bool agrees = local.GeneralPurposeBitFlag() == central.GeneralPurposeBitFlag() &&
                  local.LastModFileTime() == central.LastModFileTime() &&
                  local.LastModFileDate() == central.LastModFileDate() && local.FileName() == central.FileName();
    // With bit 3 the local header holds no CRC or sizes (they follow the
    // data in a descriptor), so there is nothing to compare them with.
    if (agrees && (local.GeneralPurposeBitFlag() & 0x0008) == 0) {
        std::int64_t uncompressed = local.UncompressedSize(), compressed = local.CompressedSize();
        std::string_view zip64;
        if (local.ExtraField().Get(kZip64ExtraFieldID, zip64) && zip64.size() >= 16) {
            uncompressed = static_cast<std::int64_t>(GetLE64(zip64.data()));
            compressed = static_cast<std::int64_t>(GetLE64(zip64.data() + 8));
        }
        agrees = local.CRC32() == central.CRC32() && uncompressed == Item.UncompressedSize() &&
                 compressed == Item.CompressedSize();
    }
    if (!agrees)
        throw EAbZipInvalidLFH();
    TAbBitBucketStream bucket(0);
    ExtractZipItemToStream(Sender, Item, bucket);
}

}  // namespace archive
