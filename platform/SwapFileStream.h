// A scratch file for data that does not fit in memory: it has no name in
// the file system from the moment it exists, so nothing is left behind
// however the program ends (an exception, a signal, a crash), and no other
// program can open it by name.
//
// The file is made with O_TMPFILE where the file system supports it;
// elsewhere it is created under an unpredictable name beginning with "VMS"
// (exclusively, mode 0600) and unlinked at once.
#pragma once

#include <string>
#include <utility>

#include "platform/FileStream.h"

namespace platform {

class TSwapFileStream : public TFileStream {
public:
    // Creates the file in aFolder; EFCreateError when it cannot.
    explicit TSwapFileStream(const std::string& aFolder);

private:
    // The descriptor and the name (for messages) of the file just made.
    explicit TSwapFileStream(std::pair<int, std::string> aCreated);
};

// The folder for scratch files: aPreferred when it names an existing
// folder, else $TMPDIR when that does, else "/tmp".
std::string TemporaryFolder(const std::string& aPreferred);

}  // namespace platform
