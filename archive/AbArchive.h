// The format-independent core of the archive subsystem.
//
// A TAbArchive holds the items of one open archive, selects them by name
// masks, decides for every item whether and where it is written, creates
// the folders the output needs, asks before overwriting, reports progress,
// and turns the failure of one item into an event instead of an abort.
// What depends on the container format (reading the directory, decoding an
// item) is left to four hooks that each archive type overrides.
//
// Output paths. An item's stored name never leads outside BaseDirectory: it
// goes through ConfinedRelativePath (AbPaths.h), and a name with a ".." part
// or a NUL fails the item with EAbUnsafePath without anything being
// written; nor is anything written through a symbolic link below
// BaseDirectory (AbOutputFolders.h). A NewName given by the caller is used
// as it is.
//
// Failures. Whatever keeps one item from being written fails that item
// alone (a damaged directory entry, a folder that cannot be created, a
// hostile name, a decoding error): it is reported through
// OnProcessItemFailure and the extraction goes on. Only a missing folder
// without eoCreateDirs, an abort and a closed archive end an extraction.
//
// Damaged directories. A format that finds its directory damaged keeps the
// entries it could read: an entry it can name becomes an item that fails
// when it is extracted or tested (IsDamaged), and what it cannot attribute
// to an item (a wrong entry count, unreadable bytes) is listed in
// DirectoryProblems.
//
// Folder attributes. Formats hand the mode and time of each folder they
// create to DeferFolderAttributes; they are applied when the extraction call
// ends, deepest folder first, so that writing a folder's contents neither
// changes its time again nor runs into its read-only mode.
//
// Changing an archive (adding, deleting, moving items, saving) is not
// supported; Save exists so that callers can treat every archive alike and
// does nothing.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbArchiveList.h"
#include "archive/AbArchiveTypes.h"
#include "archive/AbOutputFolders.h"
#include "platform/FileStream.h"
#include "platform/Stream.h"
#include "platform/TempFileStream.h"

namespace archive {

class TAbItemDecoders;

class TAbArchive : public TObject {
public:
    ~TAbArchive() override;
    TAbArchive(const TAbArchive&) = delete;
    TAbArchive& operator=(const TAbArchive&) = delete;

    // Reads the directory (ReadItemList); Status becomes asIdle when that
    // succeeds. OnLoad fires in either case.
    void Load();
    // Nothing to write: no operation of this engine changes an archive.
    void Save() {}

    // Extraction and selection. Each of these raises EAbNoArchive when Status
    // is asInvalid.
    void ExtractFiles(const std::string& aFileMask);
    void ExtractFilesEx(const std::string& aFileMask, const std::string& aExclusionMask);
    void ExtractAt(int aIndex, const std::string& aNewName);
    void Extract(TAbArchiveItem& aItem, const std::string& aNewName);
    // Writes the item of exactly that stored name into aStream; nothing
    // happens when there is no such item.
    void ExtractToStream(const std::string& aFileName, platform::TStream& aStream);
    void ExtractTaggedItems();
    // Decodes every tagged item without writing it; the first failure is raised.
    void TestTaggedItems();
    // Decodes one item without writing it; a failure is raised.
    void TestAt(int aIndex);

    void TagItems(const std::string& aFileMask);
    void UnTagItems(const std::string& aFileMask);
    void ClearTags();
    int FindFile(const std::string& aFileName) const { return FItemList.Find(aFileName); }
    int FindItem(const TAbArchiveItem& aItem) const { return FindFile(aItem.FileName()); }

    int Count() const { return FItemList.Count(); }
    TAbArchiveItem& Items(int aIndex) const { return FItemList[aIndex]; }
    const TAbArchiveList& ItemList() const { return FItemList; }
    TAbArchiveStatus Status() const { return FStatus; }
    // True while an extraction or test call runs (in its events, say).
    bool Busy() const { return FBatchDepth > 0; }
    void SetStatus(TAbArchiveStatus aStatus) { FStatus = aStatus; }
    const std::string& ArchiveName() const { return FArchiveName; }
    platform::TStream& Stream() const { return *FStream; }
    bool OwnsStream() const { return FOwnedStream != nullptr; }
    TAbArchiveItem* CurrentItem() const { return FCurrentItem; }
    bool Spanned() const { return FSpanned; }
    bool IsDirty() const { return FIsDirty; }
    virtual bool SupportsEmptyFolders() const { return false; }

    // The message of the exception behind the last item failure, for
    // callers that want more than the error class and code of the event.
    const std::string& ItemFailureText() const { return FItemFailureText; }
    // What Load found wrong with the directory beyond single items (see the
    // file comment); empty for a sound archive.
    const std::vector<std::string>& DirectoryProblems() const { return FDirectoryProblems; }
    // Reports each directory problem as the failure of an item without a
    // name (ecArchive, EAbDamagedItem's code; ItemFailureText the problem),
    // so that whoever counts and logs item failures sees them too.
    void ReportDirectoryProblems();

    // Settings.
    const std::string& BaseDirectory() const { return FBaseDirectory; }
    // A trailing "/" is dropped (not from "/" itself); a folder that does not
    // exist raises EAbNoSuchDirectory and leaves the old value.
    void SetBaseDirectory(const std::string& aValue);
    TAbExtractOptions ExtractOptions() const { return FExtractOptions; }
    void SetExtractOptions(TAbExtractOptions aOptions) { FExtractOptions = aOptions; }
    // How many threads ExtractFiles, ExtractFilesEx and ExtractTaggedItems
    // may decode items on (AbItemDecoders.h); 1, the default, decodes each
    // item on the calling thread when its turn comes. With more, events and
    // failures still come in archive order on the calling thread, but the
    // decoders report no item progress for items decoded ahead: those get
    // one OnArchiveItemProgress of 100 when their file is in place.
    int ExtractThreads() const { return FExtractThreads; }
    void SetExtractThreads(int aThreads) { FExtractThreads = aThreads < 1 ? 1 : aThreads; }
    const std::string& TempDirectory() const { return FTempDir; }
    void SetTempDirectory(const std::string& aValue) { FTempDir = aValue; }
    const std::string& LogFile() const { return FLogFile; }
    void SetLogFile(const std::string& aValue) { FLogFile = aValue; }
    bool Logging() const { return FLogging; }
    // Closes any open log; when set with a LogFile, starts a new log file
    // (EAbException "Error creating Log File" when it cannot).
    void SetLogging(bool aValue);

    // Events.
    TAbArchiveItemFailureEvent OnProcessItemFailure;
    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbArchiveEvent OnLoad;
    // Decoders report through this; it is bound to ReportDecoderProgress.
    TAbProgressEvent OnProgress;

    // Event triggers; formats and components may extend them.
    virtual void ReportItemFailure(TAbArchiveItem& aItem, TAbProcessType aProcessType, TAbErrorClass aErrorClass,
                                   std::int32_t aErrorCode);
    virtual void ReportArchiveProgress(std::uint8_t aProgress, bool& aAbort);
    virtual void ReportItemProgress(TAbArchiveItem& aItem, std::uint8_t aProgress, bool& aAbort);
    virtual void AskOverwrite(std::string& aName, bool& aConfirm);
    virtual void AskProcessItem(TAbArchiveItem& aItem, TAbProcessType aProcessType, bool& aConfirm);
    virtual void ReportLoaded();
    virtual void ReportDecoderProgress(std::uint8_t aProgress, bool& aAbort);

    // Called by formats for each folder they create (see the file comment).
    void DeferFolderAttributes(const std::string& aPath, unsigned aMode, bool aHasTime, std::int64_t aUnixTime);

    // The error class and code under which an exception is reported.
    static void ErrorToClassAndCode(const std::exception& aError, TAbErrorClass& aClass, std::int32_t& aCode);

protected:
    // The archive owns this stream (a file it opened itself).
    TAbArchive(std::unique_ptr<platform::TStream> aOwnedStream, const std::string& aArchiveName);
    // Works on the caller's stream, which must outlive the archive.
    TAbArchive(platform::TStream& aStream, const std::string& aArchiveName);

    // Format hooks. UseName is the complete output name; its folder exists.
    virtual void UnpackItemToFile(int aIndex, const std::string& aUseName) = 0;
    virtual void UnpackItemToStream(int aIndex, platform::TStream& aOutStream) = 0;
    virtual void ReadItemList() = 0;
    virtual void VerifyItemData(int aIndex) = 0;
    // Decoding on worker threads, for formats that offer it: whether an item
    // needs nothing of the calling thread; a reader over the archive of its
    // own for one worker (nullptr when there can be none); and the item
    // decoded through such a reader into a new file in aFolder, its mode
    // and time set, with aOnProgress as its decoder's progress event.
    virtual bool CanDecodeAside(int) const { return false; }
    virtual std::unique_ptr<platform::TStream> OpenReader() const { return nullptr; }
    virtual std::unique_ptr<platform::TTempFileStream> DecodeAside(int aIndex, platform::TStream& aReader,
                                                                   const std::string& aFolder,
                                                                   const TAbProgressEvent& aOnProgress);

    void AddItem(std::unique_ptr<TAbArchiveItem> aItem) { FItemList.Add(std::move(aItem)); }
    void AddDirectoryProblem(std::string aText) { FDirectoryProblems.push_back(std::move(aText)); }
    void SetSpanned(bool aSpanned) { FSpanned = aSpanned; }
    void SetIsDirty(bool aDirty) { FIsDirty = aDirty; }

private:
    class TBatch;

    void RequireOpenArchive() const;
    // Saves pending changes of the item and asks whether to extract it.
    bool ConfirmExtraction(TAbArchiveItem& aItem);
    // Makes aItem the current item; raises EAbDamagedItem for a damaged one.
    void BeginItem(TAbArchiveItem& aItem);
    // The output path for aItem in aUseName, its folders made; false when
    // the item has none (a folder not to be made).
    bool PrepareOutputPath(TAbArchiveItem& aItem, const std::string& aNewName, std::string& aUseName);
    // Whether aItem may be written to aUseName: raises when a folder is in
    // the way, asks when a file is.
    bool ConfirmTarget(TAbArchiveItem& aItem, std::string& aUseName);
    void ReportFailure(TAbArchiveItem& aItem, TAbProcessType aProcessType, const std::exception& aError);
    // The extraction loop over the items aSelected picks, with progress.
    void ExtractSelected(const std::function<bool(const TAbArchiveItem&)>& aSelected, bool aTest);
    // Worker threads for an extraction loop, when there are to be any.
    std::unique_ptr<TAbItemDecoders> StartDecoders();
    // ExtractAt, taking the item's file from aDecoders when they have it.
    void ExtractItem(int aIndex, const std::string& aNewName, TAbItemDecoders* aDecoders);
    // The one progress event of an item decoded ahead, where its decoder's
    // last one would have come; true when a handler aborted there.
    bool DecodedItemAborted(TAbArchiveItem& aItem);
    // Names the file decoded ahead for aItem when nothing has the name yet
    // (the usual case): one call, without a look at the target first.
    // False when something has it.
    bool PlaceDecodedFileAsNew(TAbArchiveItem& aItem, platform::TTempFileStream& aFile, const std::string& aUseName);
    // Names the file decoded ahead for item aIndex, replacing what is there.
    void PlaceDecodedFile(TAbArchiveItem& aItem, int aIndex, platform::TTempFileStream& aFile,
                          const std::string& aUseName);
    void ApplyFolderAttributes();
    void WriteLogLine(const std::string& aText, int aKind);

    std::unique_ptr<platform::TStream> FOwnedStream;
    platform::TStream* FStream;
    TAbArchiveStatus FStatus = asIdle;
    std::string FArchiveName;
    std::string FBaseDirectory;
    TAbArchiveItem* FCurrentItem = nullptr;
    TAbExtractOptions FExtractOptions;
    int FExtractThreads = 1;
    bool FIsDirty = false;
    TAbArchiveList FItemList;
    std::string FLogFile;
    bool FLogging = false;
    std::unique_ptr<platform::TFileStream> FLogStream;
    bool FSpanned = false;
    std::string FTempDir;
    std::string FItemFailureText;
    std::vector<std::string> FDirectoryProblems;
    TAbOutputFolders FOutputFolders;

    struct TFolderAttributes {
        std::string path;
        unsigned mode;
        bool hasTime;
        std::int64_t unixTime;
    };
    std::vector<TFolderAttributes> FPendingFolders;
    int FBatchDepth = 0;
};

}  // namespace archive
