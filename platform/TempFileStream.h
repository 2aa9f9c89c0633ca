// A new file in a given folder that takes its final name only when it is
// complete.
//
// Where the file system allows, the file is made without any name
// (O_TMPFILE): until CommitAs it exists only as the open descriptor, so a
// process that is killed, however it is killed, leaves nothing behind.
// Elsewhere it gets a unique hidden temporary name (".kt-part-" and six
// characters), which an interrupt removes (platform::RemoveFilesOnInterrupt)
// and RemoveLeftovers finds after a crash.
//
// The writer fills the stream, gives it its mode and time, and calls
// CommitAs: the file then takes the target's name in one step. A target
// that exists is replaced, never written through: a read-only file, a
// symbolic link (the link itself is replaced, not what it points to) and a
// running program all give way to the new file, and a reader never sees a
// half-written one. If the stream is destroyed before CommitAs, for example
// because decoding failed, the file is gone and the target is left exactly
// as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileStream.h"
#include "platform/InterruptCleanup.h"

namespace platform {

class TTempFileStream : public TFileStream {
public:
    // Creates the file in aFolder ("" for the current folder) with the
    // permission bits aMode (the umask is not applied); throws
    // EFCreateError ("Cannot create file ...") when it cannot.
    explicit TTempFileStream(const std::string& aFolder, unsigned aMode = 0600);
    ~TTempFileStream() override;
    TTempFileStream(const TTempFileStream&) = delete;
    TTempFileStream& operator=(const TTempFileStream&) = delete;

    // False for a file made without a name. FileName() is a path that opens
    // the file in either case (for a nameless one, its /proc/self/fd entry).
    bool Named() const { return named_; }

    // Best effort, like the file-time and attribute setting they stand for:
    // false when the system refused.
    bool SetMode(unsigned aMode);
    bool SetTime(std::int64_t aUnixTime);

    // Closes the file and gives it the name aTarget. Throws EWriteError
    // (with the system's text) when closing or naming fails; the file is
    // gone then.
    void CommitAs(const std::string& aTarget);
    // CommitAs for a target that does not exist yet, in one step: true when
    // the file has its name. False, and the stream as it was (for CommitAs),
    // when something has that name, or the name cannot be given this way
    // (a file made with a temporary name, a target on another file system).
    // Throws EWriteError when closing fails; the file is gone then.
    bool CommitAsNew(const std::string& aTarget);

    // Removes the temporary files that streams left in aFolder and the
    // folders below it because their process was killed before it could
    // remove them; returns their paths. Only for a folder that no other
    // process writes to at the time.
    static std::vector<std::string> RemoveLeftovers(const std::string& aFolder);

private:
    void CommitNameless(const std::string& aTarget);
    void CommitNamed(const std::string& aTarget);
    // Closes a nameless file that has just been given the name aTarget.
    void CloseLinked(const std::string& aTarget);
    void Discard();

    bool named_;
    std::unique_ptr<TRemoveOnInterrupt> removeOnInterrupt_;  // for a named file
};

}  // namespace platform
