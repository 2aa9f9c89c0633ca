/*
 * Reads a zip archive's item list and hands item extraction to helper functions assigned from
 * outside. ReadItemList first notes whether the file starts like a program. It then runs
 * ReadFooter, which finds the end record, refuses spanned sets and records FOffsetShift.
 * ReadCentralDirectory follows, feeding each central header to AddEntry, which applies that shift
 * and lowers FStubSize. Last, SetDataLimits bounds each item's data, so the three steps must run
 * in that order. ProbeZip and ProbeSelfExtractingZip guess an archive's type from its content and
 * restore the stream position afterwards.
 */
#include "archive/AbZipArchive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/AbExceptions.h"
#include "archive/AbPaths.h"
#include "archive/AbZipBytes.h"
#include "archive/AbZipDirectoryReader.h"
#include "archive/AbZipLinks.h"
#include "platform/BufferedReadStream.h"
#include "platform/FileStream.h"
#include "platform/SecureWipe.h"

namespace archive {

namespace {

bool StartsLikeProgram(const unsigned char* aHead, std::size_t aLength) {
    // True for the two-byte "MZ" of a DOS or Windows executable or the four-byte ELF magic;
    // aLength guards against a file too short to hold either.
    return (aLength >= 2 && aHead[0] == 'M' && aHead[1] == 'Z') ||
           (aLength >= 4 && std::memcmp(aHead, "\x7F" "ELF", 4) == 0);
}

}  // namespace

TAbArchiveType ProbeZip(platform::TStream& aStream) {
    const std::int64_t remembered = aStream.Position();
    TAbArchiveType result = atUnknown;
    try {
        unsigned char head[4] = {};
        aStream.SetPosition(0);
        // A split or spanned set's first piece starts with the same signature as a data
        // descriptor, so those four bytes alone mark it.
        if (aStream.Read(head, sizeof head) == sizeof head && GetLE32(head) == kDataDescriptorSignature) {
            result = atSpannedZip;
        } else if (LocateDirectoryEnd(aStream) >= 0) {
            unsigned char record[TAbZipDirectoryFileFooter::kFixedSize];
            aStream.ReadBuffer(record, sizeof record);
            // Bytes 4 and 5 hold the number of the disk the end record is on; only 0 means a
            // single-file archive.
            if (GetLE32(record) == kEndOfCentralDirSignature)
                result = GetLE16(record + 4) == 0 ? atZip : atSpannedZip;
        }
    } catch (const platform::EReadError&) {
        // A record cut short by the end of the stream makes ReadBuffer throw; that means no zip
        // rather than an error.
        result = atUnknown;
    }
    // Restored on every path, including the failed probe.
    aStream.SetPosition(remembered);
    return result;
}

TAbArchiveType ProbeSelfExtractingZip(platform::TStream& aStream) {
    const std::int64_t remembered = aStream.Position();
    unsigned char head[4] = {};
    aStream.SetPosition(0);
    const std::size_t got = aStream.Read(head, sizeof head);
    // Restored before ProbeZip, which saves and restores the position itself.
    aStream.SetPosition(remembered);
    // Both must hold: a program header at offset 0 and an end record on the first disk.
    if (StartsLikeProgram(head, got) && ProbeZip(aStream) == atZip)
        return atSelfExtZip;
    return atUnknown;
}

// Buffered, because reading an archive of many small items means many small
// reads at nearby places.
TAbZipArchive::TOpenedFile TAbZipArchive::OpenBuffered(const std::string& aFileName) {
    auto file = std::make_unique<platform::TFileStream>(aFileName, platform::TFileMode::fmOpenRead);
    // Taken before the file is moved into the buffered stream, after which file is empty.
    const int handle = file->Handle();
    return {std::make_unique<platform::TBufferedReadStream>(std::move(file)), handle};
}

// Delegates so that the stream and its handle come from a single opening of the file.
TAbZipArchive::TAbZipArchive(const std::string& aFileName) : TAbZipArchive(OpenBuffered(aFileName), aFileName) {}

TAbZipArchive::TAbZipArchive(TOpenedFile aFile, const std::string& aFileName)
    : TAbArchive(std::move(aFile.stream), aFileName), FFileHandle(aFile.handle) {}

TAbZipArchive::TAbZipArchive(platform::TStream& aStream, const std::string& aArchiveName)
    : TAbArchive(aStream, aArchiveName) {}

TAbZipArchive::~TAbZipArchive() { platform::WipeString(FPassword); }

void TAbZipArchive::SetPassword(const std::string& aPassword) {
    platform::ReplaceSecret(FPassword, aPassword);
}

void TAbZipArchive::ReadItemList() {
    platform::TStream& stream = Stream();
    // An empty stream yields no items and no error.
    if (stream.Size() == 0)
        return;
    unsigned char head[4] = {};
    stream.SetPosition(0);
    // Read's return value is passed on, so a file shorter than four bytes is judged only on the
    // bytes actually read.
    FIsExecutable = StartsLikeProgram(head, stream.Read(head, sizeof head));

    const TAbDirectoryPlacement place = ReadFooter();
    // Must follow ReadFooter, which sets the FOffsetShift that AddEntry applies.
    ReadCentralDirectory(place);
    SetDataLimits(place.start);
    bool ignored = false;
    // The abort flag is ignored here because the list is already complete.
    ReportArchiveProgress(100, ignored);
    SetIsDirty(false);
}

TAbDirectoryPlacement TAbZipArchive::ReadFooter() {
    const std::int64_t tail = LocateDirectoryEnd(Stream());
    if (tail < 0) {
        SetStatus(asInvalid);
        throw EAbZipInvalid();
    }
    const TAbDirectoryPlacement place = ReadDirectoryEnd(Stream(), tail, FInfo);
    // Spanned is set before the throw, so it still reflects the archive after the refusal.
    SetSpanned(FInfo.DiskNumber() > 0);
    if (Spanned())
        throw EAbSpanningNotSupported();
    FOffsetShift = place.shift;
    return place;
}

void TAbZipArchive::ReadCentralDirectory(const TAbDirectoryPlacement& aPlace) {
    TAbZipDirectoryReader reader(Stream(), aPlace.start, aPlace.end);
    // Starts at the largest value so that any qualifying offset lowers it; with no qualifying item
    // it stays there.
    FStubSize = 0xFFFFFFFF;
    std::int64_t unreadableFrom = -1, unreadableTo = -1;
    // Runs of adjacent unreadable pieces become one problem. Pieces at 100 of length 20 and at 120
    // of length 30 are reported once as 50 bytes at offset 100, when the next readable piece or
    // the end arrives.
    const auto reportUnreadable = [&] {
        if (unreadableFrom < 0)
            return;
        AddDirectoryProblem("the central directory is damaged: " + std::to_string(unreadableTo - unreadableFrom) +
                            " bytes at offset " + std::to_string(unreadableFrom) + " cannot be read");
        unreadableFrom = -1;
    };
    for (TAbZipDirectoryReader::TPiece piece = reader.Next(); piece.kind != TAbZipDirectoryReader::TKind::pkEnd;
         piece = reader.Next()) {
        if (piece.kind == TAbZipDirectoryReader::TKind::pkUnreadable) {
            if (unreadableFrom < 0)
                unreadableFrom = piece.position;
            unreadableTo = piece.position + piece.length;
            continue;
        }
        reportUnreadable();
        AddEntry(piece.header, piece.kind == TAbZipDirectoryReader::TKind::pkDamagedEntry, piece.position);
        bool abort = false;
        // Progress is the reader's position within the directory's bytes.
        ReportArchiveProgress(PercentOf(aPlace.end - aPlace.start, reader.Position() - aPlace.start), abort);
        if (abort) {
            SetStatus(asInvalid);
            throw EAbUserAbort();
        }
    }
    reportUnreadable();
    // A 16-bit count wraps at 65,536; writers that need no Zip64 records for
    // anything else leave it wrapped.
    const std::int64_t declared = FInfo.TotalEntries();
    const std::int64_t found = Count();
    // Declared 4464 with 70000 found passes without Zip64, since 70000 % 65536 is 4464; with Zip64
    // records the counts must match exactly.
    if (aPlace.zip64 ? found != declared : found % 65536 != declared % 65536)
        AddDirectoryProblem("the end record counts " + std::to_string(declared) +
                            (declared == 1 ? " entry" : " entries") + ", but the central directory holds " +
                            std::to_string(found));
    // An archive with no items and no problems is simply empty and is accepted.
    if (found == 0 && !DirectoryProblems().empty())
        throw EAbZipInvalid();  // nothing readable: no archive to extract from
}

void TAbZipArchive::AddEntry(std::string_view aHeader, bool aDamaged, std::int64_t aPosition) {
    auto item = std::make_unique<TAbZipItem>();
    try {
        item->LoadFromBytes(aHeader);
    } catch (const std::exception&) {
        // A header whose extra fields do not hold what it promises; its
        // name was decoded before they were looked at.
        aDamaged = true;
    }
    // A damaged header without a name cannot become an item, so it is dropped and reported
    // instead.
    if (aDamaged && item->FileName().empty()) {
        AddDirectoryProblem("the central directory entry at offset " + std::to_string(aPosition) +
                            " is damaged and has no name");
        return;
    }
    item->SetDamaged(aDamaged);
    // Every item gets the shift, damaged ones included, before its offset is compared below.
    item->ShiftOffset(FOffsetShift);
    // Only readable first-disk items of a program-stub file count. With offsets 3000 and 1200,
    // FStubSize ends at 1200.
    if (FIsExecutable && !aDamaged && item->DiskNumberStart() == 0 && item->RelativeOffset() >= 0 &&
        item->RelativeOffset() < FStubSize)
        FStubSize = static_cast<std::uint32_t>(item->RelativeOffset());
    AddItem(std::move(item));
}

void TAbZipArchive::SetDataLimits(std::int64_t aDirectoryStart) {
    std::vector<TAbZipItem*> byOffset;
    byOffset.reserve(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        if (!ZipItems(i).IsDamaged())  // never extracted, and their offsets may be anything
            byOffset.push_back(&ZipItems(i));
    // A stable sort keeps directory order among equal offsets; equal offsets end up adjacent,
    // which the shared test relies on.
    std::stable_sort(byOffset.begin(), byOffset.end(),
                     [](const TAbZipItem* a, const TAbZipItem* b) { return a->RelativeOffset() < b->RelativeOffset(); });
    for (std::size_t i = 0; i < byOffset.size(); ++i) {
        const std::int64_t offset = byOffset[i]->RelativeOffset();
        const bool shared = (i > 0 && byOffset[i - 1]->RelativeOffset() == offset) ||
                            (i + 1 < byOffset.size() && byOffset[i + 1]->RelativeOffset() == offset);
        // Items at 0 and 500 with the directory at 900 get limits 500 and 900. Two items both at
        // 500 each get 500 as their limit.
        std::int64_t limit = aDirectoryStart;
        if (i + 1 < byOffset.size())
            limit = std::min(limit, byOffset[i + 1]->RelativeOffset());
        // Two entries on one local header would decode the same data twice
        // (a classic way to multiply a small archive's output); neither counts.
        byOffset[i]->SetDataLimit(shared ? offset : limit);
    }
}

void TAbZipArchive::UnpackItemToFile(int aIndex, const std::string& aUseName) {
    // Throws EAbZipNoExtraction when no helper is assigned, and likewise for the stream, test and
    // decode-aside paths below.
    if (!ExtractHelper)
        throw EAbZipNoExtraction();
    ExtractHelper(*this, ZipItems(aIndex), aUseName);
}

void TAbZipArchive::UnpackItemToStream(int aIndex, platform::TStream& aOutStream) {
    if (!ExtractToStreamHelper)
        throw EAbZipNoExtraction();
    ExtractToStreamHelper(*this, ZipItems(aIndex), aOutStream);
}

bool TAbZipArchive::CanDecodeAside(int aIndex) const {
    const TAbZipItem& item = ZipItems(aIndex);
    // Every condition must hold, including an assigned DecodeAsideHelper.
    return DecodeAsideHelper && !item.IsDamaged() && !item.IsDirectory() && !item.IsEncrypted() &&
           !IsSymbolicLinkItem(item);
}

// The same file as the archive's own stream, even if its name has been
// taken by another file since.
std::unique_ptr<platform::TStream> TAbZipArchive::OpenReader() const {
    // A caller's stream has no handle, so no second reader can be opened over it.
    if (FFileHandle < 0 || !DecodeAsideHelper)
        return nullptr;
    // Opening through /proc gives a new open file with its own position, so reading aside does not
    // move the archive's stream.
    return OpenBuffered("/proc/self/fd/" + std::to_string(FFileHandle)).stream;
}

std::unique_ptr<platform::TTempFileStream> TAbZipArchive::DecodeAside(int aIndex, platform::TStream& aReader,
                                                                      const std::string& aFolder,
                                                                      const TAbProgressEvent& aOnProgress) {
    return DecodeAsideHelper(ZipItems(aIndex), aReader, aFolder, aOnProgress);
}

void TAbZipArchive::VerifyItemData(int aIndex) {
    if (!TestHelper)
        throw EAbZipNoExtraction();
    TestHelper(*this, ZipItems(aIndex));
}

}  // namespace archive
