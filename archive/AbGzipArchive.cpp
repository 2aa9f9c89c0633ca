/*
 * Presents a gzip file as an archive of one item and tells plain gzip from gzipped tar. ProbeGzip
 * reads the first member header, inflates only the start of the data and asks ProbeTar about it,
 * then restores the stream position whatever the outcome. ReadCompressedItem builds the item from
 * the first header and takes its CRC and size from the file's last eight bytes. Decompress rewinds
 * and hands the whole stream to DecodeGzipMembers.
 */
#include "archive/AbGzipArchive.h"

#include "archive/AbCharset.h"
#include "archive/AbPaths.h"
#include "codecs/Inflate.h"
#include "platform/MemoryStream.h"

namespace archive {

namespace {

// The name field's file part, decoded like an item name; empty when it
// names no file.
std::string StoredFileName(const std::string& aRaw) {
    const std::string file(FilePart(ToBackslashes(aRaw)));
    if (file == "." || file == "..")
        return {};
    // A name that looks like some other 8-bit charset is converted to UTF-8, through the OEM code
    // page when it looks like OEM text and through ANSI otherwise; any other name is kept as it
    // is.
    return DetectNameEncoding(file) == neOther8Bit ? (LooksLikeOemText(file) ? OemToUtf8(file) : AnsiToUtf8(file))
                                                   : file;
}

}  // namespace

TAbArchiveType ProbeGzip(platform::TStream& aStream) {
    const std::int64_t remembered = aStream.Position();
    TAbArchiveType result = atUnknown;
    aStream.SetPosition(0);
    TAbGzipHeaderInfo info;
    if (ReadGzipHeader(aStream, info)) {
        result = atGzip;
        platform::TMemoryStream head;
        codecs::TAbDeflateHelper helper;
        // Only a part of the data is inflated, enough for one 512-byte tar header block, so
        // probing a large file stays cheap.
        helper.SetPartialSize(512);
        try {
            codecs::Inflate(aStream, head, &helper);
            if (ProbeTar(head) == atTar)
                result = atGzippedTar;
        } catch (const std::exception&) {
            // Damaged data is still gzip; extracting it will say what is wrong.
        }
    }
    aStream.SetPosition(remembered);
    return result;
}

TAbGzFileSystem TAbGzipItem::FileSystem() const {
    const std::uint8_t os = FInfo.Header.OS;
    // OS codes 0 to 18 follow the enum's order; 255 is osUnknown and any other value osUndefined.
    if (os < 19)
        return static_cast<TAbGzFileSystem>(os);
    return os == 255 ? osUnknown : osUndefined;
}

std::unique_ptr<TAbArchiveItem> TAbGzipArchive::ReadCompressedItem() {
    TAbGzipHeaderInfo info;
    if (!ReadGzipHeader(Stream(), info))
        return nullptr;
    const std::int64_t dataStart = Stream().Position();
    std::string name = StoredFileName(info.RawFileName);
    if (name.empty())
        name = CompressedItemName(ArchiveName());
    auto item = std::make_unique<TAbGzipItem>(std::move(info));
    item->SetFileName(name);
    item->SetDiskFileName(name);
    const std::int64_t size = Stream().Size();
    // The size leaves out the 8-byte trailer, and a stream too short to hold one gives 0 instead
    // of a negative size.
    item->SetCompressedSize(std::max<std::int64_t>(size - dataStart - 8, 0));
    unsigned char tail[8];
    if (size - dataStart >= 8) {
        // These are the file's last eight bytes, so with several members they are the last
        // member's CRC and size.
        Stream().SetPosition(size - 8);
        Stream().ReadBuffer(tail, sizeof tail);
        item->SetCRC32(codecs::GzipLe32(tail));
        item->SetUncompressedSize(codecs::GzipLe32(tail + 4));
    }
    item->SetAction(aaNone);
    return item;
}

void TAbGzipArchive::Decompress(platform::TStream& aDest, const std::function<void(std::int32_t)>& aOnProgress) {
    Stream().SetPosition(0);
    DecodeGzipMembers(Stream(), aDest, aOnProgress);
}

bool TAbGzipArchive::CompressedItemTime(std::int64_t& aUnixTime) const {
    if (Count() == 0)
        return false;
    aUnixTime = static_cast<const TAbGzipItem&>(Items(0)).ModTime();
    return aUnixTime != 0;
}

}  // namespace archive
