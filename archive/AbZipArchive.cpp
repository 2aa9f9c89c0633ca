#include "archive/AbZipArchive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/AbExceptions.h"
#include "archive/AbPaths.h"
#include "archive/AbZipBytes.h"
#include "platform/FileStream.h"

namespace archive {

namespace {

constexpr std::size_t kMaxCommentLength = 65535;

// Reads exactly aCount bytes at aPosition; false when the file is shorter.
bool ReadAt(platform::TStream& aStream, std::int64_t aPosition, void* aBuffer, std::size_t aCount) {
    if (aPosition < 0)
        return false;
    aStream.SetPosition(aPosition);
    return aStream.Read(aBuffer, aCount) == aCount;
}

bool HasZip64Locator(platform::TStream& aStream, std::int64_t aEndRecordPosition) {
    unsigned char locator[TAbZipDirectoryFileFooter::kZip64LocatorSize];
    return ReadAt(aStream, aEndRecordPosition - static_cast<std::int64_t>(sizeof locator), locator, sizeof locator) &&
           GetLE32(locator) == kZip64EndOfCentralDirLocatorSignature;
}

// An end record that describes this file: a Zip64 locator in front of it,
// or a directory that ends right where the record starts and begins with a
// central header. Bytes that merely look like an end record (inside an
// archive comment, say) practically never pass this.
bool IsConsistentEnd(platform::TStream& aStream, const unsigned char* aRecord, std::int64_t aPosition) {
    if (HasZip64Locator(aStream, aPosition))
        return true;
    const std::uint16_t entries = GetLE16(aRecord + 10);
    const std::uint32_t size = GetLE32(aRecord + 12);
    const std::uint32_t offset = GetLE32(aRecord + 16);
    if (static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(size) != aPosition)
        return false;
    if (entries == 0)
        return true;
    unsigned char signature[4];
    return ReadAt(aStream, offset, signature, sizeof signature) && GetLE32(signature) == kCentralFileHeaderSignature;
}

// Buffered forward reading of the central directory, so that archives with
// tens of thousands of entries need few system calls, while memory stays
// bounded by the largest single header whatever the directory claims.
class TDirectoryReader {
public:
    TDirectoryReader(platform::TStream& aStream, std::int64_t aStart, std::int64_t aEnd)
        : stream_(aStream), remaining_(aEnd - aStart) {
        stream_.SetPosition(aStart);
    }

    // The unread bytes, at least aCount of them unless the directory ends first.
    std::string_view Peek(std::size_t aCount) {
        if (buffer_.size() - used_ < aCount) {
            buffer_.erase(0, used_);
            used_ = 0;
            while (buffer_.size() < aCount && remaining_ > 0) {
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::int64_t>(remaining_, std::max<std::size_t>(aCount - buffer_.size(), kChunk)));
                const std::size_t old = buffer_.size();
                buffer_.resize(old + want);
                const std::size_t got = stream_.Read(buffer_.data() + old, want);
                buffer_.resize(old + got);
                remaining_ -= static_cast<std::int64_t>(got);
                if (got == 0)
                    break;
            }
        }
        return std::string_view(buffer_).substr(used_);
    }
    void Consume(std::size_t aCount) { used_ += aCount; }

private:
    static constexpr std::size_t kChunk = 256 * 1024;
    platform::TStream& stream_;
    std::int64_t remaining_;
    std::string buffer_;
    std::size_t used_ = 0;
};

bool StartsLikeProgram(const unsigned char* aHead, std::size_t aLength) {
    return (aLength >= 2 && aHead[0] == 'M' && aHead[1] == 'Z') ||
           (aLength >= 4 && std::memcmp(aHead, "\x7F" "ELF", 4) == 0);
}

}  // namespace

std::int64_t LocateDirectoryEnd(platform::TStream& aStream) {
    const std::int64_t remembered = aStream.Position();
    const std::int64_t size = aStream.Size();
    const std::int64_t fixed = TAbZipDirectoryFileFooter::kFixedSize;
    if (size < fixed)
        return -1;
    // The record and its comment are at most 22 + 65,535 bytes from the end.
    const std::int64_t tailLength = std::min<std::int64_t>(size, fixed + kMaxCommentLength);
    const std::int64_t tailStart = size - tailLength;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tailLength));
    aStream.SetPosition(tailStart);
    aStream.ReadBuffer(tail.data(), tail.size());

    std::int64_t firstFit = -1;
    for (std::int64_t p = tailLength - fixed; p >= 0; --p) {
        const unsigned char* record = tail.data() + p;
        if (GetLE32(record) != kEndOfCentralDirSignature)
            continue;
        if (GetLE16(record + 20) > tailLength - p - fixed)
            continue;  // its comment would run past the end of the file
        const std::int64_t position = tailStart + p;
        if (firstFit < 0)
            firstFit = position;
        bool consistent = false;
        try {
            consistent = IsConsistentEnd(aStream, record, position);
        } catch (const platform::EFilerError&) {
            // A candidate pointing at unreadable places is not the end record.
        }
        if (consistent) {
            aStream.SetPosition(position);
            return position;
        }
    }
    // No candidate checks out: a damaged archive. Take the last record whose
    // comment fits, so that reading the directory reports what is wrong.
    aStream.SetPosition(firstFit >= 0 ? firstFit : remembered);
    return firstFit;
}

TAbArchiveType ProbeZip(platform::TStream& aStream) {
    const std::int64_t remembered = aStream.Position();
    TAbArchiveType result = atUnknown;
    try {
        unsigned char head[4] = {};
        aStream.SetPosition(0);
        if (aStream.Read(head, sizeof head) == sizeof head && GetLE32(head) == kDataDescriptorSignature) {
            result = atSpannedZip;
        } else if (LocateDirectoryEnd(aStream) >= 0) {
            unsigned char record[TAbZipDirectoryFileFooter::kFixedSize];
            aStream.ReadBuffer(record, sizeof record);
            if (GetLE32(record) == kEndOfCentralDirSignature)
                result = GetLE16(record + 4) == 0 ? atZip : atSpannedZip;
        }
    } catch (const platform::EReadError&) {
        result = atUnknown;
    }
    aStream.SetPosition(remembered);
    return result;
}

TAbArchiveType ProbeSelfExtractingZip(platform::TStream& aStream) {
    const std::int64_t remembered = aStream.Position();
    unsigned char head[4] = {};
    aStream.SetPosition(0);
    const std::size_t got = aStream.Read(head, sizeof head);
    aStream.SetPosition(remembered);
    if (StartsLikeProgram(head, got) && ProbeZip(aStream) == atZip)
        return atSelfExtZip;
    return atUnknown;
}

TAbZipArchive::TAbZipArchive(const std::string& aFileName)
    : TAbArchive(std::make_unique<platform::TFileStream>(aFileName, platform::TFileMode::fmOpenRead), aFileName) {}

TAbZipArchive::TAbZipArchive(platform::TStream& aStream, const std::string& aArchiveName)
    : TAbArchive(aStream, aArchiveName) {}

void TAbZipArchive::ReadItemList() {
    platform::TStream& stream = Stream();
    if (stream.Size() == 0)
        return;
    unsigned char head[4] = {};
    stream.SetPosition(0);
    FIsExecutable = StartsLikeProgram(head, stream.Read(head, sizeof head));

    std::int64_t directoryStart = 0, directoryEnd = 0;
    ReadFooter(directoryStart, directoryEnd);
    ReadCentralDirectory(directoryStart, directoryEnd);
    SetDataLimits(directoryStart);
    bool ignored = false;
    ReportArchiveProgress(100, ignored);
    SetIsDirty(false);
}

void TAbZipArchive::ReadFooter(std::int64_t& aDirectoryStart, std::int64_t& aDirectoryEnd) {
    platform::TStream& stream = Stream();
    const std::int64_t tail = LocateDirectoryEnd(stream);
    if (tail < 0) {
        SetStatus(asInvalid);
        throw EAbZipInvalid();
    }
    FInfo.LoadFromStream(stream);
    aDirectoryEnd = tail;
    if (FInfo.IsZip64()) {
        unsigned char locator[TAbZipDirectoryFileFooter::kZip64LocatorSize];
        if (ReadAt(stream, tail - static_cast<std::int64_t>(sizeof locator), locator, sizeof locator) &&
            GetLE32(locator) == kZip64EndOfCentralDirLocatorSignature) {
            const std::uint32_t disks = GetLE32(locator + 16);
            FInfo.SetDiskNumber(disks > 0 ? disks - 1 : 0);
            const std::uint64_t recordPosition = GetLE64(locator + 8);
            const std::int64_t latest = tail - static_cast<std::int64_t>(sizeof locator) -
                                        static_cast<std::int64_t>(TAbZipDirectoryFileFooter::kZip64RecordSize);
            if (latest < 0 || recordPosition > static_cast<std::uint64_t>(latest))
                throw EAbZipInvalid();
            stream.SetPosition(static_cast<std::int64_t>(recordPosition));
            FInfo.LoadZip64FromStream(stream);
            aDirectoryEnd = static_cast<std::int64_t>(recordPosition);
        } else if (!FInfo.OnlyEntryCountsAtMarker()) {
            throw EAbZipInvalid();
        }
        // Otherwise the record counts exactly 65,535 entries and its writer
        // needed no Zip64 records: its own values hold.
    }
    SetSpanned(FInfo.DiskNumber() > 0);
    if (Spanned())
        throw EAbSpanningNotSupported();
    aDirectoryStart = FInfo.DirectoryOffset();
    if (aDirectoryStart < 0 || aDirectoryStart > aDirectoryEnd)
        throw EAbZipInvalid();
}

void TAbZipArchive::ReadCentralDirectory(std::int64_t aDirectoryStart, std::int64_t aDirectoryEnd) {
    TDirectoryReader reader(Stream(), aDirectoryStart, aDirectoryEnd);
    FStubSize = 0xFFFFFFFF;
    const std::int64_t total = FInfo.TotalEntries();
    while (Count() < total) {
        std::string_view bytes = reader.Peek(TAbZipDirectoryFileHeader::kFixedSize);
        if (const std::size_t length = TAbZipDirectoryFileHeader::LengthAt(bytes); length > bytes.size())
            bytes = reader.Peek(length);
        auto item = std::make_unique<TAbZipItem>();
        std::string_view rest = bytes;
        item->LoadFromBytes(rest);
        reader.Consume(bytes.size() - rest.size());
        if (FIsExecutable && item->DiskNumberStart() == 0 && item->RelativeOffset() < FStubSize)
            FStubSize = static_cast<std::uint32_t>(item->RelativeOffset());
        AddItem(std::move(item));
        bool abort = false;
        ReportArchiveProgress(PercentOf(total, Count()), abort);
        if (abort) {
            SetStatus(asInvalid);
            throw EAbUserAbort();
        }
    }
}

void TAbZipArchive::SetDataLimits(std::int64_t aDirectoryStart) {
    std::vector<TAbZipItem*> byOffset;
    byOffset.reserve(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        byOffset.push_back(&ZipItems(i));
    std::stable_sort(byOffset.begin(), byOffset.end(),
                     [](const TAbZipItem* a, const TAbZipItem* b) { return a->RelativeOffset() < b->RelativeOffset(); });
    for (std::size_t i = 0; i < byOffset.size(); ++i) {
        const std::int64_t offset = byOffset[i]->RelativeOffset();
        const bool shared = (i > 0 && byOffset[i - 1]->RelativeOffset() == offset) ||
                            (i + 1 < byOffset.size() && byOffset[i + 1]->RelativeOffset() == offset);
        std::int64_t limit = aDirectoryStart;
        if (i + 1 < byOffset.size())
            limit = std::min(limit, byOffset[i + 1]->RelativeOffset());
        // Two entries on one local header would decode the same data twice
        // (a classic way to multiply a small archive's output); neither counts.
        byOffset[i]->SetDataLimit(shared ? offset : limit);
    }
}

void TAbZipArchive::UnpackItemToFile(int aIndex, const std::string& aUseName) {
    if (!ExtractHelper)
        throw EAbZipNoExtraction();
    ExtractHelper(*this, ZipItems(aIndex), aUseName);
}

void TAbZipArchive::UnpackItemToStream(int aIndex, platform::TStream& aOutStream) {
    if (!ExtractToStreamHelper)
        throw EAbZipNoExtraction();
    ExtractToStreamHelper(*this, ZipItems(aIndex), aOutStream);
}

void TAbZipArchive::VerifyItemData(int aIndex) {
    if (!TestHelper)
        throw EAbZipNoExtraction();
    TestHelper(*this, ZipItems(aIndex));
}

}  // namespace archive
