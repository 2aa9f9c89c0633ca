// Per-connection tick counts: when the connection was made and when data
// last went each way. LastAliveTick drives the HTTP client's idle time-out.
#pragma once

#include <chrono>
#include <cstdint>

class TWSocketCounter {
public:
    virtual ~TWSocketCounter() = default;

    std::chrono::system_clock::time_point ConnectDT() const { return FConnectDT; }
    std::uint32_t ConnectTick() const { return FConnectTick; }
    std::uint32_t LastRecvTick() const { return FLastRecvTick; }
    std::uint32_t LastSendTick() const { return FLastSendTick; }
    void SetLastRecvTick(std::uint32_t Tick) { FLastRecvTick = Tick; }
    void SetLastSendTick(std::uint32_t Tick) { FLastSendTick = Tick; }
    // The latest of the three ticks.
    std::uint32_t LastAliveTick() const;

    virtual void SetConnected();

private:
    std::chrono::system_clock::time_point FConnectDT{};
    std::uint32_t FConnectTick = 0;
    std::uint32_t FLastRecvTick = 0;
    std::uint32_t FLastSendTick = 0;
};
