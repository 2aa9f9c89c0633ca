#include "archive/AbUnzipItem.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "archive/AbBitBucketStream.h"
#include "archive/AbExceptions.h"
#include "archive/AbItemFiles.h"
#include "archive/AbPaths.h"
#include "archive/AbUnzipStreams.h"
#include "archive/AbZipBytes.h"
#include "archive/AbZipDecryption.h"
#include "archive/AbZipLinks.h"
#include "archive/AbZipTimes.h"
#include "codecs/AbBzip2.h"
#include "codecs/AbLZMA.h"
#include "codecs/AbPPMd.h"
#include "codecs/AbPPMdError.h"
#include "codecs/AbUnzipHelper.h"
#include "codecs/AbWavPack.h"
#include "codecs/Inflate.h"
#include "platform/FileSystem.h"
#include "platform/MemoryStream.h"

namespace archive {

namespace {

constexpr std::uint8_t kStored = 0, kShrunk = 1, kImploded = 6, kDeflated = 8, kDeflate64 = 9, kBzip2 = 12, kLZMA = 14,
                       kWavPack = 97, kPPMd = 98, kAes = 99;

std::uint8_t MethodOf(const TAbZipItem& aItem) { return aItem.CompressionMethod() % 128; }

// Shrink, Reduce with factors 1 to 4, Implode.
bool IsLegacyMethod(std::uint8_t aMethod) { return aMethod >= kShrunk && aMethod <= kImploded; }

// The methods whose codecs are libraries, and PPMd.
bool IsLibraryMethod(std::uint8_t aMethod) {
    return aMethod == kBzip2 || aMethod == kLZMA || aMethod == kWavPack || aMethod == kPPMd;
}

bool IsSupportedMethod(std::uint8_t aMethod) {
    return aMethod == kStored || IsLegacyMethod(aMethod) || aMethod == kDeflated || aMethod == kDeflate64 ||
           IsLibraryMethod(aMethod);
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

void DecodeLegacy(const TAbZipItem& aItem, platform::TStream& aSource, platform::TStream& aOutput) {
    codecs::TAbUnzipHelper helper(aSource, aOutput);
    helper.SetDictionarySize(aItem.GeneralPurposeBitFlag() & 0x0002 ? codecs::ds8K : codecs::ds4K);
    helper.SetUnCompressedSize(aItem.UncompressedSize());
    helper.SetCompressionMethod(MethodOf(aItem));
    helper.SetShannonFanoTreeCount(aItem.GeneralPurposeBitFlag() & 0x0004 ? 3 : 2);
    helper.Execute();
}

void DecodeLibraryMethod(const TAbZipItem& aItem, platform::TStream& aSource, platform::TStream& aOutput) {
    switch (MethodOf(aItem)) {
    case kBzip2: {
        codecs::TBZDecompressionStream bzip2(aSource);
        CopyStored(bzip2, aOutput, aItem.UncompressedSize());
        // The bzip2 stream must end right there (its own checksum is
        // checked at its end).
        char more;
        if (bzip2.Read(&more, 1) != 0)
            throw EAbZipBadSize();
        break;
    }
    case kLZMA:
        codecs::DecompressLZMA(aSource, aOutput, aItem.UncompressedSize());
        break;
    case kWavPack:
        codecs::DecompressWavPack(aSource, aOutput);
        break;
    default:
        try {
            codecs::DecompressPPMd(aSource, aOutput);
        } catch (const codecs::EAbPPMdEndOfInput&) {
            throw EAbReadError();
        }
        break;
    }
}

void CheckVersion(const TAbZipItem& aItem) {
    if ((aItem.VersionNeededToExtract() & 0xFF) >= 64)
        throw EAbZipVersion();
}

// Positions aArchive (a stream over the archive) at the item's local header
// and reads it; the stream then stands at the first data byte.
void ReadLocalHeader(platform::TStream& aArchive, const TAbZipItem& aItem, TAbZipLocalFileHeader& aHeader) {
    CheckVersion(aItem);
    aArchive.SetPosition(aItem.RelativeOffset());
    aHeader.LoadFromStream(aArchive);
}

// The check value of an encrypted item: the high byte of its CRC-32, or of
// its time when a data descriptor follows (a writer streaming the item did
// not know the CRC-32 when it wrote the encryption header).
std::uint32_t CheckValue(const TAbZipItem& aItem, const TAbZipLocalFileHeader& aHeader) {
    if (aHeader.GeneralPurposeBitFlag() & 0x0008)
        return std::uint32_t(aHeader.LastModFileTime()) << 16;
    return aItem.CRC32();
}

// The stream of the item's compressed bytes read from aReader, decrypted
// when the item is encrypted (only through the archive's own stream). An
// item that cannot be decoded fails before a password is asked for.
std::unique_ptr<platform::TStream> OpenZipItemData(TAbZipArchive& aArchive, platform::TStream& aReader,
                                                   const TAbZipItem& aItem) {
    TAbZipLocalFileHeader header;
    ReadLocalHeader(aReader, aItem, header);
    const std::int64_t dataStart = aItem.RelativeOffset() + header.HeaderLength();
    if (aItem.CompressedSize() > aItem.DataLimit() - dataStart)
        throw EAbZipInvalidLFH();
    if (aItem.IsEncrypted() && MethodOf(aItem) == kAes)
        throw EAbZipAesNotSupported();
    if (aItem.IsEncrypted() && (aItem.GeneralPurposeBitFlag() & 0x0040))
        throw EAbZipStrongEncryptionNotSupported();
    if (aItem.UncompressedSize() > 0 && !IsSupportedMethod(MethodOf(aItem)))
        throw EAbZipInvalidMethod();
    auto data = std::make_unique<TAbUnzipSubsetStream>(aReader, aItem.CompressedSize());
    if (!aItem.IsEncrypted())
        return data;
    return OpenDecryptingStream(aArchive, std::move(data), CheckValue(aItem, header));
}

void DecodeZipItemData(const TAbProgressEvent& aOnProgress, const TAbZipItem& aItem, platform::TStream& aSource,
                       platform::TStream& aDestination) {
    // An empty item needs no decoder, whatever its method says.
    if (aItem.UncompressedSize() == 0)
        return;
    const std::uint8_t method = MethodOf(aItem);
    // Inflate computes the CRC-32 of its output anyway: once is enough.
    const bool inflated = method == kDeflated || method == kDeflate64;
    TAbUnzipOutputStream output(aDestination, aItem.UncompressedSize(), aOnProgress, !inflated);
    std::uint32_t inflatedCRC = 0;
    switch (method) {
    case kStored:
        CopyStored(aSource, output, aItem.UncompressedSize());
        break;
    case kDeflated:
    case kDeflate64: {
        codecs::TAbDeflateHelper helper;
        if (method == kDeflate64)
            helper.SetOptions(helper.Options() | codecs::dfoDeflate64);
        helper.SetStreamSize(aItem.CompressedSize());
        inflatedCRC = codecs::Inflate(aSource, output, &helper);
        break;
    }
    default:
        if (IsLibraryMethod(method))
            DecodeLibraryMethod(aItem, aSource, output);
        else if (IsLegacyMethod(method))
            DecodeLegacy(aItem, aSource, output);
        else
            throw EAbZipInvalidMethod();
        break;
    }
    if (output.BytesWritten() != aItem.UncompressedSize())
        throw EAbZipBadSize();
    if ((inflated ? inflatedCRC : output.CRC32()) != aItem.CRC32())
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
    return ExtractedMode(mode, aFolder);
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
    const std::unique_ptr<platform::TStream> source = OpenZipItemData(Sender, Sender.Stream(), Item);
    if (link) {
        platform::TMemoryStream target;
        DecodeZipItemData(Sender.OnProgress, Item, *source, target);
        RestoreSymbolicLink(Sender, std::string(target.Bytes()), UseName, hasTime ? unixTime : -1);
        return;
    }
    WriteItemFile(Sender, UseName, ItemMode(Item, false), hasTime, unixTime,
                  [&](platform::TStream& aFile) { DecodeZipItemData(Sender.OnProgress, Item, *source, aFile); });
}

std::unique_ptr<platform::TTempFileStream> DecodeZipItemAside(TAbZipArchive& Sender, const TAbZipItem& Item,
                                                              platform::TStream& Reader, const std::string& Folder,
                                                              const TAbProgressEvent& OnProgress) {
    std::int64_t unixTime = 0;
    const bool hasTime = ZipItemUnixTime(Item, unixTime);
    const std::unique_ptr<platform::TStream> source = OpenZipItemData(Sender, Reader, Item);
    return FillItemFile(Folder, ItemMode(Item, false), hasTime, unixTime,
                        [&](platform::TStream& aFile) { DecodeZipItemData(OnProgress, Item, *source, aFile); });
}

void ExtractZipItemToStream(TAbZipArchive& Sender, TAbZipItem& Item, platform::TStream& OutStream) {
    const std::unique_ptr<platform::TStream> source = OpenZipItemData(Sender, Sender.Stream(), Item);
    DecodeZipItemData(Sender.OnProgress, Item, *source, OutStream);
}

void TestZipItem(TAbZipArchive& Sender, TAbZipItem& Item) {
    TAbZipLocalFileHeader local;
    ReadLocalHeader(Sender.Stream(), Item, local);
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
