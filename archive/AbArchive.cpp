/*
 * Runs extraction and testing for any archive format, and leaves reading the directory and
 * decoding items to the format's hooks. Each public call checks that the archive is open and opens
 * a TBatch. It then goes through ExtractSelected or ExtractItem. For each item these confirm it,
 * make it current, build and prepare its output path, ask about overwriting, and then call
 * UnpackItemToFile or place a file that worker decoders made ahead of time. Per-item exceptions
 * become ReportFailure events. Folder modes and times gathered by DeferFolderAttributes wait until
 * the outermost TBatch ends.
 */
#include "archive/AbArchive.h"

#include <algorithm>
#include <cstdio>

#include "archive/AbExceptions.h"
#include "archive/AbItemDecoders.h"
#include "archive/AbPaths.h"
#include "platform/FileSystem.h"
#include "platform/FileUtils.h"
#include "platform/LocalTime.h"
#include "platform/SymbolicLinks.h"
#include "platform/Utf8.h"

namespace archive {

// One extraction or test call; while it runs the archive is Busy (its
// events may not close it), and when the outermost one ends, the folders
// created during it get their deferred modes and times, and the output
// folders are looked at afresh by the next call.
class TAbArchive::TBatch {
public:
    // Nested batches, such as ExtractSelected calling ExtractItem, only raise this counter, so
    // Busy stays true across the whole outer call.
    explicit TBatch(TAbArchive& aArchive) : archive_(aArchive) { ++archive_.FBatchDepth; }
    ~TBatch() {
        // Only the outermost batch does the work. For example, ExtractSelected holds depth 1 and
        // ExtractItem raises it to 2; when ExtractItem returns the depth falls to 1 and nothing is
        // applied yet.
        if (--archive_.FBatchDepth == 0) {
            archive_.ApplyFolderAttributes();
            // Forgets what the output folders looked like, so the next call checks the disk again
            // instead of trusting stale results.
            archive_.FOutputFolders.Clear();
        }
    }
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;

private:
    TAbArchive& archive_;
};

// Delegates with *aOwnedStream before taking ownership, so aOwnedStream must not be null. FStream
// keeps pointing at the same object after the unique_ptr is moved into FOwnedStream.
TAbArchive::TAbArchive(std::unique_ptr<platform::TStream> aOwnedStream, const std::string& aArchiveName)
    : TAbArchive(*aOwnedStream, aArchiveName) {
    FOwnedStream = std::move(aOwnedStream);
}

TAbArchive::TAbArchive(platform::TStream& aStream, const std::string& aArchiveName)
    : FStream(&aStream), FArchiveName(aArchiveName) {
    // Decoders report through OnProgress, which this binds to the current item's progress event.
    OnProgress = [this](std::uint8_t aProgress, bool& aAbort) { ReportDecoderProgress(aProgress, aAbort); };
    // The default base folder is the executable's folder. SetBaseDirectory raises
    // EAbNoSuchDirectory if it does not exist.
    SetBaseDirectory(platform::ExecutableFolder());
}

TAbArchive::~TAbArchive() = default;

void TAbArchive::Load() {
    // The destructor of this local fires OnLoad whether ReadItemList returns or throws. FStatus
    // becomes asIdle only when it returns.
    struct TLoaded {
        TAbArchive& archive;
        ~TLoaded() { archive.ReportLoaded(); }
    } loaded{*this};
    ReadItemList();
    FStatus = asIdle;
}

void TAbArchive::RequireOpenArchive() const {
    if (FStatus == asInvalid)
        throw EAbNoArchive();
}

void TAbArchive::SetBaseDirectory(const std::string& aValue) {
    std::string value = aValue;
    // For example, "/tmp/out/" becomes "/tmp/out", while "/" stays as it is because its size is 1.
    if (value.size() > 1 && value.back() == '/')
        value.pop_back();
    // An empty value skips the existence check and is stored as it is.
    if (!value.empty() && !platform::DirectoryExists(value))
        throw EAbNoSuchDirectory();
    FBaseDirectory = value;
}

// --- Extraction -------------------------------------------------------------

void TAbArchive::ExtractFiles(const std::string& aFileMask) { ExtractFilesEx(aFileMask, ""); }

void TAbArchive::ExtractFilesEx(const std::string& aFileMask, const std::string& aExclusionMask) {
    RequireOpenArchive();
    // Without eoCreateDirs, directory items are never selected, so they cause no prompts or
    // failures.
    const bool createDirs = FExtractOptions.Contains(eoCreateDirs);
    ExtractSelected(
        [&](const TAbArchiveItem& aItem) {
            // An item is taken when it matches aFileMask, matches no exclusion mask, and is
            // allowed as a directory. For example, "*.txt" with exclusion "tmp*" picks "a.txt" but
            // not "tmp1.txt".
            return aItem.MatchesStoredNameEx(aFileMask) &&
                   (aExclusionMask.empty() || !aItem.MatchesStoredNameEx(aExclusionMask)) &&
                   (createDirs || !aItem.IsDirectory());
        },
        false);
}

void TAbArchive::ExtractTaggedItems() {
    RequireOpenArchive();
    ExtractSelected([](const TAbArchiveItem& aItem) { return aItem.Tagged(); }, false);
}

void TAbArchive::TestTaggedItems() {
    RequireOpenArchive();
    ExtractSelected([](const TAbArchiveItem& aItem) { return aItem.Tagged(); }, true);
}

void TAbArchive::TestAt(int aIndex) {
    RequireOpenArchive();
    // The batch makes a damaged item's EAbDamagedItem and any VerifyItemData failure propagate to
    // the caller; this is not a reported event.
    TBatch batch(*this);
    BeginItem(Items(aIndex));
    VerifyItemData(aIndex);
}

void TAbArchive::ExtractSelected(const std::function<bool(const TAbArchiveItem&)>& aSelected, bool aTest) {
    const int count = Count();
    if (count < 1)
        return;
    TBatch batch(*this);
    // Test runs never decode ahead. Extraction gets null decoders when fewer than two threads are
    // set or no second reader opens.
    const std::unique_ptr<TAbItemDecoders> decoders = aTest ? nullptr : StartDecoders();
    int ahead = 0;  // the next item to consider for the decoders
    for (int i = 0; i < count; ++i) {
        // Before item i is handled, upcoming items that are both selected and decodable aside are
        // submitted while the decoders report room. ahead never falls behind i, and an index is
        // never submitted twice because ahead only grows.
        for (ahead = std::max(ahead, i); decoders && ahead < count && decoders->HasRoom(); ++ahead)
            if (aSelected(Items(ahead)) && CanDecodeAside(ahead))
                decoders->Submit(ahead);
        TAbArchiveItem& item = Items(i);
        if (aSelected(item)) {
            if (aTest) {
                BeginItem(item);
                // In test mode the first failure is not caught here; it ends the loop.
                VerifyItemData(i);
            } else {
                // ExtractItem turns per-item errors into events, so the loop continues past failed
                // items.
                ExtractItem(i, "", decoders.get());
            }
        }
        bool abort = false;
        // Progress is reported after every item, selected or not. An abort ends the whole call
        // with EAbUserAbort.
        ReportArchiveProgress(PercentOf(count, i + 1), abort);
        if (abort)
            throw EAbUserAbort();
    }
    bool ignored = false;
    // The closing 100 is sent with its abort answer ignored, since nothing is left to stop.
    ReportArchiveProgress(100, ignored);
}

bool TAbArchive::ConfirmExtraction(TAbArchiveItem& aItem) {
    // A pending action on the item calls Save, which writes nothing in this engine.
    if (aItem.Action() != aaNone)
        Save();
    bool confirm = true;
    AskProcessItem(aItem, ptExtract, confirm);
    return confirm;
}

void TAbArchive::BeginItem(TAbArchiveItem& aItem) {
    FCurrentItem = &aItem;
    if (aItem.IsDamaged())
        throw EAbDamagedItem();
}

void TAbArchive::ExtractAt(int aIndex, const std::string& aNewName) { ExtractItem(aIndex, aNewName, nullptr); }

std::unique_ptr<TAbItemDecoders> TAbArchive::StartDecoders() {
    if (FExtractThreads < 2)
        return nullptr;
    std::unique_ptr<platform::TStream> callerReader;
    try {
        // OpenReader may throw. That is treated like a null reader, and extraction falls back to
        // the calling thread.
        callerReader = OpenReader();
    } catch (const std::exception&) {
        // No second reader (no /proc, no descriptor left): one thread does it all.
    }
    if (!callerReader)
        return nullptr;
    // Nameless files in the base folder, named into their own folders later.
    const std::string folder = FBaseDirectory;
    return std::make_unique<TAbItemDecoders>(
        FExtractThreads, std::move(callerReader), [this] { return OpenReader(); },
        [this, folder](int aIndex, platform::TStream& aReader, const TAbProgressEvent& aOnProgress) {
            return DecodeAside(aIndex, aReader, folder, aOnProgress);
        });
}

std::unique_ptr<platform::TTempFileStream> TAbArchive::DecodeAside(int, platform::TStream&, const std::string&,
                                                                   const TAbProgressEvent&) {
    // Reached only when a format lets CanDecodeAside return true without overriding this hook.
    throw EAbException("This archive decodes no items on other threads");
}

bool TAbArchive::DecodedItemAborted(TAbArchiveItem& aItem) {
    bool abort = false;
    ReportItemProgress(aItem, 100, abort);
    // An abort here marks the archive asInvalid, so every later call raises EAbNoArchive.
    if (abort)
        SetStatus(asInvalid);
    return abort;
}

bool TAbArchive::PlaceDecodedFileAsNew(TAbArchiveItem& aItem, platform::TTempFileStream& aFile,
                                       const std::string& aUseName) {
    // False means the name is already taken. ExtractItem then takes the confirming path and may
    // replace the existing file.
    if (!aFile.CommitAsNew(aUseName))
        return false;
    // The events stay those of one thread: no question is asked with
    // nothing in the way, and a progress event that aborts or fails takes
    // the name away again, as if it had come first.
    try {
        if (DecodedItemAborted(aItem))
            throw EAbUserAbort();
    } catch (...) {
        // The file was already named, so an abort or a failing handler must remove it before the
        // exception goes on.
        platform::RemoveFile(aUseName);
        throw;
    }
    return true;
}

void TAbArchive::PlaceDecodedFile(TAbArchiveItem& aItem, int aIndex, platform::TTempFileStream& aFile,
                                  const std::string& aUseName) {
    // Progress comes before the commit, so an abort leaves the existing target untouched.
    if (DecodedItemAborted(aItem))
        throw EAbUserAbort();
    try {
        // Replaces what is at aUseName, unlike CommitAsNew.
        aFile.CommitAs(aUseName);
    } catch (const platform::EWriteError&) {
        // Most likely a folder on another file system than the base folder,
        // which the file cannot be linked into: decode it once more, there.
        UnpackItemToFile(aIndex, aUseName);
    }
}

void TAbArchive::ExtractItem(int aIndex, const std::string& aNewName, TAbItemDecoders* aDecoders) {
    RequireOpenArchive();
    TAbArchiveItem& item = Items(aIndex);
    TBatch batch(*this);
    // A declined item is skipped without a failure event.
    if (!ConfirmExtraction(item))
        return;
    try {
        BeginItem(item);
        std::string useName;
        // False for a folder item that must not be created, or for a name that resolves to the
        // base folder itself.
        if (!PrepareOutputPath(item, aNewName, useName))
            return;
        // A null file means no worker decoded this item, and it is unpacked on this thread.
        const std::unique_ptr<platform::TTempFileStream> file = aDecoders ? aDecoders->Take(aIndex) : nullptr;
        if (file && PlaceDecodedFileAsNew(item, *file, useName))
            return;
        // This may throw for a folder in the way; the catch below turns that into a failure event.
        if (ConfirmTarget(item, useName)) {
            if (file)
                PlaceDecodedFile(item, aIndex, *file, useName);
            else
                UnpackItemToFile(aIndex, useName);
        }
    } catch (const EAbNoSuchDirectory&) {
        // Without eoCreateDirs the caller asked for existing folders only.
        throw;
    } catch (const std::exception& e) {
        // Every other exception, including EAbUnsafePath and EAbDamagedItem, fails only this item,
        // and the caller's loop goes on.
        ReportFailure(item, ptExtract, e);
    }
}

void TAbArchive::Extract(TAbArchiveItem& aItem, const std::string& aNewName) {
    RequireOpenArchive();
    // The item is found again through its FileName; an item not in the list is skipped without an
    // error.
    const int index = FindItem(aItem);
    if (index >= 0)
        ExtractAt(index, aNewName);
}

void TAbArchive::ExtractToStream(const std::string& aFileName, platform::TStream& aStream) {
    RequireOpenArchive();
    const int index = FindFile(aFileName);
    if (index < 0)
        return;
    TAbArchiveItem& item = Items(index);
    TBatch batch(*this);
    if (!ConfirmExtraction(item))
        return;
    try {
        BeginItem(item);
        // The stream is written even if it already holds data; there is no overwrite prompt for
        // streams.
        UnpackItemToStream(index, aStream);
    } catch (const std::exception& e) {
        ReportFailure(item, ptExtract, e);
    }
}

bool TAbArchive::PrepareOutputPath(TAbArchiveItem& aItem, const std::string& aNewName, std::string& aUseName) {
    const bool isDirectory = aItem.IsDirectory();
    // A folder item is created only with both eoCreateDirs and eoRestorePath. Otherwise it yields
    // no path, and ExtractItem returns quietly.
    if (isDirectory && !(FExtractOptions.Contains(eoCreateDirs) && FExtractOptions.Contains(eoRestorePath)))
        return false;
    const bool createDirs = FExtractOptions.Contains(eoCreateDirs);
    if (!aNewName.empty()) {
        // The caller's own choice of place.
        aUseName = aNewName.front() == '/' ? aNewName : JoinPath(FBaseDirectory, aNewName);
        const std::string folder = ParentFolder(aUseName);
        if (!folder.empty() && !platform::DirectoryExists(folder)) {
            // ExtractItem re-raises this exception, so the whole extraction stops here.
            if (!createDirs)
                throw EAbNoSuchDirectory();
            CreateFolderChain(folder);
        }
    } else {
        std::string relative;
        if (!ConfinedRelativePath(aItem.FileName(), relative))
            throw EAbUnsafePath();
        if (!FExtractOptions.Contains(eoRestorePath))
            relative = relative.substr(relative.rfind('/') + 1);
        if (relative.empty()) {
            // A name made of separators and dots only: for a folder that is
            // the base folder itself, for a file it names nothing.
            if (isDirectory)
                return false;
            throw EAbUnsafePath();
        }
        // Creates or checks the folders for relative under the base folder. FOutputFolders keeps
        // what it learns until TBatch clears it.
        FOutputFolders.Prepare(FBaseDirectory, relative, isDirectory, createDirs);
        aUseName = JoinPath(FBaseDirectory, relative);
    }
    return true;
}

bool TAbArchive::ConfirmTarget(TAbArchiveItem& aItem, std::string& aUseName) {
    if (aItem.IsDirectory())
        return true;
    // Checked here rather than left to the naming at the end, so that the
    // message says what is wrong and no time is spent decoding the item.
    const platform::TPathKind kind = platform::PathKind(aUseName);
    // This fails the item before any decoding, with a message naming the folder.
    if (kind == platform::TPathKind::pkFolder)
        throw platform::EFCreateError("Cannot create file \"" + aUseName + "\": it is a folder");
    // A symbolic link counts as a file in the way when it leads to one.
    bool result = true;
    // Missing targets and links that lead nowhere are written without asking. Regular files and
    // links to existing files go to AskOverwrite.
    if (kind != platform::TPathKind::pkMissing && (kind != platform::TPathKind::pkLink || platform::FileExists(aUseName)))
        AskOverwrite(aUseName, result);
    return result;
}

void TAbArchive::ReportFailure(TAbArchiveItem& aItem, TAbProcessType aProcessType, const std::exception& aError) {
    TAbErrorClass errorClass;
    std::int32_t errorCode;
    ErrorToClassAndCode(aError, errorClass, errorCode);
    // Kept so callers can read the message through ItemFailureText while handling the event.
    FItemFailureText = aError.what();
    ReportItemFailure(aItem, aProcessType, errorClass, errorCode);
}

void TAbArchive::ReportDirectoryProblems() {
    // An item with no name stands for the whole archive in these reports.
    TAbArchiveItem whole;
    for (const std::string& problem : FDirectoryProblems) {
        FItemFailureText = problem;
        ReportItemFailure(whole, ptExtract, ecArchive, EAbDamagedItem::kErrorCode);
    }
}

void TAbArchive::ErrorToClassAndCode(const std::exception& aError, TAbErrorClass& aClass, std::int32_t& aCode) {
    aClass = ecOther;
    aCode = 0;
    // The first matching cast wins, so an exception deriving from two listed types gets the
    // earlier class. Unlisted types stay ecOther with code 0.
    if (const auto* archiveError = dynamic_cast<const EAbException*>(&aError)) {
        aClass = ecArchive;
        aCode = archiveError->ErrorCode();
    } else if (const auto* ioError = dynamic_cast<const platform::EInOutError*>(&aError)) {
        aClass = ecInOutError;
        aCode = ioError->ErrorCode();
    } else if (dynamic_cast<const platform::EFilerError*>(&aError)) {
        aClass = ecFilerError;
    } else if (dynamic_cast<const platform::EFOpenError*>(&aError)) {
        aClass = ecFileOpenError;
    } else if (dynamic_cast<const platform::EFCreateError*>(&aError)) {
        aClass = ecFileCreateError;
    }
}

// --- Tags -------------------------------------------------------------------

void TAbArchive::TagItems(const std::string& aFileMask) {
    // The mask may be a ";"-separated list. Items that do not match keep their current tag.
    for (const auto& item : FItemList)
        if (item->MatchesStoredNameEx(aFileMask))
            item->SetTagged(true);
}

void TAbArchive::UnTagItems(const std::string& aFileMask) {
    for (const auto& item : FItemList)
        if (item->MatchesStoredNameEx(aFileMask))
            item->SetTagged(false);
}

void TAbArchive::ClearTags() {
    for (const auto& item : FItemList)
        item->SetTagged(false);
}

// --- Folder attributes ------------------------------------------------------

void TAbArchive::DeferFolderAttributes(const std::string& aPath, unsigned aMode, bool aHasTime,
                                       std::int64_t aUnixTime) {
    FPendingFolders.push_back({aPath, aMode, aHasTime, aUnixTime});
}

void TAbArchive::ApplyFolderAttributes() {
    // Deepest first: a parent's time must not be touched again by a change
    // inside it, and a read-only parent must not block its children.
    std::stable_sort(FPendingFolders.begin(), FPendingFolders.end(),
                     [](const TFolderAttributes& a, const TFolderAttributes& b) { return a.path.size() > b.path.size(); });
    for (const TFolderAttributes& folder : FPendingFolders) {
        platform::SetPathMode(folder.path, folder.mode);
        if (folder.hasTime)
            platform::SetPathTime(folder.path, folder.unixTime);
    }
    // Cleared so a later batch does not apply the same folders again.
    FPendingFolders.clear();
}

// --- Event triggers ---------------------------------------------------------

void TAbArchive::ReportItemFailure(TAbArchiveItem& aItem, TAbProcessType aProcessType, TAbErrorClass aErrorClass,
                                   std::int32_t aErrorCode) {
    if (OnProcessItemFailure)
        OnProcessItemFailure(*this, aItem, aProcessType, aErrorClass, aErrorCode);
}

void TAbArchive::ReportArchiveProgress(std::uint8_t aProgress, bool& aAbort) {
    // Cleared before the handler runs, so an unset handler never aborts. The other triggers follow
    // the same pattern.
    aAbort = false;
    if (OnArchiveProgress)
        OnArchiveProgress(*this, aProgress, aAbort);
}

void TAbArchive::ReportItemProgress(TAbArchiveItem& aItem, std::uint8_t aProgress, bool& aAbort) {
    aAbort = false;
    if (OnArchiveItemProgress)
        OnArchiveItemProgress(*this, aItem, aProgress, aAbort);
}

void TAbArchive::AskOverwrite(std::string& aName, bool& aConfirm) {
    // Without a handler, an existing file is overwritten.
    aConfirm = true;
    if (OnConfirmOverwrite)
        OnConfirmOverwrite(aName, aConfirm);
}

void TAbArchive::AskProcessItem(TAbArchiveItem& aItem, TAbProcessType aProcessType, bool& aConfirm) {
    aConfirm = true;
    if (OnConfirmProcessItem)
        OnConfirmProcessItem(*this, aItem, aProcessType, aConfirm);
    // Only confirmed items are logged. ptFoundUnhandled maps to "Unhandled Entity", and every
    // other process type indexes kKindWords by its own value.
    if (aConfirm && FLogging)
        WriteLogLine(aItem.FileName(), aProcessType == ptFoundUnhandled ? 7 : static_cast<int>(aProcessType));
}

void TAbArchive::ReportLoaded() {
    if (OnLoad)
        OnLoad(*this);
}

void TAbArchive::ReportDecoderProgress(std::uint8_t aProgress, bool& aAbort) {
    aAbort = false;
    if (FCurrentItem)
        ReportItemProgress(*FCurrentItem, aProgress, aAbort);
}

// --- Log --------------------------------------------------------------------

void TAbArchive::SetLogging(bool aValue) {
    FLogging = aValue;
    // Any open log is closed first, even when logging is switched on again; a new file is then
    // created over the old one.
    FLogStream.reset();
    if (!FLogging || FLogFile.empty())
        return;
    try {
        FLogStream = std::make_unique<platform::TFileStream>(FLogFile, platform::TFileMode::fmCreate);
        // Kind 6 writes the archive name followed by " logging " as the first line.
        WriteLogLine(FArchiveName, 6);
    } catch (const std::exception&) {
        FLogStream.reset();
        throw EAbException("Error creating Log File");
    }
}

void TAbArchive::WriteLogLine(const std::string& aText, int aKind) {
    if (!FLogStream)
        return;
    static const char* const kKindWords[] = {" added ",     " deleted ", " extracted ", " freshened ",
                                             " moved ",     " replaced ", " logging ",  "Unhandled Entity"};
    const platform::LocalTime now = platform::LocalTimeNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    // Each line is the text, the kind word and a "YYYY-MM-DD hh:mm:ss" local stamp, ending in CRLF
    // and encoded as UTF-16LE.
    const std::string line = platform::Utf8ToUtf16Le(aText + kKindWords[aKind] + stamp + "\r\n");
    FLogStream->WriteBuffer(line.data(), line.size());
}

}  // namespace archive
