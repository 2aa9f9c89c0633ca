/*
 * Turns a file name or a caller's stream into a loaded archive object and relays that object's
 * events to the component. SetFileName and SetStream both refuse while a call runs on the open
 * archive, free it (saving first), pick a type (the forced FArchiveType or a detected one), create
 * the matching archive class and hand it to OpenArchiveObject, which resets the failure record,
 * wires settings and handlers through InitArchive and loads. The setters store each setting and
 * forward it to an open archive, so it applies now and to every later one. FFileName and
 * FOpenedStream record how the archive was opened, which Reopen replays.
 */
#include "archive/AbBaseBrowser.h"

#include <cstring>

#include "archive/AbBzip2Archive.h"
#include "archive/AbExceptions.h"
#include "archive/AbGzipArchive.h"
#include "archive/AbTarArchive.h"
#include "archive/AbZipArchive.h"
#include "platform/FileStream.h"
#include "platform/FileUtils.h"

namespace archive {

namespace {

TAbArchiveType TypeFromExtension(const std::string& aFileName) {
    // A dot before the last slash belongs to a folder name, as in "dir.d/file", which gives
    // atUnknown.
    const std::size_t slash = aFileName.rfind('/');
    const std::size_t dot = aFileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return atUnknown;
    // Only the last extension counts: "a/b.tar.gz" yields ".GZ", so atGzip.
    std::string extension = aFileName.substr(dot);
    // Upper-cased so that ".zip", ".Zip" and ".ZIP" all match the table.
    for (char& c : extension)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    static const struct {
        const char* extension;
        TAbArchiveType type;
    } kTypes[] = {{".ZIP", atZip},        {".JAR", atZip},   {".EXE", atSelfExtZip}, {".TAR", atTar},
                  {".GZ", atGzip},        {".TGZ", atGzippedTar}, {".CAB", atCab},   {".BZ2", atBzip2},
                  {".TBZ", atBzippedTar}};
    for (const auto& entry : kTypes)
        if (extension == entry.extension)
            return entry.type;
    return atUnknown;
}

// Cabinet files start with "MSCF" and four zero bytes. They are only
// recognised, to be refused as unhandled.
TAbArchiveType ProbeCabinet(platform::TStream& aStream) {
    // The position is put back afterwards so that the probes can run one after another on the same
    // stream.
    const std::int64_t remembered = aStream.Position();
    char head[8] = {};
    aStream.SetPosition(0);
    const std::size_t got = aStream.Read(head, sizeof head);
    aStream.SetPosition(remembered);
    // A stream shorter than eight bytes reads short and is never a cabinet.
    return got == sizeof head && std::memcmp(head, "MSCF\0\0\0\0", 8) == 0 ? atCab : atUnknown;
}

// The formats with a mark at their very start go first: a tar, gzip or
// bzip2 file may well end with a zip archive (the last file of a tar, say)
// and would pass the zip probe, which looks at the end.
TAbArchiveType ProbeContents(platform::TStream& aStream) {
    // The first probe that answers anything but atUnknown decides.
    for (auto probe : {ProbeTar, ProbeGzip, ProbeBzip2, ProbeSelfExtractingZip, ProbeZip, ProbeCabinet})
        if (const TAbArchiveType type = probe(aStream); type != atUnknown)
            return type;
    return atUnknown;
}

// The archive object for a detected type, on the file aFileName or, when
// given, on the caller's stream aStream.
std::unique_ptr<TAbArchive> CreateArchive(TAbArchiveType aType, const std::string& aFileName,
                                          platform::TStream* aStream) {
    // With aStream the archive works on the caller's stream and carries aFileName only as its
    // name; without it the archive opens the file itself.
    const auto make = [&]<typename Archive>() -> std::unique_ptr<Archive> {
        return aStream ? std::make_unique<Archive>(*aStream, aFileName) : std::make_unique<Archive>(aFileName);
    };
    switch (aType) {
    case atZip: case atSpannedZip: case atSelfExtZip: return make.operator()<TAbZipArchive>();
    case atTar: return make.operator()<TAbTarArchive>();
    case atGzip: case atGzippedTar: {
        auto archive = make.operator()<TAbGzipArchive>();
        // One gzip class serves both types; the flag tells it whether the decompressed data is a
        // tar.
        archive->SetIsCompressedTar(aType == atGzippedTar);
        return archive;
    }
    case atBzip2: case atBzippedTar: {
        auto archive = make.operator()<TAbBzip2Archive>();
        archive->SetIsCompressedTar(aType == atBzippedTar);
        return archive;
    }
    // atUnknown and atCab arrive here, so a cabinet is detected but refused with EAbUnhandledType.
    default: throw EAbUnhandledType();
    }
}

}  // namespace

TAbArchiveType DetectArchiveType(const std::string& aFileName) {
    const TAbArchiveType fromExtension = TypeFromExtension(aFileName);
    // A missing or empty file gives nothing to probe, so the extension alone answers.
    if (!platform::FileExists(aFileName))
        return fromExtension;
    platform::TFileStream stream(aFileName, platform::TFileMode::fmOpenRead);
    if (stream.Size() == 0)
        return fromExtension;
    TAbArchiveType type = atUnknown;
    // Only the probe of the extension's family runs here; an extension of atUnknown skips straight
    // to probing the contents.
    switch (fromExtension) {
    case atZip: type = ProbeZip(stream); break;
    case atSelfExtZip: type = ProbeSelfExtractingZip(stream); break;
    case atCab: type = ProbeCabinet(stream); break;
    case atTar: type = ProbeTar(stream); break;
    case atGzip: case atGzippedTar: type = ProbeGzip(stream); break;
    case atBzip2: case atBzippedTar: type = ProbeBzip2(stream); break;
    default: break;
    }
    // A name can lie (a tar.gz saved as ".zip"): the contents decide then.
    return type != atUnknown ? type : ProbeContents(stream);
}

TAbBaseBrowser::~TAbBaseBrowser() = default;

void TAbBaseBrowser::SetFileName(const std::string& aFileName) {
    // Checked before anything changes, so a busy archive keeps its name, stream and object.
    RequireNoRunningCall();
    // These checks run before FreeArchive, which is why EAbFileNotFound and EAbBadStream leave the
    // previous archive open.
    if (!aFileName.empty()) {
        if (!platform::FileExists(aFileName))
            throw EAbFileNotFound();
        bool readable = false;
        try {
            // A file that cannot be opened counts as unreadable too and raises EAbBadStream rather
            // than the stream's own error.
            readable = platform::TFileStream(aFileName, platform::TFileMode::fmOpenRead).Size() > 0;
        } catch (const std::exception&) {
            readable = false;
        }
        if (!readable)
            throw EAbBadStream();
    }
    FFileName = aFileName;
    // Cleared so that Reopen takes the file branch.
    FOpenedStream = nullptr;
    FreeArchive();
    if (!aFileName.empty()) {
        const TAbArchiveType type = FForceType ? FArchiveType : DetectArchiveType(aFileName);
        // If CreateArchive raises EAbUnhandledType the old archive is already freed and FFileName
        // holds the new name, so no archive is open and OnChange does not fire.
        OpenArchiveObject(CreateArchive(type, aFileName, nullptr), type);
    }
    // Fires on closing (empty name) as well as on opening.
    if (OnChange)
        OnChange(*this);
}

void TAbBaseBrowser::SetStream(platform::TStream* aStream) {
    RequireNoRunningCall();
    // Cleared so that Reopen takes the stream branch.
    FFileName.clear();
    FreeArchive();
    FOpenedStream = aStream;
    if (aStream) {
        // A stream has no extension, so unless the type is forced the contents alone decide.
        const TAbArchiveType type = FForceType ? FArchiveType : ProbeContents(*aStream);
        OpenArchiveObject(CreateArchive(type, "", aStream), type);
    }
    if (OnChange)
        OnChange(*this);
}

void TAbBaseBrowser::OpenArchiveObject(std::unique_ptr<TAbArchive> aArchive, TAbArchiveType aType) {
    // Must be stored before InitArchive, which configures FArchive in place.
    FArchive = std::move(aArchive);
    // Failures of the previous archive go before ReportDirectoryProblems can record those of this
    // one.
    ClearFailures();
    InitArchive();
    // A failing Load leaves the archive open with the items read so far.
    FArchive->Load();
    // Set only after a successful Load: when Load raises, FArchiveType keeps its old value and no
    // directory problems are reported.
    FArchiveType = aType;
    // Damage that belongs to no item still means that the archive cannot be
    // extracted completely.
    FArchive->ReportDirectoryProblems();
}

void TAbBaseBrowser::Reopen() {
    // SetFileName frees the current archive first, so its pending changes are saved before the
    // file is read again.
    if (!FFileName.empty())
        SetFileName(FFileName);
    else if (FOpenedStream)
        SetStream(FOpenedStream);
}

void TAbBaseBrowser::CloseArchive() {
    // An archive opened on a stream has no file name and stays open here.
    if (!FFileName.empty())
        SetFileName("");
}

void TAbBaseBrowser::RequireNoRunningCall() const {
    if (FArchive && FArchive->Busy())
        throw EAbArchiveBusy();
}

void TAbBaseBrowser::FreeArchive() {
    if (!FArchive)
        return;
    try {
        // Saving on close writes the pending changes of the archive being replaced.
        FArchive->Save();
    } catch (const std::exception&) {
        // Closing goes on whatever saving says; nothing may keep the old
        // archive open once another one was asked for.
    }
    FArchive.reset();
}

void TAbBaseBrowser::InitArchive() {
    // Both meters start from zero for the new archive.
    if (ArchiveProgressMeter)
        ArchiveProgressMeter->ClearMeter();
    if (ItemProgressMeter)
        ItemProgressMeter->ClearMeter();
    TAbArchive& archive = *FArchive;
    archive.SetLogFile(FLogFile);
    archive.SetLogging(FLogging);
    archive.SetTempDirectory(FTempDirectory);
    // Goes through the component's setter, which checks the folder against the new archive and
    // keeps the value the archive accepted.
    SetBaseDirectory(FBaseDirectory);
    archive.OnArchiveProgress = [this](TObject&, std::uint8_t aProgress, bool& aAbort) {
        // Reset before the handlers run, so that without a handler the operation continues; the
        // user's handler then sees the component, not the archive, as Sender.
        aAbort = false;
        if (ArchiveProgressMeter)
            ArchiveProgressMeter->ShowPercent(aProgress);
        if (OnArchiveProgress)
            OnArchiveProgress(*this, aProgress, aAbort);
    };
    archive.OnArchiveItemProgress = [this](TObject&, TAbArchiveItem& aItem, std::uint8_t aProgress, bool& aAbort) {
        aAbort = false;
        if (ItemProgressMeter)
            ItemProgressMeter->ShowPercent(aProgress);
        if (OnArchiveItemProgress)
            OnArchiveItemProgress(*this, aItem, aProgress, aAbort);
    };
    archive.OnConfirmProcessItem = [this](TObject&, TAbArchiveItem& aItem, TAbProcessType aType, bool& aConfirm) {
        // Defaults to true, so without a handler every item is processed; the item meter restarts
        // for each item.
        aConfirm = true;
        if (ItemProgressMeter)
            ItemProgressMeter->ClearMeter();
        if (OnConfirmProcessItem)
            OnConfirmProcessItem(*this, aItem, aType, aConfirm);
    };
    archive.OnLoad = [this](TObject&) {
        if (OnLoad)
            OnLoad(*this);
    };
    archive.OnProcessItemFailure = [this](TObject&, TAbArchiveItem& aItem, TAbProcessType aType,
                                          TAbErrorClass aErrorClass, std::int32_t aErrorCode) {
        // Routed through ReportItemFailure so that the count and the first failure are kept even
        // without a user handler.
        ReportItemFailure(aItem, aType, aErrorClass, aErrorCode);
    };
}

void TAbBaseBrowser::ReportItemFailure(TAbArchiveItem& aItem, TAbProcessType aProcessType, TAbErrorClass aErrorClass,
                                       std::int32_t aErrorCode) {
    // The post-increment records only when the count was 0: the first failure is kept, later ones
    // only raise the count.
    if (FFailureCount++ == 0)
        FFirstFailure = {aItem.FileName(), aErrorClass, aErrorCode, FArchive ? FArchive->ItemFailureText() : ""};
    if (OnProcessItemFailure)
        OnProcessItemFailure(*this, aItem, aProcessType, aErrorClass, aErrorCode);
}

void TAbBaseBrowser::ClearFailures() {
    FFailureCount = 0;
    FFirstFailure = {};
}

void TAbBaseBrowser::SetBaseDirectory(const std::string& aValue) {
    // Without an archive nothing can check the folder, so the value is kept as given.
    if (!FArchive) {
        FBaseDirectory = aValue;
        return;
    }
    FArchive->SetBaseDirectory(aValue);
    // Read back so that the component holds what the archive accepted rather than the raw
    // argument.
    FBaseDirectory = FArchive->BaseDirectory();
}

void TAbBaseBrowser::SetTempDirectory(const std::string& aValue) {
    FTempDirectory = aValue;
    if (FArchive)
        FArchive->SetTempDirectory(aValue);
}

void TAbBaseBrowser::SetLogFile(const std::string& aValue) {
    FLogFile = aValue;
    if (FArchive)
        FArchive->SetLogFile(aValue);
    // Follows the name: a non-empty file turns logging on, an empty one off.
    SetLogging(!aValue.empty());
}

void TAbBaseBrowser::SetLogging(bool aValue) {
    FLogging = aValue;
    if (FArchive)
        FArchive->SetLogging(aValue);
}

void TAbBaseBrowser::SetArchiveType(TAbArchiveType aType) {
    // The type can be changed while no archive is open or while the open one is usable.
    if (FArchive && FArchive->Status() == asInvalid)
        throw EAbArchiveBusy();
    FArchiveType = aType;
}

TAbArchive& TAbBaseBrowser::RequireArchive() const {
    if (!FArchive)
        throw EAbNoArchive();
    return *FArchive;
}

// These raise EAbNoArchive without an open archive, while Count, FindItem and FindFile answer 0 or
// -1 instead.
TAbArchiveItem& TAbBaseBrowser::Items(int aIndex) const { return RequireArchive().Items(aIndex); }

void TAbBaseBrowser::TagItems(const std::string& aFileMask) { RequireArchive().TagItems(aFileMask); }
void TAbBaseBrowser::UnTagItems(const std::string& aFileMask) { RequireArchive().UnTagItems(aFileMask); }
void TAbBaseBrowser::ClearTags() { RequireArchive().ClearTags(); }

}  // namespace archive
