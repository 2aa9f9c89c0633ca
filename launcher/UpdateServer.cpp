#include "launcher/UpdateServer.h"

#include <cstdlib>

namespace launcher {

std::string UpdateHost() {
    const char* host = std::getenv("KORVANE_UPDATE_HOST");
    return host && *host ? host : KT_UPDATE_HOST;
}

std::string ManifestUrl() {
    std::string server = UpdateHost();
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    if (server.find("://") == std::string::npos)
        server = "http://" + server;
    return server + "/korvane-tessup/apps/update/download.ini";
}

std::string UpdateCaFile() {
    const char* file = std::getenv("KORVANE_CA_FILE");
    return file ? file : "";
}

}  // namespace launcher
