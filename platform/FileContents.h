// Whole-file reads and crash-safe whole-file replacement.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class FileReadStatus {
    frsRead,     // the bytes were read
    frsMissing,  // no file of that name
    frsFailed,   // the name exists but cannot be read as a regular file
};

// Reads the whole regular file at path into bytes (cleared otherwise). On
// frsFailed, errno says why.
FileReadStatus ReadFileContents(const std::string& path, std::string& bytes);

// Replaces the file at path with bytes, or creates it. The bytes go to a
// temporary file in the same folder that is then renamed over the old file,
// so the file always holds either its old or its new contents, never a
// mixture. An existing file keeps its permission bits and must be writable
// by us; a new file gets 0666 less the umask. A symbolic link is followed
// and its target replaced. Returns false, leaving the old file as it was and
// errno saying why, when the folder is missing, the file is not writable or
// any step fails.
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

// Appends bytes to the file at path in one write, creating it (readable by
// its owner only) when needed; without any lock, so a writer that holds the
// file's lock is not waited for. False, with errno, when it could not.
bool AppendFileContents(const std::string& path, std::string_view bytes);

}  // namespace platform
