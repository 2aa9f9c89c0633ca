// Where per-user files live.
#pragma once

#include <string>

namespace platform {

// The user's data folder: $XDG_DATA_HOME, else ~/.local/share. Empty when
// neither can be determined.
std::string UserDataFolder();

// The folder for the user's runtime files (locks): $XDG_RUNTIME_DIR, else /tmp.
std::string UserRuntimeFolder();

}  // namespace platform
