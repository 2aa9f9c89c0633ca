// Changes below a base folder that never pass through a symbolic link, and
// making them durable.
//
// The launcher installs a release by renaming staged files into its work
// folder. A release may hold folders of any name, and a program may have put
// a symbolic link where a folder was before, so every step walks from the
// base folder one component at a time without following links: a link, a
// file or a device on the way ends the step with an error instead of
// redirecting it outside the base folder. The base folder itself may be a
// link (an administrator may have moved the work folder elsewhere).
//
// Paths below the base are relative, "/"-separated, without "." or ".."
// parts. Failures throw EInOutError with the system's text and errno.
#pragma once

#include <string>

namespace platform {

// Renames base/source to base/target, replacing a file or link there and
// creating target's missing folders (0777 less the umask). Source must
// exist.
void MoveBelow(const std::string& base, const std::string& source, const std::string& target);

// Creates base/path as a folder with mode (less the umask), with its missing
// parents; an existing folder stays as it is.
void CreateFoldersBelow(const std::string& base, const std::string& path, unsigned mode);

// Removes the file or link base/path. False when nothing has that name (or
// a folder on the way is missing).
bool RemoveBelow(const std::string& base, const std::string& path);

// Removes the folder base/path if it is empty. False when it is not empty,
// not a folder or not there.
bool RemoveEmptyFolderBelow(const std::string& base, const std::string& path);

// Why base/path cannot be installed ("" when it can): a folder on its way
// is a link, a file or something else, or path itself is a folder (when a
// file is to go there) or something else than a folder (when a folder is).
std::string InstallObstacle(const std::string& base, const std::string& path, bool asFolder);

// Whether base/path exists, without following a link at any step: false
// only when it is not there. Throws when that cannot be told (a link or
// file on the way, a failing call), so that nobody takes a failure for
// "not there".
bool ExistsBelow(const std::string& base, const std::string& path);

// Writes everything of the file system that holds path to the disk
// (syncfs): staged data before a commit, the renames after it.
void SyncFileSystem(const std::string& path);

// Makes the names made, renamed or removed in the folder path durable.
void SyncFolder(const std::string& path);

}  // namespace platform
