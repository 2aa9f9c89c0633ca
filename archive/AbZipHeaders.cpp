/*
 * Turns raw zip records into header objects. Local headers and the end record are read from a
 * stream, while central headers are parsed from a byte view that is shortened past each one. Both
 * header kinds share ParseCommonFields for the 22 bytes from version-needed through uncompressed
 * size. LoadZip64FromStream acts only on footer fields that already hold their markers, so
 * LoadFromStream has to run on the footer first.
 */
#include "archive/AbZipHeaders.h"

#include "archive/AbExceptions.h"
#include "archive/AbZipBytes.h"

namespace archive {

namespace {

[[noreturn]] void ThrowReadError() { throw platform::EReadError("Stream read error"); }

std::string ReadString(platform::TStream& aStream, std::size_t aLength) {
    std::string bytes(aLength, '\0');
    // An empty name or comment causes no stream call.
    if (aLength > 0)
        aStream.ReadBuffer(bytes.data(), aLength);
    return bytes;
}

}  // namespace

// --- Shared fields ------------------------------------------------------------

void TAbZipFileHeader::ParseCommonFields(const unsigned char* aFields) {
    // Offsets count from the shared block, which starts 4 bytes into a local header and 6 bytes
    // into a central one.
    FVersionNeededToExtract = GetLE16(aFields);
    FGeneralPurposeBitFlag = GetLE16(aFields + 2);
    FCompressionMethod = GetLE16(aFields + 4);
    FLastModFileTime = GetLE16(aFields + 6);
    FLastModFileDate = GetLE16(aFields + 8);
    FCRC32 = GetLE32(aFields + 10);
    FCompressedSize = GetLE32(aFields + 14);
    FUncompressedSize = GetLE32(aFields + 18);
}

TAbZipDeflationOption TAbZipFileHeader::DeflationOption() const {
    if (FCompressionMethod != 8)
        return doInvalid;
    static constexpr TAbZipDeflationOption kByBits[] = {doNormal, doMaximum, doFast, doSuperFast};
    // Bits 1 and 2 of the flag pick the option: a flag of 0x0004 gives (4 >> 1) & 3 = 2, which is
    // doFast.
    return kByBits[(FGeneralPurposeBitFlag >> 1) & 3];
}

TAbZipDictionarySize TAbZipFileHeader::DictionarySize() const {
    // This and ShannonFanoTreeCount apply to method 6 only, where bit 1 picks the 8K dictionary
    // and bit 2 picks three trees instead of two.
    if (FCompressionMethod != 6)
        return dsInvalid;
    return (FGeneralPurposeBitFlag & 0x0002) ? ds8K : ds4K;
}

int TAbZipFileHeader::ShannonFanoTreeCount() const {
    if (FCompressionMethod != 6)
        return 0;
    return (FGeneralPurposeBitFlag & 0x0004) ? 3 : 2;
}

double TAbZipFileHeader::CompressionRatio() const {
    if (FUncompressedSize == 0)
        return 0;
    double compressed = FCompressedSize;
    if (IsEncrypted())
        compressed -= 12;  // the encryption header is not compressed data
    // 50 compressed bytes of 200 give 100 × (1 − 0.25) = 75.
    return 100.0 * (1.0 - compressed / FUncompressedSize);
}

// --- Local header -------------------------------------------------------------

void TAbZipLocalFileHeader::LoadFromStream(platform::TStream& aStream) {
    unsigned char fixed[kFixedSize];
    aStream.ReadBuffer(fixed, sizeof fixed);
    FSignature = GetLE32(fixed);
    ParseCommonFields(fixed + 4);
    const std::size_t nameLength = GetLE16(fixed + 26);
    const std::size_t extraLength = GetLE16(fixed + 28);
    // The name and extra field, whose lengths sit at offsets 26 and 28, are read in one call and
    // split afterwards.
    std::string variable = ReadString(aStream, nameLength + extraLength);
    FFileName = variable.substr(0, nameLength);
    FExtraField.LoadFromBytes(std::string_view(variable).substr(nameLength));
    if (!IsValid())
        throw EAbZipInvalid();
}

// --- Central header -----------------------------------------------------------

std::size_t TAbZipDirectoryFileHeader::LengthAt(std::string_view aBytes) {
    if (aBytes.size() < kFixedSize)
        return 0;
    const char* fixed = aBytes.data();
    // Name, extra and comment lengths sit at 28, 30 and 32, so 46 + 10 + 4 + 0 gives 60. No
    // signature check is made here, so a header can be sized before it is judged.
    return kFixedSize + GetLE16(fixed + 28) + GetLE16(fixed + 30) + GetLE16(fixed + 32);
}

void TAbZipDirectoryFileHeader::LoadFromBytes(std::string_view& aBytes) {
    if (aBytes.size() < kFixedSize)
        ThrowReadError();
    const auto* fixed = reinterpret_cast<const unsigned char*>(aBytes.data());
    FSignature = GetLE32(fixed);
    // The lengths of a header with a wrong signature mean nothing, so the
    // signature is checked before they are used.
    if (!IsValid())
        throw EAbZipInvalid();
    FVersionMadeBy = GetLE16(fixed + 4);
    ParseCommonFields(fixed + 6);
    const std::size_t nameLength = GetLE16(fixed + 28);
    const std::size_t extraLength = GetLE16(fixed + 30);
    const std::size_t commentLength = GetLE16(fixed + 32);
    FDiskNumberStart = GetLE16(fixed + 34);
    FInternalFileAttributes = GetLE16(fixed + 36);
    FExternalFileAttributes = GetLE32(fixed + 38);
    FRelativeOffset = GetLE32(fixed + 42);
    // The total can reach 46 + 3 × 65,535; if aBytes holds less, EReadError is thrown and aBytes
    // is left as it was.
    const std::size_t total = kFixedSize + nameLength + extraLength + commentLength;
    if (aBytes.size() < total)
        ThrowReadError();
    std::string_view variable = aBytes.substr(kFixedSize, total - kFixedSize);
    FFileName.assign(variable.substr(0, nameLength));
    FExtraField.LoadFromBytes(variable.substr(nameLength, extraLength));
    FFileComment.assign(variable.substr(nameLength + extraLength));
    // aBytes then begins at whatever follows this header.
    aBytes.remove_prefix(total);
}

// --- End record -----------------------------------------------------------------

void TAbZipDirectoryFileFooter::LoadFromStream(platform::TStream& aStream) {
    unsigned char fixed[kFixedSize];
    aStream.ReadBuffer(fixed, sizeof fixed);
    if (GetLE32(fixed) != kEndOfCentralDirSignature)
        throw EAbZipInvalid();
    FDiskNumber = GetLE16(fixed + 4);
    FStartDiskNumber = GetLE16(fixed + 6);
    FEntriesOnDisk = GetLE16(fixed + 8);
    FTotalEntries = GetLE16(fixed + 10);
    FDirectorySize = GetLE32(fixed + 12);
    FDirectoryOffset = GetLE32(fixed + 16);
    FZipfileComment = ReadString(aStream, GetLE16(fixed + 20));
}

void TAbZipDirectoryFileFooter::LoadZip64FromStream(platform::TStream& aStream) {
    unsigned char record[kZip64RecordSize];
    aStream.ReadBuffer(record, sizeof record);
    if (GetLE32(record) != kZip64EndOfCentralDirSignature)
        throw EAbZipInvalid();
    // Sizes beyond 2^63 cannot describe a real file; clamping them keeps the
    // arithmetic on them signed and lets the range checks reject them.
    const auto field = [&](int aOffset) {
        const std::uint64_t value = GetLE64(record + aOffset);
        return static_cast<std::int64_t>(value > INT64_MAX ? INT64_MAX : value);
    };
    // The record holds the disk numbers at 16 and 20 in 4 bytes each, and the counts, size and
    // offset at 24, 32, 40 and 48 in 8 bytes each; a field not at its marker keeps the end
    // record's value.
    if (FDiskNumber == 0xFFFF)
        FDiskNumber = GetLE32(record + 16);
    if (FStartDiskNumber == 0xFFFF)
        FStartDiskNumber = GetLE32(record + 20);
    if (FEntriesOnDisk == 0xFFFF)
        FEntriesOnDisk = field(24);
    if (FTotalEntries == 0xFFFF)
        FTotalEntries = field(32);
    if (FDirectorySize == 0xFFFFFFFF)
        FDirectorySize = field(40);
    if (FDirectoryOffset == 0xFFFFFFFF)
        FDirectoryOffset = field(48);
}

bool TAbZipDirectoryFileFooter::IsZip64() const {
    // After LoadZip64FromStream the disk and count fields can exceed the marker, hence >=; size
    // and offset are compared with the marker alone.
    return FDiskNumber >= 0xFFFF || FStartDiskNumber >= 0xFFFF || FEntriesOnDisk >= 0xFFFF ||
           FTotalEntries >= 0xFFFF || FDirectorySize == 0xFFFFFFFF || FDirectoryOffset == 0xFFFFFFFF;
}

bool TAbZipDirectoryFileFooter::OnlyEntryCountsAtMarker() const {
    // Entry counts are not looked at, so a true result together with a true IsZip64 means the
    // counts are the only fields at their markers.
    return FDiskNumber < 0xFFFF && FStartDiskNumber < 0xFFFF && FDirectorySize != 0xFFFFFFFF &&
           FDirectoryOffset != 0xFFFFFFFF;
}

}  // namespace archive
