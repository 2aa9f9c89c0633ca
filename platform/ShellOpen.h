// The desktop's "open" action on a file, started detached.
#pragma once

#include <string>

namespace platform {

// Opens file with the working directory directory, without waiting for it:
// - an executable file is started directly, with the words of parameters as
//   its arguments;
// - any other file is handed, with parameters, to the program that parameters
//   names ("java -jar" opens a Java archive as `java -jar FILE`), or to
//   xdg-open when parameters are empty;
// - a name that is no file is looked up on the PATH as a program, and
//   otherwise given to xdg-open (a URL, say).
// A relative file name counts from directory. The started program runs in a
// session of its own, so it outlives us. Failures are not reported: the
// return value only says whether a process could be started at all.
bool ShellOpen(const std::string& file, const std::string& parameters, const std::string& directory);

}  // namespace platform
