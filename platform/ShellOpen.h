// The desktop's "open" action on a file, started detached.
#pragma once

#include <string>

namespace platform {

// What an "open" started.
struct ShellOpenResult {
    bool started = false;  // a program is running now
    std::string command;   // the command line it was given, words joined by blanks
    std::string error;     // why nothing started, when nothing did
};

// Opens file with the working directory directory, without waiting for it:
// - with parameters, the program they name opens the file: "java -jar"
//   runs `java -jar FILE`, whatever the file's permission bits;
// - without, an executable file is started directly and any other file is
//   handed to xdg-open;
// - a name that is no file is looked up on the PATH as a program, and
//   otherwise given to xdg-open (a URL, say).
// A relative file name counts from directory. The started program runs in a
// session of its own, so it outlives us. What the program does once it runs
// is not followed; the result says whether it could be started at all.
ShellOpenResult ShellOpen(const std::string& file, const std::string& parameters, const std::string& directory);

}  // namespace platform
