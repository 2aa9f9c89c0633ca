/*
 * Watches a connection for two limits, the time to connect and the time without activity, with one
 * timer whose ticks TimeoutSample checks. Connect, TriggerSessionConnected and AdoptConnected
 * start or stop sampling, TriggerSessionClosed always stops it, and each expiry stops the timer
 * before OnTimeout is raised. MakeLayerTimer also builds timers for the layers above, turning an
 * exception thrown in a tick into ProcessBgException.
 */
#include "sockets/TCustomTimeoutWSocket.h"

#include "platform/TickCount.h"

void TCustomTimeoutWSocket::SetTimeoutSampling(std::uint32_t Value) {
    // Sampling between 1 and 999 ms is raised to 1000, e.g. 250 becomes 1000; a stopped timer
    // takes the new interval when TimeoutStartSampling next runs.
    FTimeoutSampling = Value > 0 && Value < 1000 ? 1000 : Value;
    if (FTimeoutTimer && FTimeoutTimer->Enabled())
        FTimeoutTimer->SetInterval(FTimeoutSampling);
}

void TCustomTimeoutWSocket::SetTimeoutKeepThreadAlive(bool Value) {
    FTimeoutKeepThreadAlive = Value;
    if (FTimeoutTimer)
        FTimeoutTimer->SetKeepThreadAlive(Value);
}

void TCustomTimeoutWSocket::Connect() {
    // The connect limit's clock starts here, before the layer below begins to connect; an idle
    // limit alone only starts the timer, from which idle time counts.
    if (FTimeoutConnect > 0) {
        TimeoutStartSampling();
        FTimeoutConnectStartTick = platform::GetTickCount();
    } else if (FTimeoutIdle > 0) {
        TimeoutStartSampling();
    }
    Base::Connect();
}

std::unique_ptr<TRuvThreadTimer> TCustomTimeoutWSocket::MakeLayerTimer(bool KeepThreadAlive,
                                                                       std::function<void()> OnTick) {
    auto timer = std::make_unique<TRuvThreadTimer>(this);
    // Created disabled: the caller enables it once the interval is set.
    timer->SetEnabled(false);
    timer->SetKeepThreadAlive(KeepThreadAlive);
    timer->SetOnTimer([this, OnTick = std::move(OnTick)](void*) {
        // An exception from a tick goes to ProcessBgException instead of out of the timer's
        // callback.
        try {
            OnTick();
        } catch (const std::exception& E) {
            ProcessBgException(E);
        }
    });
    return timer;
}

void TCustomTimeoutWSocket::TimeoutStartSampling() {
    if (!FTimeoutTimer)
        FTimeoutTimer = MakeLayerTimer(FTimeoutKeepThreadAlive, [this] { TimeoutSample(); });
    // Idle time counts from now at the earliest, also before the connection
    // is made (a new counter's ticks are all 0).
    if (!FCounter)
        CreateCounter();
    FCounter->SetLastSendTick(platform::GetTickCount());
    if (FTimeoutTimer->Interval() != FTimeoutSampling)
        FTimeoutTimer->SetInterval(FTimeoutSampling);
    FTimeoutTimer->SetEnabled(true);
}

void TCustomTimeoutWSocket::TimeoutStopSampling() {
    if (FTimeoutTimer)
        FTimeoutTimer->SetEnabled(false);
}

void TCustomTimeoutWSocket::TimeoutSample() {
    // Unsigned subtraction measures across the wrap of the 32-bit counter.
    const std::uint32_t now = platform::GetTickCount();
    if (FState == wsClosed) {
        TimeoutStopSampling();  // nothing is being waited for any more
    } else if (FTimeoutConnect > 0 && (FState != wsConnected || ProxyNegotiating())) {
        if (now - FTimeoutConnectStartTick > FTimeoutConnect) {
            // The timer stops before OnTimeout is raised, so each expiry is reported once.
            TimeoutStopSampling();
            TriggerTimeout(torConnect);
        }
    } else if (FTimeoutIdle > 0) {
        // Idle time is measured from the counter's last activity, which TimeoutStartSampling set
        // to its own start at the earliest.
        if (now - FCounter->LastAliveTick() > FTimeoutIdle) {
            TimeoutStopSampling();
            TriggerTimeout(torIdle);
        }
    } else {
        // With neither limit set there is nothing to sample.
        TimeoutStopSampling();
    }
}

void TCustomTimeoutWSocket::TriggerTimeout(TTimeoutReason Reason) {
    // Without a handler an expiry only leaves the timer stopped.
    if (!OnTimeout)
        return;
    EventScope scope(FEventDepth);
    OnTimeout(this, Reason);
}

void TCustomTimeoutWSocket::TriggerSessionConnected(std::uint16_t ErrCode) {
    // A connect limit goes on covering what a layer below still has to
    // negotiate over the new connection (a TLS handshake, a proxy's answer).
    if (ErrCode != 0 || (FTimeoutIdle == 0 && FTimeoutConnect == 0))
        TimeoutStopSampling();
    else
        TimeoutStartSampling();
    Base::TriggerSessionConnected(ErrCode);
}

void TCustomTimeoutWSocket::TriggerSessionClosed(std::uint16_t ErrCode) {
    TimeoutStopSampling();
    Base::TriggerSessionClosed(ErrCode);
}

void TCustomTimeoutWSocket::AdoptConnected() {
    // An adopted socket is already connected, so only the idle limit can apply.
    if (FTimeoutIdle > 0)
        TimeoutStartSampling();
    else
        TimeoutStopSampling();
    Base::AdoptConnected();
}
