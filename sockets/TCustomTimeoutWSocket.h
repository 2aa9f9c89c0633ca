// Time-outs: reports a connect that takes too long and a connection that
// stays idle too long, through OnTimeout. The layer only reports: the
// handler decides (Abort, Close, or carry on).
//
// TimeoutConnect (milliseconds, 0 = off): from Connect until the connection
// is made and a layer below has done negotiating over it (ProxyNegotiating:
// a proxy's answer, the TLS handshake). TimeoutIdle (milliseconds, 0 = off): from the connection, or the
// last byte sent or received, whichever is later (Counter.LastAliveTick).
// Both are looked at every TimeoutSampling milliseconds (5000 by default;
// 1 to 999 are taken as 1000; 0 stops the checks), on a thread timer, so a
// time-out is reported between the limit and the limit plus one sampling
// period after the fact. Each start of sampling (Connect, the connection)
// reports at most one time-out: sampling stops before OnTimeout fires.
// Sampling also stops when the connection closes, and a socket that is
// closed by the time of a check reports nothing.
//
// TimeoutKeepThreadAlive (True by default) keeps the clock thread asleep
// instead of ending it when the layer's timer stops.
//
// Contract with the layers around it (Base is the layer below):
// - Connect: starts sampling when a limit is set, then Base's.
// - TriggerSessionConnected: on success goes on sampling for
//   TimeoutConnect (while ProxyNegotiating) and TimeoutIdle (stops it
//   otherwise), then passes on.
// - TriggerSessionClosed: stops sampling, then passes on.
// - AdoptConnected (an adopted handle): as a successful connection, then
//   Base's.
// Everything else passes through; with both limits 0 the layer creates no
// timer and does nothing. OnTimeout runs on the socket's thread, from the
// message loop; deleting the socket inside it is not allowed (Release it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sockets/TCustomSyncWSocket.h"
#include "sockets/TRuvThreadTimer.h"

enum TTimeoutReason { torConnect, torIdle };
using TTimeoutEvent = std::function<void(void* Sender, TTimeoutReason Reason)>;

class TCustomTimeoutWSocket : public TCustomSyncWSocket {
    using Base = TCustomSyncWSocket;

public:
    std::uint32_t TimeoutConnect() const { return FTimeoutConnect; }
    void SetTimeoutConnect(std::uint32_t Value) { FTimeoutConnect = Value; }
    std::uint32_t TimeoutIdle() const { return FTimeoutIdle; }
    void SetTimeoutIdle(std::uint32_t Value) { FTimeoutIdle = Value; }
    std::uint32_t TimeoutSampling() const { return FTimeoutSampling; }
    void SetTimeoutSampling(std::uint32_t Value);
    bool TimeoutKeepThreadAlive() const { return FTimeoutKeepThreadAlive; }
    void SetTimeoutKeepThreadAlive(bool Value);

    TTimeoutEvent OnTimeout;

    void Connect() override;
    void TimeoutStartSampling();
    void TimeoutStopSampling();

protected:
    // A disabled thread timer of this socket whose ticks run OnTick; what
    // OnTick raises goes to ProcessBgException.
    std::unique_ptr<TRuvThreadTimer> MakeLayerTimer(bool KeepThreadAlive, std::function<void()> OnTick);
    virtual void TriggerTimeout(TTimeoutReason Reason);
    void TriggerSessionConnected(std::uint16_t ErrCode) override;
    void TriggerSessionClosed(std::uint16_t ErrCode) override;
    void AdoptConnected() override;

private:
    void TimeoutSample();

    std::uint32_t FTimeoutConnect = 0;
    std::uint32_t FTimeoutIdle = 0;
    std::uint32_t FTimeoutSampling = 5000;
    std::unique_ptr<TRuvThreadTimer> FTimeoutTimer;
    std::uint32_t FTimeoutConnectStartTick = 0;
    bool FTimeoutKeepThreadAlive = true;
};
