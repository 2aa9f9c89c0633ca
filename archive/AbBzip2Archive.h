// A bzip2 file open for reading: one item, the decompressed content of
// all its streams, or, for a bzipped tar with TarAutoHandle, the items of
// the tar inside (AbCompressedTarArchive.h).
//
// A bzip2 file may hold several streams back to back (as pbzip2 and a
// plain "cat a.bz2 b.bz2" make them); it decodes to all of them, one after
// another, as bzip2 -d does. Every block's and stream's CRC is checked by
// libbz2 (codecs/AbBzip2.h). Bytes after the last stream that do not start
// another one are ignored. Memory is the library's working set for the
// block size (under 4 MiB) plus two 64 KiB buffers, whatever the file.
// Damaged or truncated data raises EAbBzip2Error.
//
// bzip2 stores neither a name nor a size nor a time: the single item is
// named after the archive (CompressedItemName), its listed size is 0, and
// its file gets no stored time.
#pragma once

#include <memory>
#include <string>

#include "archive/AbCompressedTarArchive.h"

namespace archive {

// atBzip2, or atBzippedTar when the first 1,024 decompressed bytes (or all
// of a shorter content) start a tar archive; atUnknown when the stream does
// not start like bzip2 data. Keeps the stream position.
TAbArchiveType ProbeBzip2(platform::TStream& aStream);

class TAbBzip2Item : public TAbArchiveItem {};

class TAbBzip2Archive : public TAbCompressedTarArchive {
public:
    explicit TAbBzip2Archive(const std::string& aFileName) : TAbCompressedTarArchive(aFileName) {}
    TAbBzip2Archive(platform::TStream& aStream, const std::string& aArchiveName)
        : TAbCompressedTarArchive(aStream, aArchiveName) {}

protected:
    std::unique_ptr<TAbArchiveItem> ReadCompressedItem() override;
    void Decompress(platform::TStream& aDest, const std::function<void(std::int32_t)>& aOnProgress) override;
    bool CompressedItemTime(std::int64_t&) const override { return false; }
};

}  // namespace archive
