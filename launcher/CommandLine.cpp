/*
 * Decides from the arguments after the program name whether the launcher runs, prints its help or
 * version, or stops with a hint. Help and version go to out and end with 0; anything else goes to
 * err and ends with kExitCannotStart.
 */
#include "launcher/CommandLine.h"

#include <string>

#include "launcher/TForm1.h"
#include "launcher/UpdateServer.h"

namespace launcher {

namespace {

// The version that --version prints after the product name.
constexpr const char* kVersion = "1.1";

// The help names the work folder through kProductName and the manifest through ManifestUrl(), so
// it shows the manifest address as ManifestUrl() computes it for this run.
void PrintHelp(std::ostream& out) {
    out << "Usage: ApplicationLauncher [--help | --version]\n"
           "\n"
           "Brings the work folder \"$XDG_DATA_HOME/" << kProductName << "\" (by default\n"
           "~/.local/share/" << kProductName << ") up to date from the update server and then\n"
           "starts the programs that the server's manifest names. Without a display it\n"
           "runs headless and prints its progress, its messages and its log.\n"
           "\n"
           "Manifest:    " << ManifestUrl() << "\n"
           "             (KORVANE_UPDATE_HOST=[https://]host[:port] chooses another server,\n"
           "             several separated by commas are mirrors tried in turn;\n"
           "             KORVANE_CA_FILE=FILE trusts the CA certificates in FILE for https)\n"
           "Limits:      KORVANE_UPDATE_DEADLINE=SECONDS for the whole update (60; 0: none),\n"
           "             KORVANE_SPEED_LIMIT=BYTES in KORVANE_SPEED_TIME=SECONDS or a request\n"
           "             is given up (1 in 30), KORVANE_CONNECTIONS=N per server (6)\n"
           "Log:         launcher.log in the work folder\n"
           "\n"
           "A release is installed whole or not at all: when anything fails, nothing of it\n"
           "is installed and the programs of the release in place start.\n"
           "\n"
           "Exit status: 0 every file is up to date or was updated; 1 some file could not\n"
           "be checked, fetched, unpacked or installed (the programs are still started);\n"
           "2 the run could not start (a wrong argument, no usable work folder).\n";
}

}  // namespace

std::optional<int> HandleCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err,
                                     const std::string& updateKey) {
    // No argument at all gives nullopt, and the launcher goes on to run.
    if (argc <= 1)
        return std::nullopt;
    const std::string arg = argv[1];
    const bool help = arg == "--help" || arg == "-h";
    const bool version = arg == "--version" || arg == "-V";
    // Help and version count only as the sole argument; "--help extra" falls through to the error
    // below.
    if (argc == 2 && help) {
        PrintHelp(out);
        return 0;
    }
    if (argc == 2 && version) {
        out << "ApplicationLauncher (" << kProductName << ") " << kVersion << "\n"
            << (updateKey.empty() ? std::string("Updates need no signature.\n")
                                  : "Updates must be signed with the key " + updateKey + "\n");
        return 0;
    }
    // Names the argument that spoiled the line: after a recognised first argument it is the second
    // ("-h x" reports x), otherwise the first. argv[2] is read only when argc is above 2, because
    // both two-argument cases have already returned.
    err << "ApplicationLauncher: unexpected argument \"" << argv[help || version ? 2 : 1] << "\"; try --help\n";
    return kExitCannotStart;
}

}  // namespace launcher
