// Writing an extracted item to disk, the same way for every archive type.
//
// The item's bytes go to a new file in the target folder, without a name
// where the file system allows (platform::TTempFileStream), which takes
// the target's name only once the filler has returned, that is once every
// check the format makes has passed: a failed item leaves no partial file
// and an older good copy stays in place. A killed extraction leaves nothing
// behind; where a temporary name is needed, an interrupt removes it
// (platform::RemoveFilesOnInterrupt).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/AbArchive.h"
#include "platform/Stream.h"
#include "platform/TempFileStream.h"

namespace archive {

// The permission bits for an extracted file or folder with the item's
// permission bits aPermissions: only the 0777 bits, less the umask, never
// setuid, setgid or sticky; folders keep their owner's access so that the
// extraction can work inside them.
unsigned ExtractedMode(unsigned aPermissions, bool aFolder);

// Fills a new file in aFolder through aFill and gives it aMode and, when
// aHasTime, aUnixTime; it has no name yet (CommitAs gives it one).
std::unique_ptr<platform::TTempFileStream> FillItemFile(const std::string& aFolder, unsigned aMode, bool aHasTime,
                                                        std::int64_t aUnixTime,
                                                        const std::function<void(platform::TStream&)>& aFill);

// Fills a temporary file through aFill and renames it to aUseName with
// aMode and, when aHasTime, aUnixTime. An abort (EAbUserAbort) inside aFill
// also makes the archive unusable (asInvalid), as an abort of a zip item does.
void WriteItemFile(TAbArchive& aArchive, const std::string& aUseName, unsigned aMode, bool aHasTime,
                   std::int64_t aUnixTime, const std::function<void(platform::TStream&)>& aFill);

}  // namespace archive
