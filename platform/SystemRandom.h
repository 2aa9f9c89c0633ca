// Bytes from the operating system's random source.
#pragma once

#include <cstddef>

namespace platform {

// Fills Buffer with Count random bytes; false when the source has none to
// give at once (early at boot), and Buffer is then not to be used.
bool SystemRandomBytes(void* Buffer, std::size_t Count);

}  // namespace platform
