#include "archive/AbItemFiles.h"

#include "archive/AbExceptions.h"
#include "archive/AbPaths.h"
#include "platform/FileSystem.h"
#include "platform/TempFileStream.h"

namespace archive {

unsigned ExtractedMode(unsigned aPermissions, bool aFolder) {
    unsigned mode = aPermissions & 0777 & ~platform::ProcessUmask();
    if (aFolder)
        mode |= 0700;
    return mode;
}

void WriteItemFile(TAbArchive& aArchive, const std::string& aUseName, unsigned aMode, bool aHasTime,
                   std::int64_t aUnixTime, const std::function<void(platform::TStream&)>& aFill) {
    platform::TTempFileStream file(ParentFolder(aUseName), aMode);
    try {
        aFill(file);
    } catch (const EAbUserAbort&) {
        aArchive.SetStatus(asInvalid);
        throw;
    }
    if (aHasTime)
        file.SetTime(aUnixTime);
    file.CommitAs(aUseName);
}

}  // namespace archive
