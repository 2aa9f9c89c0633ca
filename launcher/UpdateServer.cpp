#include "launcher/UpdateServer.h"

#include <cstdlib>

namespace launcher {

std::string UpdateHost() {
    const char* host = std::getenv("KORVANE_UPDATE_HOST");
    return host && *host ? host : KT_UPDATE_HOST;
}

std::string ManifestUrl() {
    return "http://" + UpdateHost() + "/korvane-tessup/apps/update/download.ini";
}

}  // namespace launcher
