// The records of a zip file as they are read: local file header, central
// directory header and end-of-central-directory record (with its Zip64
// form). Names and comments stay raw bytes here; TAbZipItem decodes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/AbExtraField.h"
#include "platform/Stream.h"

namespace archive {

inline constexpr std::uint32_t kLocalFileHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralFileHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kEndOfCentralDirSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64EndOfCentralDirSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64EndOfCentralDirLocatorSignature = 0x07064B50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;  // also: first disk of a spanned set

inline constexpr std::uint16_t kZip64ExtraFieldID = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraFieldID = 0x7075;
inline constexpr std::uint16_t kUnicodeNameExtraFieldID = 0x554E;

enum TAbZipDeflationOption { doInvalid, doNormal, doMaximum, doFast, doSuperFast };
enum TAbZipDictionarySize { dsInvalid, ds4K, ds8K };

// The fields local and central headers share.
class TAbZipFileHeader {
public:
    bool IsValid() const { return FSignature == FValidSignature; }
    std::uint32_t Signature() const { return FSignature; }
    std::uint16_t VersionNeededToExtract() const { return FVersionNeededToExtract; }
    std::uint16_t GeneralPurposeBitFlag() const { return FGeneralPurposeBitFlag; }
    std::uint16_t CompressionMethod() const { return FCompressionMethod; }
    std::uint16_t LastModFileTime() const { return FLastModFileTime; }
    std::uint16_t LastModFileDate() const { return FLastModFileDate; }
    std::uint32_t CRC32() const { return FCRC32; }
    std::uint32_t CompressedSize() const { return FCompressedSize; }
    std::uint32_t UncompressedSize() const { return FUncompressedSize; }
    const std::string& FileName() const { return FFileName; }  // raw bytes
    const TAbExtraField& ExtraField() const { return FExtraField; }

    bool IsEncrypted() const { return (FGeneralPurposeBitFlag & 0x0001) != 0; }
    bool IsUTF8() const { return (FGeneralPurposeBitFlag & 0x0800) != 0; }
    bool HasDataDescriptor() const { return FCompressionMethod == 8 && (FGeneralPurposeBitFlag & 0x0008) != 0; }
    TAbZipDeflationOption DeflationOption() const;
    TAbZipDictionarySize DictionarySize() const;
    int ShannonFanoTreeCount() const;
    // Percent saved; 0 for an empty item.
    double CompressionRatio() const;

protected:
    explicit TAbZipFileHeader(std::uint32_t aValidSignature) : FValidSignature(aValidSignature) {}
    // Reads the fields from version-needed through extra-field length, which
    // sit at the same relative places in both header kinds.
    void ParseCommonFields(const unsigned char* aFields);

    std::uint32_t FValidSignature;
    std::uint32_t FSignature = 0;
    std::uint16_t FVersionNeededToExtract = 0;
    std::uint16_t FGeneralPurposeBitFlag = 0;
    std::uint16_t FCompressionMethod = 0;
    std::uint16_t FLastModFileTime = 0;
    std::uint16_t FLastModFileDate = 0;
    std::uint32_t FCRC32 = 0;
    std::uint32_t FCompressedSize = 0;
    std::uint32_t FUncompressedSize = 0;
    std::string FFileName;
    TAbExtraField FExtraField;
};

class TAbZipLocalFileHeader : public TAbZipFileHeader {
public:
    static constexpr std::size_t kFixedSize = 30;
    TAbZipLocalFileHeader() : TAbZipFileHeader(kLocalFileHeaderSignature) {}
    // Reads the header, name and extra field at the stream's position and
    // leaves the stream at the first data byte. EReadError when the file
    // ends early, EAbZipInvalid for a wrong signature.
    void LoadFromStream(platform::TStream& aStream);
    // The header's total length: fixed part, name and extra field.
    std::int64_t HeaderLength() const { return kFixedSize + FFileName.size() + FExtraField.Buffer().size(); }
};

class TAbZipDirectoryFileHeader : public TAbZipFileHeader {
public:
    static constexpr std::size_t kFixedSize = 46;
    TAbZipDirectoryFileHeader() : TAbZipFileHeader(kCentralFileHeaderSignature) {}
    // Parses one header from the front of aBytes and removes it from there.
    // EAbZipInvalid for a wrong signature, EReadError when aBytes ends early.
    void LoadFromBytes(std::string_view& aBytes);
    // How many bytes the header at the front of aBytes occupies; 0 when
    // even its fixed part is incomplete.
    static std::size_t LengthAt(std::string_view aBytes);

    std::uint16_t VersionMadeBy() const { return FVersionMadeBy; }
    std::uint16_t DiskNumberStart() const { return FDiskNumberStart; }
    std::uint16_t InternalFileAttributes() const { return FInternalFileAttributes; }
    std::uint32_t ExternalFileAttributes() const { return FExternalFileAttributes; }
    std::uint32_t RelativeOffset() const { return FRelativeOffset; }
    const std::string& FileComment() const { return FFileComment; }

private:
    std::uint16_t FVersionMadeBy = 0;
    std::uint16_t FDiskNumberStart = 0;
    std::uint16_t FInternalFileAttributes = 0;
    std::uint32_t FExternalFileAttributes = 0;
    std::uint32_t FRelativeOffset = 0;
    std::string FFileComment;
};

// The end-of-central-directory record, with the Zip64 values folded in.
class TAbZipDirectoryFileFooter {
public:
    static constexpr std::size_t kFixedSize = 22;
    static constexpr std::size_t kZip64RecordSize = 56;
    static constexpr std::size_t kZip64LocatorSize = 20;

    // Reads the 22-byte record and the archive comment. EReadError when the
    // file ends early, EAbZipInvalid for a wrong signature.
    void LoadFromStream(platform::TStream& aStream);
    // Reads the Zip64 record and replaces the fields that hold their marker.
    void LoadZip64FromStream(platform::TStream& aStream);
    // Any field holds its "look in the Zip64 record" marker.
    bool IsZip64() const;
    // Only the entry counts hold their marker: the record may simply count
    // 65,535 entries, which fits without Zip64 records.
    bool OnlyEntryCountsAtMarker() const;

    std::uint32_t DiskNumber() const { return FDiskNumber; }
    void SetDiskNumber(std::uint32_t aValue) { FDiskNumber = aValue; }
    std::uint32_t StartDiskNumber() const { return FStartDiskNumber; }
    std::int64_t EntriesOnDisk() const { return FEntriesOnDisk; }
    std::int64_t TotalEntries() const { return FTotalEntries; }
    std::int64_t DirectorySize() const { return FDirectorySize; }
    std::int64_t DirectoryOffset() const { return FDirectoryOffset; }
    const std::string& ZipfileComment() const { return FZipfileComment; }

private:
    std::uint32_t FDiskNumber = 0;
    std::uint32_t FStartDiskNumber = 0;
    std::int64_t FEntriesOnDisk = 0;
    std::int64_t FTotalEntries = 0;
    std::int64_t FDirectorySize = 0;
    std::int64_t FDirectoryOffset = 0;
    std::string FZipfileComment;
};

}  // namespace archive
