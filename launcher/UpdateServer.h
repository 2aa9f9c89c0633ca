// Where the launcher finds its update manifest, and whom it trusts there.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// The update server: "host", "host:port", or with a scheme,
// "https://host[:port]" (or "http://..."). A bare host is served over
// http. The environment variable KORVANE_UPDATE_HOST overrides the value
// chosen when the program was built. Several servers (mirrors of the same
// files, in the order they are tried) are separated by commas or blanks.
std::vector<std::string> UpdateHosts();
std::string UpdateHost();  // the first of them

// <scheme>://<host[:port]>/korvane-tessup/apps/update/download.ini for one
// update host, and for the first.
std::string ManifestUrlOf(std::string host);
std::string ManifestUrl();

// KORVANE_CA_FILE: a PEM file of the CA certificates that an https update
// server's certificate may be issued by (a private CA); empty: the
// system's trust store. Certificates are always verified.
std::string UpdateCaFile();

}  // namespace launcher
