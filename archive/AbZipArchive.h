// A zip archive open for reading: finds the end of the central directory
// (AbZipDirectoryEnd.h), follows the Zip64 records, reads every central
// header into a TAbZipItem and hands the extraction of single items to the
// helper routines the unzipper assigns (AbUnzipItem.h).
//
// The directory is read from its start to its end, whatever the end record
// counts (AbZipDirectoryReader.h). A damaged entry that can be named
// becomes an item that fails on its own; unreadable bytes, and a count that
// disagrees with what was found (other than a 16-bit count wrapped at
// 65,536), are DirectoryProblems. Only a directory with nothing readable in
// it refuses the archive. Data in front of the archive (OffsetShift) moves
// every local header by the same amount, and the items' offsets say where
// they really are.
//
// Split and spanned sets (an end record on a disk other than the first)
// are refused with EAbSpanningNotSupported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/AbArchive.h"
#include "archive/AbZipDirectoryEnd.h"
#include "archive/AbZipHeaders.h"
#include "archive/AbZipItem.h"

namespace archive {

class TAbZipArchive;

using TAbArchiveItemExtractEvent =
    std::function<void(TAbZipArchive& Sender, TAbZipItem& Item, const std::string& NewName)>;
using TAbArchiveItemExtractToStreamEvent =
    std::function<void(TAbZipArchive& Sender, TAbZipItem& Item, platform::TStream& OutStream)>;
using TAbArchiveItemTestEvent = std::function<void(TAbZipArchive& Sender, TAbZipItem& Item)>;
// Decodes the item from Reader (a stream over the archive other than
// Sender's) into a new file in Folder and returns it (AbItemDecoders.h).
using TAbArchiveItemDecodeAsideEvent = std::function<std::unique_ptr<platform::TTempFileStream>(
    const TAbZipItem& Item, platform::TStream& Reader, const std::string& Folder, const TAbProgressEvent& OnProgress)>;

// Content probes; both keep the stream position.
TAbArchiveType ProbeZip(platform::TStream& aStream);                // atZip, atSpannedZip or atUnknown
TAbArchiveType ProbeSelfExtractingZip(platform::TStream& aStream);  // atSelfExtZip or atUnknown

class TAbZipArchive : public TAbArchive {
public:
    // Opens the file read-only; the archive owns that stream.
    explicit TAbZipArchive(const std::string& aFileName);
    // Reads the caller's stream, which must outlive the archive.
    TAbZipArchive(platform::TStream& aStream, const std::string& aArchiveName);
    ~TAbZipArchive() override;

    TAbZipItem& ZipItems(int aIndex) const { return static_cast<TAbZipItem&>(Items(aIndex)); }
    bool SupportsEmptyFolders() const override { return true; }

    const std::string& ZipfileComment() const { return FInfo.ZipfileComment(); }
    const TAbZipDirectoryFileFooter& Info() const { return FInfo; }
    bool IsExecutable() const { return FIsExecutable; }
    // For an archive behind a program stub: the smallest local header
    // offset, where the zip data starts.
    std::uint32_t StubSize() const { return FStubSize; }
    // How many bytes of other data lie in front of an archive whose offsets
    // do not count them (negative: bytes missing at its start); 0 normally.
    std::int64_t OffsetShift() const { return FOffsetShift; }

    // The password for encrypted items; the old one is wiped from memory
    // when it is replaced or the archive goes.
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& aPassword);
    std::uint8_t PasswordRetries() const { return FPasswordRetries; }
    void SetPasswordRetries(std::uint8_t aRetries) { FPasswordRetries = aRetries; }

    TAbArchiveItemExtractEvent ExtractHelper;
    TAbArchiveItemExtractToStreamEvent ExtractToStreamHelper;
    TAbArchiveItemTestEvent TestHelper;
    TAbArchiveItemDecodeAsideEvent DecodeAsideHelper;
    TAbNeedPasswordEvent OnNeedPassword;

protected:
    void UnpackItemToFile(int aIndex, const std::string& aUseName) override;
    void UnpackItemToStream(int aIndex, platform::TStream& aOutStream) override;
    void ReadItemList() override;
    void VerifyItemData(int aIndex) override;
    // Items without encryption, links or folders, of an archive opened by
    // its file name (a reader reopens that file).
    bool CanDecodeAside(int aIndex) const override;
    std::unique_ptr<platform::TStream> OpenReader() const override;
    std::unique_ptr<platform::TTempFileStream> DecodeAside(int aIndex, platform::TStream& aReader,
                                                           const std::string& aFolder,
                                                           const TAbProgressEvent& aOnProgress) override;

private:
    struct TOpenedFile {
        std::unique_ptr<platform::TStream> stream;
        int handle;
    };
    static TOpenedFile OpenBuffered(const std::string& aFileName);
    TAbZipArchive(TOpenedFile aFile, const std::string& aFileName);

    // Reads the end records and locates the central directory.
    TAbDirectoryPlacement ReadFooter();
    void ReadCentralDirectory(const TAbDirectoryPlacement& aPlace);
    // Adds the item of one central header found at aPosition.
    void AddEntry(std::string_view aHeader, bool aDamaged, std::int64_t aPosition);
    void SetDataLimits(std::int64_t aDirectoryStart);

    TAbZipDirectoryFileFooter FInfo;
    bool FIsExecutable = false;
    std::string FPassword;
    std::uint8_t FPasswordRetries = 3;
    std::uint32_t FStubSize = 0;
    std::int64_t FOffsetShift = 0;
    int FFileHandle = -1;  // of the file opened by name; -1 for the caller's stream
};

}  // namespace archive
