#include "archive/AbZipDirectoryEnd.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "archive/AbExceptions.h"
#include "archive/AbZipBytes.h"

namespace archive {

namespace {

constexpr std::int64_t kRecordSize = TAbZipDirectoryFileFooter::kFixedSize;
constexpr std::int64_t kLocatorSize = TAbZipDirectoryFileFooter::kZip64LocatorSize;
constexpr std::int64_t kZip64RecordSize = TAbZipDirectoryFileFooter::kZip64RecordSize;
// How far from the end a well-formed end record can lie: its own size plus
// the longest comment.
constexpr std::int64_t kNearEnd = kRecordSize + 65535;
// The backward search reads the file in pieces of this size.
constexpr std::size_t kSearchChunk = 1 << 20;

// Reads exactly aCount bytes at aPosition; false when the file is shorter.
bool ReadAt(platform::TStream& aStream, std::int64_t aPosition, void* aBuffer, std::size_t aCount) {
    if (aPosition < 0)
        return false;
    aStream.SetPosition(aPosition);
    return aStream.Read(aBuffer, aCount) == aCount;
}

bool HasSignatureAt(platform::TStream& aStream, std::int64_t aPosition, std::uint32_t aSignature) {
    unsigned char bytes[4];
    return ReadAt(aStream, aPosition, bytes, sizeof bytes) && GetLE32(bytes) == aSignature;
}

bool HasZip64Locator(platform::TStream& aStream, std::int64_t aEndRecord) {
    return HasSignatureAt(aStream, aEndRecord - kLocatorSize, kZip64EndOfCentralDirLocatorSignature);
}

// An end record that describes this file (see the header). aAllowShift
// admits a directory found where the record's size, not its offset, puts
// it: data in front of the archive.
bool IsConsistentEnd(platform::TStream& aStream, const unsigned char* aRecord, std::int64_t aPosition,
                     bool aAllowShift) {
    if (HasZip64Locator(aStream, aPosition))
        return true;
    const std::int64_t entries = GetLE16(aRecord + 10);
    const std::int64_t size = GetLE32(aRecord + 12);
    const std::int64_t offset = GetLE32(aRecord + 16);
    if (entries == 0 && size == 0)
        return offset == aPosition;
    const std::int64_t start = aPosition - size;
    if (start >= 0 && (aAllowShift || start == offset) &&
        HasSignatureAt(aStream, start, kCentralFileHeaderSignature))
        return true;
    // The size may be wrong where the offset is right.
    return offset < aPosition && HasSignatureAt(aStream, offset, kCentralFileHeaderSignature);
}

// A candidate end record at aPosition: false when it cannot be the one.
bool IsEndRecordAt(platform::TStream& aStream, std::int64_t aPosition, std::int64_t aFileSize, bool& aCommentFits) {
    unsigned char record[kRecordSize];
    if (!ReadAt(aStream, aPosition, record, sizeof record))
        return false;
    const bool near = aFileSize - aPosition <= kNearEnd;
    aCommentFits = near && GetLE16(record + 20) <= aFileSize - aPosition - kRecordSize;
    // Near the end, a record whose comment runs past the end of the file is
    // not the end record; further back, something was appended after it.
    if (near && !aCommentFits)
        return false;
    try {
        return IsConsistentEnd(aStream, record, aPosition, near);
    } catch (const platform::EFilerError&) {
        return false;  // a candidate pointing at unreadable places is not the end record
    }
}

// Where the Zip64 end record lies: where the locator says, or, when data in
// front of the archive moved it, right before the locator.
std::int64_t FindZip64Record(platform::TStream& aStream, std::int64_t aEndRecord, std::uint64_t aDeclared) {
    const std::int64_t latest = aEndRecord - kLocatorSize - kZip64RecordSize;
    if (latest < 0)
        throw EAbZipInvalid();
    if (aDeclared <= static_cast<std::uint64_t>(latest) &&
        HasSignatureAt(aStream, static_cast<std::int64_t>(aDeclared), kZip64EndOfCentralDirSignature))
        return static_cast<std::int64_t>(aDeclared);
    if (HasSignatureAt(aStream, latest, kZip64EndOfCentralDirSignature))
        return latest;
    throw EAbZipInvalid();
}

}  // namespace

std::int64_t LocateDirectoryEnd(platform::TStream& aStream) {
    const std::int64_t remembered = aStream.Position();
    const std::int64_t size = aStream.Size();
    std::int64_t lastFit = -1;
    std::string chunk;
    // Pieces from the end backwards; each also holds the first 3 bytes of
    // the piece after it, so that no signature is cut in two.
    for (std::int64_t end = size; end > 0 && size >= kRecordSize;) {
        const std::int64_t start = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(kSearchChunk));
        const std::int64_t stop = std::min(size, end + 3);
        chunk.resize(static_cast<std::size_t>(stop - start));
        aStream.SetPosition(start);
        aStream.ReadBuffer(chunk.data(), chunk.size());
        const std::string_view view(chunk);
        for (std::size_t p = view.rfind("PK\x05\x06"); p != std::string_view::npos;
             p = p == 0 ? std::string_view::npos : view.rfind("PK\x05\x06", p - 1)) {
            const std::int64_t position = start + static_cast<std::int64_t>(p);
            bool commentFits = false;
            const bool found = IsEndRecordAt(aStream, position, size, commentFits);
            if (commentFits && lastFit < 0)
                lastFit = position;
            if (found) {
                aStream.SetPosition(position);
                return position;
            }
        }
        end = start;
    }
    aStream.SetPosition(lastFit >= 0 ? lastFit : remembered);
    return lastFit;
}

TAbDirectoryPlacement ReadDirectoryEnd(platform::TStream& aStream, std::int64_t aEndRecord,
                                       TAbZipDirectoryFileFooter& aFooter) {
    aStream.SetPosition(aEndRecord);
    aFooter.LoadFromStream(aStream);
    TAbDirectoryPlacement place;
    place.end = aEndRecord;
    if (aFooter.IsZip64()) {
        unsigned char locator[kLocatorSize];
        if (ReadAt(aStream, aEndRecord - kLocatorSize, locator, sizeof locator) &&
            GetLE32(locator) == kZip64EndOfCentralDirLocatorSignature) {
            const std::uint32_t disks = GetLE32(locator + 16);
            aFooter.SetDiskNumber(disks > 0 ? disks - 1 : 0);
            place.end = FindZip64Record(aStream, aEndRecord, GetLE64(locator + 8));
            aStream.SetPosition(place.end);
            aFooter.LoadZip64FromStream(aStream);
            place.zip64 = true;
        } else if (!aFooter.OnlyEntryCountsAtMarker()) {
            throw EAbZipInvalid();
        }
        // Otherwise the record counts exactly 65,535 entries and its writer
        // needed no Zip64 records: its own values hold.
    }
    const std::int64_t size = aFooter.DirectorySize();
    const std::int64_t offset = aFooter.DirectoryOffset();
    if (size == 0 && aFooter.TotalEntries() == 0) {
        place.start = place.end;
        return place;
    }
    // Two places the directory may start: where its size puts it (which
    // also covers data in front of the archive) and where its offset says.
    // The one holding a central header wins, the size's first; with neither,
    // the first that lies in the file, and the reader reports the damage.
    const std::int64_t bySize = place.end - std::min(size, place.end);
    const std::int64_t candidates[][2] = {{bySize, bySize - offset}, {offset, 0}};
    const int first = bySize >= offset ? 0 : 1;
    const std::int64_t* chosen = nullptr;
    for (int i = 0; i < 2; ++i) {
        const std::int64_t* candidate = candidates[(first + i) % 2];
        if (candidate[0] < 0 || candidate[0] >= place.end)
            continue;
        if (HasSignatureAt(aStream, candidate[0], kCentralFileHeaderSignature)) {
            chosen = candidate;
            break;
        }
        if (!chosen)
            chosen = candidate;
    }
    if (!chosen)
        throw EAbZipInvalid();
    place.start = chosen[0];
    place.shift = chosen[1];
    return place;
}

}  // namespace archive
