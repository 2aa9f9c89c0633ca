// The debugger output of this platform: standard error, one line at a time.
#pragma once

#include <string_view>

namespace platform {

// Writes line and a newline to standard error in one write, so that lines
// of several threads or processes never interleave within a line. Errors
// are ignored: there is nowhere left to report them.
void OutputDebugLine(std::string_view line);

}  // namespace platform
