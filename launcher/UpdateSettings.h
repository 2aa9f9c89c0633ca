// How long the update pass may take and how hard it may use the server:
// settings an administrator chooses for the machine, read from the
// environment at start.
//
//   KORVANE_UPDATE_DEADLINE  seconds the whole pass may take (default 60;
//                            0: no limit); what is unfinished then fails
//                            and the previous release starts
//   KORVANE_SPEED_LIMIT      bytes that a request must move ...
//   KORVANE_SPEED_TIME       ... in this many seconds, or it is given up
//                            (defaults 1 and 30; a limit of 0 never gives up)
//   KORVANE_CONNECTIONS      connections per server (default 6, at most 16)
//
// A value that is not a whole number in its range is not used: the default
// stands, and Problems says so for the log and standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

struct UpdateSettings {
    std::uint32_t deadline = 60;
    std::uint64_t speedLimit = 1;
    std::uint32_t speedTime = 30;
    std::size_t connections = 6;
    std::vector<std::string> problems;
};

UpdateSettings ReadUpdateSettings();

}  // namespace launcher
