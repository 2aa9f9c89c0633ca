// A tar archive open for reading (ustar, GNU and pax archives and the old
// V7 layout), and the base of the gzip and bzip2 archives, which present
// the tar inside them with this code.
//
// Loading walks the header sets (AbTarHeaders.h) from the start: each
// becomes a TAbTarItem, and the item's data is skipped. A zero block, an
// empty name or the end of the data ends the walk. A header that fails its
// checksum or cannot be read stops it where it is: the items before it
// stay, and the damage is one of the archive's DirectoryProblems (only an
// archive without a single readable item is refused, with EAbTarInvalid).
// An item whose data runs past the end of the archive is listed, is a
// DirectoryProblem, and fails with EAbTarTruncated when extracted or tested.
//
// Extraction: files and folders are written like zip items (AbItemFiles.h)
// with their mode (less the umask, no setuid, setgid or sticky bits) and
// time; symbolic and hard links only when they stay inside the base folder
// (AbZipLinks.h); devices, FIFOs and sockets are never created
// (EAbTarSpecialItem), and sparse, multi-volume and other item kinds this
// reader cannot restore fail with EAbTarBadOp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbArchive.h"
#include "archive/AbTarHeaders.h"

namespace archive {

// atTar when the stream starts with a complete header block whose checksum
// passes, atUnknown otherwise; keeps the stream position.
TAbArchiveType ProbeTar(platform::TStream& aStream);

// The name of the single item of a compressed file that carries none: the
// archive's file part without its extension (".tgz", ".tbz", ".tbz2" and
// ".tb2" become ".tar"), with ".out" added when it has no extension,
// "unknown" without an archive name.
std::string CompressedItemName(const std::string& aArchiveName);

class TAbTarItem : public TAbArchiveItem {
public:
    explicit TAbTarItem(TAbTarHeaderSet aHeaders);

    // The decoded header set.
    const TAbTarHeaderSet& TarItem() const { return FTarItem; }
    char LinkFlag() const { return FTarItem.LinkFlag; }
    // The target of a link item, decoded like a name.
    const std::string& LinkName() const { return FLinkName; }
    std::int64_t ModTime() const { return FTarItem.ModTime; }
    bool IsSymbolicLink() const { return LinkFlag() == '2'; }
    bool IsHardLink() const { return LinkFlag() == '1'; }
    // A device, FIFO or socket.
    bool IsSpecial() const { return LinkFlag() == '3' || LinkFlag() == '4' || LinkFlag() == '6'; }

    bool IsDirectory() const override { return LinkFlag() == '5'; }
    std::uint32_t NativeFileAttributes() const override;

private:
    TAbTarHeaderSet FTarItem;
    std::string FLinkName;
};

class TAbTarArchive : public TAbArchive {
public:
    // Opens the file read-only; the archive owns that stream.
    explicit TAbTarArchive(const std::string& aFileName);
    // Reads the caller's stream, which must outlive the archive.
    TAbTarArchive(platform::TStream& aStream, const std::string& aArchiveName);

    TAbTarItem& TarItems(int aIndex) const { return static_cast<TAbTarItem&>(Items(aIndex)); }
    bool SupportsEmptyFolders() const override { return true; }
    // The highest format among the items.
    TAbTarHeaderFormat ArchiveFormat() const { return FArchiveFormat; }

protected:
    void UnpackItemToFile(int aIndex, const std::string& aUseName) override;
    void UnpackItemToStream(int aIndex, platform::TStream& aOutStream) override;
    void ReadItemList() override;
    void VerifyItemData(int aIndex) override;

    // The stream the tar data is read from: the archive's own stream, or
    // the unpacked tar of a compressed file.
    platform::TStream& TarStream() const { return *FTarStream; }
    void SetTarStream(platform::TStream& aStream) { FTarStream = &aStream; }

private:
    // Raises the failure of an item that cannot be restored.
    void CheckExtractable(const TAbTarItem& aItem) const;
    // Copies the item's data into aOutStream, checking its size.
    void CopyItemData(const TAbTarItem& aItem, platform::TStream& aOutStream);

    platform::TStream* FTarStream;
    TAbTarHeaderFormat FArchiveFormat = UNKNOWN_FORMAT;
};

}  // namespace archive
