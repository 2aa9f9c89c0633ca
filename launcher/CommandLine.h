// The launcher's command line. A run takes no arguments; "--help" and
// "--version" only print and end, without touching the work folder or the
// update server.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace launcher {

// The exit status of a run that could not start at all.
inline constexpr int kExitCannotStart = 2;

// Handles the arguments after the program name: nullopt when the launcher
// is to run, otherwise the exit status to end with (0 after --help or
// --version, kExitCannotStart with a hint on err for anything else).
// updateKey is the built-in key releases must be signed with ("" for none),
// which --version names.
std::optional<int> HandleCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err,
                                     const std::string& updateKey = "");

}  // namespace launcher
