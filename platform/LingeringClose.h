// The graceful end of a TCP connection, finished in the background on the
// calling thread's loop.
//
// Closing a descriptor at once loses data on Linux: with unread input the
// kernel answers the close with a reset and throws away what it still had
// to send, and input that arrives after the close resets the connection
// just the same. So a graceful close goes on without its owner: it writes
// what the owner had not handed over yet, shuts the sending side down,
// reads and discards whatever the peer still sends until the peer closes
// too, and only then closes the descriptor. A peer that makes no progress
// for kLingerLimit is given up on; the thread's end closes what is left.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace platform {

constexpr std::chrono::seconds kLingerLimit{60};

// Takes fd over (the caller no longer watches or closes it) together with
// the bytes still to be sent on it.
void CloseWhenDelivered(int fd, std::string unsent);

// Descriptors of the calling thread still being closed this way.
std::size_t LingeringCount();

}  // namespace platform
