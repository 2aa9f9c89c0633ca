// A new file under a unique temporary name in a given folder that takes
// its final name only when it is complete.
//
// The writer fills the stream, gives it its mode and time, and calls
// CommitAs: the file is then renamed over the target in one step. A target
// that exists is replaced, never written through: a read-only file, a
// symbolic link (the link itself is replaced, not what it points to) and a
// running program all give way to the new file, and a reader never sees a
// half-written one. If the stream is destroyed before CommitAs, for example
// because decoding failed, the temporary file is removed and the target is
// left exactly as it was.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileStream.h"

namespace platform {

class TTempFileStream : public TFileStream {
public:
    // Creates the temporary file in aFolder ("" for the current folder);
    // throws EFCreateError ("Cannot create file ...") when it cannot.
    explicit TTempFileStream(const std::string& aFolder);
    ~TTempFileStream() override;
    TTempFileStream(const TTempFileStream&) = delete;
    TTempFileStream& operator=(const TTempFileStream&) = delete;

    // Best effort, like the file-time and attribute setting they stand for:
    // false when the system refused.
    bool SetMode(unsigned aMode);
    bool SetTime(std::int64_t aUnixTime);

    // Closes the file and renames it to aTarget. Throws EWriteError (with
    // the system's text) when closing or renaming fails; the temporary file
    // is removed then.
    void CommitAs(const std::string& aTarget);

    // Removes the temporary files that streams left in aFolder and the
    // folders below it because their process was killed before it could
    // remove them; returns their paths. Only for a folder that no other
    // process writes to at the time.
    static std::vector<std::string> RemoveLeftovers(const std::string& aFolder);

private:
    // The descriptor and name of the file just created.
    explicit TTempFileStream(std::pair<int, std::string> aCreated);
    void Discard();
};

}  // namespace platform
