// Where the launcher finds its update manifest.
#pragma once

#include <string>

namespace launcher {

// The update server: "host" or "host:port". The environment variable
// KORVANE_UPDATE_HOST overrides the value chosen when the program was built.
std::string UpdateHost();

// http://<update host>/korvane-tessup/apps/update/download.ini
std::string ManifestUrl();

}  // namespace launcher
