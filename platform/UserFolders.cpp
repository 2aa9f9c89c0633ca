/*
 * Resolves the per-user data folder from the environment, falling back to the account's home
 * directory from the password database when HOME is unset or empty.
 */
#include "platform/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    }
    return home;
}

}  // namespace

std::string UserDataFolder() {
    // Relative values are invalid by the desktop conventions and are ignored.
    const std::string xdg = Env("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/')
        return xdg;
    const std::string home = HomeFolder();
    // With XDG_DATA_HOME unset and HOME=/home/u this gives /home/u/.local/share; with no home
    // found the result is empty.
    return home.empty() ? std::string() : home + "/.local/share";
}

}  // namespace platform
