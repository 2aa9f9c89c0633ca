// Small file-system helpers.
#pragma once

#include <string>

namespace platform {

bool FileExists(const std::string& path);        // a file that is not a folder
bool DirectoryExists(const std::string& path);
// Creates the folder and any missing parents. False when it could not;
// reason, when given, then says why.
bool ForceDirectories(const std::string& path, std::string* reason = nullptr);

// Renames a file, replacing what target names; false (errno says why) when
// it could not.
bool RenameFile(const std::string& source, const std::string& target);

// Whether path is a regular file (not a symbolic link) that starts like a
// program, with an ELF header or "#!", but that we may not execute.
bool IsProgramWithoutExecuteBit(const std::string& path);

// Adds execute permission for the file's owner; false when it could not.
bool AddOwnerExecuteBit(const std::string& path);

}  // namespace platform
