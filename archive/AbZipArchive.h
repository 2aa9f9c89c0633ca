// A zip archive open for reading: finds the end of the central directory,
// follows the Zip64 records, reads every central header into a TAbZipItem
// and hands the extraction of single items to the helper routines the
// unzipper assigns (AbUnzipItem.h).
//
// Finding the directory. The end record is searched from the end of the
// file backwards, and the first candidate that is consistent (its comment
// fits the file, and its directory ends where it starts and begins with a
// central header, or a Zip64 locator precedes it) wins, so that an end-record signature inside an archive comment
// does not hide the real one. The Zip64 locator is expected directly in
// front of the end record; an end record that counts 65,535 entries but
// has no Zip64 records is read with its own values.
//
// Split and spanned sets (an end record on a disk other than the first)
// are refused with EAbSpanningNotSupported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/AbArchive.h"
#include "archive/AbZipHeaders.h"
#include "archive/AbZipItem.h"

namespace archive {

class TAbZipArchive;

using TAbArchiveItemExtractEvent =
    std::function<void(TAbZipArchive& Sender, TAbZipItem& Item, const std::string& NewName)>;
using TAbArchiveItemExtractToStreamEvent =
    std::function<void(TAbZipArchive& Sender, TAbZipItem& Item, platform::TStream& OutStream)>;
using TAbArchiveItemTestEvent = std::function<void(TAbZipArchive& Sender, TAbZipItem& Item)>;

// The position of the end-of-central-directory record, with the stream left
// there; -1 (and the position unchanged) when there is none.
std::int64_t LocateDirectoryEnd(platform::TStream& aStream);

// Content probes; both keep the stream position.
TAbArchiveType ProbeZip(platform::TStream& aStream);                // atZip, atSpannedZip or atUnknown
TAbArchiveType ProbeSelfExtractingZip(platform::TStream& aStream);  // atSelfExtZip or atUnknown

class TAbZipArchive : public TAbArchive {
public:
    // Opens the file read-only; the archive owns that stream.
    explicit TAbZipArchive(const std::string& aFileName);
    // Reads the caller's stream, which must outlive the archive.
    TAbZipArchive(platform::TStream& aStream, const std::string& aArchiveName);

    TAbZipItem& ZipItems(int aIndex) const { return static_cast<TAbZipItem&>(Items(aIndex)); }
    bool SupportsEmptyFolders() const override { return true; }

    const std::string& ZipfileComment() const { return FInfo.ZipfileComment(); }
    const TAbZipDirectoryFileFooter& Info() const { return FInfo; }
    bool IsExecutable() const { return FIsExecutable; }
    // For an archive behind a program stub: the smallest local header
    // offset, where the zip data starts.
    std::uint32_t StubSize() const { return FStubSize; }

    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& aPassword) { FPassword = aPassword; }
    std::uint8_t PasswordRetries() const { return FPasswordRetries; }
    void SetPasswordRetries(std::uint8_t aRetries) { FPasswordRetries = aRetries; }

    TAbArchiveItemExtractEvent ExtractHelper;
    TAbArchiveItemExtractToStreamEvent ExtractToStreamHelper;
    TAbArchiveItemTestEvent TestHelper;
    TAbNeedPasswordEvent OnNeedPassword;

protected:
    void UnpackItemToFile(int aIndex, const std::string& aUseName) override;
    void UnpackItemToStream(int aIndex, platform::TStream& aOutStream) override;
    void ReadItemList() override;
    void VerifyItemData(int aIndex) override;

private:
    // Locates the central directory; returns its start and end positions.
    void ReadFooter(std::int64_t& aDirectoryStart, std::int64_t& aDirectoryEnd);
    void ReadCentralDirectory(std::int64_t aDirectoryStart, std::int64_t aDirectoryEnd);
    void SetDataLimits(std::int64_t aDirectoryStart);

    TAbZipDirectoryFileFooter FInfo;
    bool FIsExecutable = false;
    std::string FPassword;
    std::uint8_t FPasswordRetries = 3;
    std::uint32_t FStubSize = 0;
};

}  // namespace archive
