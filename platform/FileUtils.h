// Small file-system helpers.
#pragma once

#include <string>

namespace platform {

bool FileExists(const std::string& path);        // a file that is not a folder
bool DirectoryExists(const std::string& path);
// Creates the folder and any missing parents. False when it could not.
bool ForceDirectories(const std::string& path);

}  // namespace platform
