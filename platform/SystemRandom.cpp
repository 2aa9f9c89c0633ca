/*
 * Wraps getrandom without blocking; a short read counts as failure.
 */
#include "platform/SystemRandom.h"

#include <sys/random.h>

namespace platform {

bool SystemRandomBytes(void* Buffer, std::size_t Count) {
    return getrandom(Buffer, Count, GRND_NONBLOCK) == static_cast<ssize_t>(Count);
}

}  // namespace platform
