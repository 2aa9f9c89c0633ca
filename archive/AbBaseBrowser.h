// The root of the archive components: the archive object of the open file,
// the settings every archive type shares, the component's events, and the
// detection of the archive type.
//
// Opening. Setting FileName (or Stream) closes the open archive, detects
// the type of the new one, creates the archive object, transfers the
// component's settings and event bindings into it (InitArchive, extended by
// each component layer) and loads its directory. Item failures during an
// extraction reach OnProcessItemFailure as they happen; besides, the
// component counts them and keeps the first, so that a caller can tell a
// clean extraction from a partial one without installing a handler. The
// problems of a damaged directory that belong to no item (the archive's
// DirectoryProblems) are reported the same way as soon as the archive is
// opened, as failures of an item with an empty name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbArchive.h"
#include "archive/AbArchiveTypes.h"
#include "platform/Stream.h"

namespace archive {

// An optional visual meter that shows a percentage.
class IAbProgressMeter {
public:
    virtual ~IAbProgressMeter() = default;
    virtual void ShowPercent(std::uint8_t aProgress) = 0;
    virtual void ClearMeter() = 0;
};

// What the component remembers of an item that failed.
struct TAbItemFailure {
    std::string FileName;  // the item's stored name; empty for a directory problem
    TAbErrorClass ErrorClass = ecOther;
    std::int32_t ErrorCode = 0;
    std::string Message;  // the text of the exception behind the failure
};

// The type of an archive file, from its extension and its contents: the
// probe of the extension's family answers, and when it says atUnknown (or
// the extension names no type) the contents decide, probed in the order
// tar, gzip, bzip2, self-extracting zip, zip, cabinet.
TAbArchiveType DetectArchiveType(const std::string& aFileName);

class TAbBaseComponent : public TObject {
public:
    static std::string Version() { return "5.0"; }
};

class TAbBaseBrowser : public TAbBaseComponent {
public:
    TAbBaseBrowser() = default;
    ~TAbBaseBrowser() override;
    TAbBaseBrowser(const TAbBaseBrowser&) = delete;
    TAbBaseBrowser& operator=(const TAbBaseBrowser&) = delete;

    const std::string& FileName() const { return FFileName; }
    // Opens the archive file (empty: closes the open one). EAbFileNotFound
    // or EAbBadStream leave the previous archive open; EAbUnhandledType
    // leaves none open. From inside an event of an extraction or test of
    // the open archive it raises EAbArchiveBusy and changes nothing (so does
    // SetStream): the archive stays while the call that fires the events
    // runs on it.
    void SetFileName(const std::string& aFileName);
    // Opens an archive on the caller's stream, which must outlive it
    // (nullptr: closes the open archive).
    void SetStream(platform::TStream* aStream);
    platform::TStream* Stream() const { return FOpenedStream; }
    void OpenArchive(const std::string& aFileName) { SetFileName(aFileName); }
    void CloseArchive();

    const std::string& BaseDirectory() const { return FBaseDirectory; }
    // With an archive open the value is checked (EAbNoSuchDirectory for a
    // missing folder); without one it is stored as it is.
    void SetBaseDirectory(const std::string& aValue);
    const std::string& TempDirectory() const { return FTempDirectory; }
    void SetTempDirectory(const std::string& aValue);
    const std::string& LogFile() const { return FLogFile; }
    // Also sets Logging: on for a name, off for an empty one.
    void SetLogFile(const std::string& aValue);
    bool Logging() const { return FLogging; }
    void SetLogging(bool aValue);
    TAbArchiveType ArchiveType() const { return FArchiveType; }
    // Raises EAbArchiveBusy while the open archive is unusable (asInvalid).
    void SetArchiveType(TAbArchiveType aType);
    bool ForceType() const { return FForceType; }
    void SetForceType(bool aForce) { FForceType = aForce; }
    std::shared_ptr<IAbProgressMeter> ArchiveProgressMeter;
    std::shared_ptr<IAbProgressMeter> ItemProgressMeter;

    // The open archive, or nullptr.
    TAbArchive* Archive() const { return FArchive.get(); }
    int Count() const { return FArchive ? FArchive->Count() : 0; }
    TAbArchiveStatus Status() const { return FArchive ? FArchive->Status() : TAbArchiveStatus(0); }
    TAbArchiveItem& Items(int aIndex) const;
    int FindItem(const TAbArchiveItem& aItem) const { return FArchive ? FArchive->FindItem(aItem) : -1; }
    int FindFile(const std::string& aFileName) const { return FArchive ? FArchive->FindFile(aFileName) : -1; }
    void TagItems(const std::string& aFileMask);
    void UnTagItems(const std::string& aFileMask);
    void ClearTags();

    // Item failures since the archive was opened or ClearFailures.
    int FailureCount() const { return FFailureCount; }
    const TAbItemFailure& FirstFailure() const { return FFirstFailure; }
    void ClearFailures();

    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TNotifyEvent OnChange;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbArchiveEvent OnLoad;
    TAbArchiveItemFailureEvent OnProcessItemFailure;

protected:
    // Transfers the settings into a new archive object; each layer adds its own.
    virtual void InitArchive();
    // The open archive; raises EAbNoArchive when there is none.
    TAbArchive& RequireArchive() const;
    // Opens the same file or stream again, with the current settings.
    void Reopen();

    std::unique_ptr<TAbArchive> FArchive;

private:
    // Raises EAbArchiveBusy while a call runs on the open archive.
    void RequireNoRunningCall() const;
    void FreeArchive();
    void OpenArchiveObject(std::unique_ptr<TAbArchive> aArchive, TAbArchiveType aType);
    void ReportItemFailure(TAbArchiveItem& aItem, TAbProcessType aProcessType, TAbErrorClass aErrorClass,
                           std::int32_t aErrorCode);

    std::string FBaseDirectory;
    std::string FFileName;
    platform::TStream* FOpenedStream = nullptr;  // the caller's stream, when opened by SetStream
    std::string FLogFile;
    bool FLogging = false;
    std::string FTempDirectory;
    TAbArchiveType FArchiveType = atUnknown;
    bool FForceType = false;
    int FFailureCount = 0;
    TAbItemFailure FFirstFailure;
};

}  // namespace archive
