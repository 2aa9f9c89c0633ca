/*
 * Reads tar archives. ReadItemList starts at offset 0 and walks the header sets, turning each one
 * into a TAbTarItem and jumping over its data to the next header. Damage is recorded as a
 * directory problem rather than raised, as long as at least one item was read. File, stream and
 * test extraction all copy item data through CopyItemData, which seeks TarStream to the item's
 * data start and copies exactly DataSize bytes. TarStream is one shared read position, so every
 * reader here sets it before reading and none relies on where the previous call left it.
 */
#include "archive/AbTarArchive.h"

#include <algorithm>

#include "archive/AbBitBucketStream.h"
#include "archive/AbCharset.h"
#include "archive/AbExceptions.h"
#include "archive/AbItemFiles.h"
#include "archive/AbPaths.h"
#include "archive/AbUnzipStreams.h"
#include "archive/AbZipItem.h"
#include "archive/AbZipLinks.h"
#include "platform/BufferedReadStream.h"
#include "platform/FileStream.h"

namespace archive {

namespace {

// Names are bytes: valid UTF-8 is taken as it is, other 8-bit text is read
// in the code page that suits it, as for zip names.
std::string DecodeTarName(const std::string& aRaw) {
    // Names that DetectNameEncoding does not class as other 8-bit text are kept byte for byte. All
    // other names are converted to UTF-8 from the OEM or the ANSI code page, whichever
    // LooksLikeOemText picks.
    if (DetectNameEncoding(aRaw) != neOther8Bit)
        return aRaw;
    return LooksLikeOemText(aRaw) ? OemToUtf8(aRaw) : AnsiToUtf8(aRaw);
}

std::int64_t RoundUpToBlock(std::int64_t aSize) {
    // Rounds up to a whole number of tar blocks: 0 stays 0, 1 byte takes one block, and one block
    // plus one byte takes two.
    return (aSize + kTarBlockSize - 1) / kTarBlockSize * kTarBlockSize;
}

// The Unix file type bits for a type flag.
std::uint32_t FileTypeBits(char aFlag) {
    // Any flag not listed here, including regular files and hard links, gets the regular-file
    // bits.
    switch (aFlag) {
    case '2': return 0xA000;
    case '3': return 0x2000;
    case '4': return 0x6000;
    case '5': return 0x4000;
    case '6': return 0x1000;
    default: return 0x8000;
    }
}

}  // namespace

TAbArchiveType ProbeTar(platform::TStream& aStream) {
    // The first block is read from offset 0 whatever the current position, and the position is put
    // back afterwards. A stream shorter than one block is not a tar.
    const std::int64_t remembered = aStream.Position();
    std::string block(static_cast<std::size_t>(kTarBlockSize), '\0');
    aStream.SetPosition(0);
    const std::size_t got = aStream.Read(block.data(), block.size());
    aStream.SetPosition(remembered);
    return got == block.size() && TarChecksumPasses(block) ? atTar : atUnknown;
}

std::string CompressedItemName(const std::string& aArchiveName) {
    // The name is put in backslash form first, so FilePart strips folders written with either
    // separator.
    const std::string file(FilePart(ToBackslashes(aArchiveName)));
    if (file.empty())
        return "unknown";
    // Extensions are compared after lowering ASCII letters. 'Backup.TGZ' gives 'Backup.tar',
    // 'data.gz' gives 'data' and 'README' gives 'README.out'. A leading dot, as in '.profile',
    // counts as no extension and gives '.profile.out'.
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return file + ".out";
    std::string extension = file.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const bool tar = extension == ".tgz" || extension == ".tbz" || extension == ".tbz2" || extension == ".tb2";
    return file.substr(0, dot) + (tar ? ".tar" : "");
}

TAbTarItem::TAbTarItem(TAbTarHeaderSet aHeaders)
    : FTarItem(std::move(aHeaders)), FLinkName(DecodeTarName(FTarItem.LinkName)) {
    SetFileName(DecodeTarName(FTarItem.Name));
    SetDiskFileName(FileName());
    SetUncompressedSize(FTarItem.Size);
    // The compressed size is the data actually stored in the archive. DataSize makes it 0 for
    // links, devices and folders even when the header states a size.
    SetCompressedSize(FTarItem.DataSize());
    SetExternalFileAttributes(static_cast<std::uint32_t>(FTarItem.Mode));
}

std::uint32_t TAbTarItem::NativeFileAttributes() const {
    // Only the permission bits of the stored mode are kept. The file type always comes from the
    // link flag, so type bits in the mode that disagree with the flag have no effect.
    return UnixModeToAttributes((static_cast<std::uint32_t>(FTarItem.Mode) & 07777) | FileTypeBits(LinkFlag()));
}

// Buffered, because the walk over many small items reads a header here and
// there.
TAbTarArchive::TAbTarArchive(const std::string& aFileName)
    : TAbArchive(std::make_unique<platform::TBufferedReadStream>(
                     std::make_unique<platform::TFileStream>(aFileName, platform::TFileMode::fmOpenRead)),
                 aFileName),
      FTarStream(&Stream()) {}

TAbTarArchive::TAbTarArchive(platform::TStream& aStream, const std::string& aArchiveName)
    : TAbArchive(aStream, aArchiveName), FTarStream(&aStream) {}

void TAbTarArchive::ReadItemList() {
    platform::TStream& stream = TarStream();
    const std::int64_t size = stream.Size();
    // An empty stream counts as a V7 archive with no items. Otherwise the format starts unknown
    // and rises to the highest format any item reports, compared by enum value.
    FArchiveFormat = size == 0 ? V7_FORMAT : UNKNOWN_FORMAT;
    stream.SetPosition(0);
    for (std::int64_t position = 0;;) {
        if (position >= size) {
            // Every writer ends an archive with zero blocks; without them
            // the archive was most likely cut short after an item.
            if (size > 0)
                AddDirectoryProblem("the archive ends without its end marker: it may have been cut short");
            break;
        }
        TAbTarHeaderSet headers;
        std::string problem;
        const TAbTarRead read = ReadTarHeaderSet(stream, headers, problem);
        if (read == TAbTarRead::trEnd)
            break;
        if (read == TAbTarRead::trDamaged) {
            AddDirectoryProblem(problem);
            // Damage after at least one good item only ends the list. Damage at the very first
            // header refuses the whole archive.
            if (Count() == 0)
                throw EAbTarInvalid();  // nothing readable: no archive to extract from
            break;
        }
        FArchiveFormat = std::max(FArchiveFormat, headers.ArchiveFormat);
        // The next header starts after the item's data, rounded up to whole blocks. This is
        // computed before the headers are moved into the item.
        position = headers.DataStart() + RoundUpToBlock(headers.DataSize());
        auto item = std::make_unique<TAbTarItem>(std::move(headers));
        // An item whose data runs past the end is still listed so that it can be named and
        // reported. The walk stops after it, since no header can follow.
        const bool truncated = item->TarItem().DataStart() + item->TarItem().DataSize() > size;
        if (truncated)
            AddDirectoryProblem("the archive ends inside the data of " + item->FileName());
        AddItem(std::move(item));
        bool abort = false;
        // Progress is capped because the next position of a truncated item lies past the end of
        // the stream.
        ReportArchiveProgress(PercentOf(size, std::min(position, size)), abort);
        if (abort) {
            // A user abort leaves the archive marked invalid, holding whatever items were already
            // added.
            SetStatus(asInvalid);
            throw EAbUserAbort();
        }
        if (truncated)
            break;
        stream.SetPosition(position);
    }
    bool ignored = false;
    // The final 100 is reported even when the walk ended on damage, and its abort answer is
    // ignored.
    ReportArchiveProgress(100, ignored);
    SetIsDirty(false);
}

void TAbTarArchive::CheckExtractable(const TAbTarItem& aItem) const {
    // Devices, FIFOs and sockets also have the UNSUPPORTED_ITEM type. This test must come first so
    // that they raise EAbTarSpecialItem rather than EAbTarBadOp.
    if (aItem.IsSpecial())
        throw EAbTarSpecialItem();
    if (aItem.TarItem().ItemType != SUPPORTED_ITEM)
        throw EAbTarBadOp();
    if (aItem.TarItem().DataStart() + aItem.TarItem().DataSize() > TarStream().Size())
        throw EAbTarTruncated();
}

void TAbTarArchive::CopyItemData(const TAbTarItem& aItem, platform::TStream& aOutStream) {
    const std::int64_t size = aItem.TarItem().DataSize();
    // The check is repeated here because VerifyItemData reaches this method without going through
    // CheckExtractable.
    if (aItem.TarItem().DataStart() + size > TarStream().Size())
        throw EAbTarTruncated();
    // A zero-size item writes nothing and leaves TarStream where it was.
    if (size == 0)
        return;
    TarStream().SetPosition(aItem.TarItem().DataStart());
    // The subset stream stops reading at the item's last byte, so block padding and the following
    // headers are never copied.
    TAbUnzipSubsetStream data(TarStream(), size);
    TAbUnzipOutputStream output(aOutStream, size, OnProgress);
    output.CopyFrom(data, size);
}

void TAbTarArchive::UnpackItemToFile(int aIndex, const std::string& aUseName) {
    const TAbTarItem& item = TarItems(aIndex);
    CheckExtractable(item);
    const unsigned permissions = static_cast<unsigned>(item.TarItem().Mode);
    if (item.IsDirectory()) {
        CreateFolderChain(aUseName);
        // A folder's mode and time are handed to DeferFolderAttributes rather than set here.
        DeferFolderAttributes(aUseName, ExtractedMode(permissions, true), true, item.ModTime());
    } else if (item.IsSymbolicLink()) {
        // Links are restored by the AbZipLinks helpers, from the decoded link target.
        RestoreSymbolicLink(*this, item.LinkName(), aUseName, item.ModTime());
    } else if (item.IsHardLink()) {
        RestoreHardLink(*this, item.LinkName(), aUseName);
    } else {
        WriteItemFile(*this, aUseName, ExtractedMode(permissions, false), true, item.ModTime(),
                      [&](platform::TStream& aFile) { CopyItemData(item, aFile); });
    }
}

void TAbTarArchive::UnpackItemToStream(int aIndex, platform::TStream& aOutStream) {
    const TAbTarItem& item = TarItems(aIndex);
    CheckExtractable(item);
    CopyItemData(item, aOutStream);
}

void TAbTarArchive::VerifyItemData(int aIndex) {
    // The header is read again (its checksum is checked on the way), and
    // the data must be there in full.
    const TAbTarItem& item = TarItems(aIndex);
    // Reading the set again from the item's recorded header position rechecks every block of it,
    // long-name and pax blocks included. The freshly read headers are only checked; the listed
    // item is kept as it was.
    TarStream().SetPosition(item.TarItem().StreamPosition);
    TAbTarHeaderSet headers;
    std::string problem;
    if (ReadTarHeaderSet(TarStream(), headers, problem) != TAbTarRead::trItem)
        throw EAbTarInvalid();
    // The data goes to a bit bucket, so the test reads every byte of the item without storing any
    // of it.
    TAbBitBucketStream bucket(0);
    CopyItemData(item, bucket);
}

}  // namespace archive
