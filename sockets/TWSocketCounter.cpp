/*
 * Records a connection's tick counts and hands out the latest of them.
 */
#include "sockets/TWSocketCounter.h"

#include <algorithm>

#include "platform/TickCount.h"

std::uint32_t TWSocketCounter::LastAliveTick() const {
    return std::max({FConnectTick, FLastRecvTick, FLastSendTick});
}

void TWSocketCounter::SetConnected() {
    // Zeroed so that ticks from a previous connection cannot outrank the new connect tick.
    FLastRecvTick = 0;
    FLastSendTick = 0;
    FConnectTick = platform::GetTickCount();
    FConnectDT = std::chrono::system_clock::now();
}
