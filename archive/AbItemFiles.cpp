/*
 * Works out the permission bits of extracted items and writes item files through a nameless file.
 * FillItemFile fills that file and sets its time. WriteItemFile commits it to its final name only
 * after the filler has returned.
 */
#include "archive/AbItemFiles.h"

#include "archive/AbExceptions.h"
#include "archive/AbPaths.h"
#include "platform/FileSystem.h"

namespace archive {

unsigned ExtractedMode(unsigned aPermissions, bool aFolder) {
    // Example: 04755 with umask 022 gives 0755; a folder stored as 0444 becomes 0744.
    unsigned mode = aPermissions & 0777 & ~platform::ProcessUmask();
    if (aFolder)
        mode |= 0700;
    return mode;
}

std::unique_ptr<platform::TTempFileStream> FillItemFile(const std::string& aFolder, unsigned aMode, bool aHasTime,
                                                        std::int64_t aUnixTime,
                                                        const std::function<void(platform::TStream&)>& aFill) {
    auto file = std::make_unique<platform::TTempFileStream>(aFolder, aMode);
    aFill(*file);
    // The time is set after filling, because the writes themselves would change it.
    if (aHasTime)
        file->SetTime(aUnixTime);
    return file;
}

void WriteItemFile(TAbArchive& aArchive, const std::string& aUseName, unsigned aMode, bool aHasTime,
                   std::int64_t aUnixTime, const std::function<void(platform::TStream&)>& aFill) {
    std::unique_ptr<platform::TTempFileStream> file;
    try {
        file = FillItemFile(ParentFolder(aUseName), aMode, aHasTime, aUnixTime, aFill);
    } catch (const EAbUserAbort&) {
        aArchive.SetStatus(asInvalid);
        throw;
    }
    file->CommitAs(aUseName);
}

}  // namespace archive
