#include "launcher/UpdateServer.h"

#include <cstdlib>

namespace launcher {

std::vector<std::string> UpdateHosts() {
    const char* value = std::getenv("KORVANE_UPDATE_HOST");
    const std::string text = value && *value ? value : KT_UPDATE_HOST;
    std::vector<std::string> hosts;
    std::size_t start = 0;
    // Commas, spaces and tabs all separate entries, and runs of them count as one separator: "a,
    // b\t" gives "a" and "b".
    while ((start = text.find_first_not_of(", \t", start)) != std::string::npos) {
        const std::size_t end = std::min(text.find_first_of(", \t", start), text.size());
        hosts.push_back(text.substr(start, end - start));
        start = end;
    }
    // A value made only of separators yields no entries, so the built-in host is used unsplit and
    // front() always has an element.
    if (hosts.empty())
        hosts.push_back(KT_UPDATE_HOST);
    return hosts;
}

std::string UpdateHost() {
    return UpdateHosts().front();
}

std::string ManifestUrlOf(std::string server) {
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    if (server.find("://") == std::string::npos)
        server = "http://" + server;
    return server + "/korvane-tessup/apps/update/download.ini";
}

std::string ManifestUrl() {
    return ManifestUrlOf(UpdateHost());
}

std::string UpdateCaFile() {
    const char* file = std::getenv("KORVANE_CA_FILE");
    return file ? file : "";
}

}  // namespace launcher
