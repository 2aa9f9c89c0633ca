// Where per-user files live.
#pragma once

#include <string>

namespace platform {

// The user's data folder: $XDG_DATA_HOME, else ~/.local/share. Empty when
// neither can be determined.
std::string UserDataFolder();

}  // namespace platform
