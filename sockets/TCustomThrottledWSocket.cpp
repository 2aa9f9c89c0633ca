/*
 * Throttles a connection to BandwidthLimit bytes per second by keeping a per-period allowance,
 * FBandwidthCount against FBandwidthMaxCount. Every Receive and SendChunk goes first through
 * Allow, which cuts the length to what is left, then through Count, which adds the bytes that
 * really moved and pauses the layer below once the allowance is used. The timer's BandwidthSample
 * gives back what the elapsed time earned, and when the count is back under the allowance
 * ResumeTransfer lifts the pause and posts the notifications the pause may have swallowed.
 * FAppPaused and FBandwidthPaused are kept apart, so neither side's Resume ends the other's pause.
 */
#include "sockets/TCustomThrottledWSocket.h"

#include <algorithm>
#include <limits>

#include "platform/SocketErrors.h"
#include "platform/TickCount.h"

using namespace platform;

// ---- Settings ---------------------------------------------------------------

void TCustomThrottledWSocket::SetBandwidthLimit(std::uint32_t Value) {
    // An unchanged value does nothing, so the running period's count is not reset.
    if (Value == FBandwidthLimit)
        return;
    FBandwidthLimit = Value;
    // On a connected socket the new limit applies at once, and BandwidthSetup turns the layer off
    // when it is 0; otherwise the value waits for the next connection.
    if (FState == wsConnected)
        BandwidthSetup();
}

void TCustomThrottledWSocket::SetBandwidthSampling(std::uint32_t Value) {
    // Values below the minimum are raised to it, e.g. 200 becomes 500.
    Value = std::max(Value, kMinBandwidthSampling);
    if (Value == FBandwidthSampling)
        return;
    FBandwidthSampling = Value;
    // Only a running limit needs a new period length; a disabled layer picks the value up when
    // BandwidthSetup next runs.
    if (FState == wsConnected && FBandwidthEnabled)
        BandwidthSetup();
}

void TCustomThrottledWSocket::SetBandwidthKeepThreadAlive(bool Value) {
    FBandwidthKeepThreadAlive = Value;
    if (FBandwidthTimer)
        FBandwidthTimer->SetKeepThreadAlive(Value);
}

void TCustomThrottledWSocket::Log(const char* Text) {
    if (LogOptionEnabled(loWsockInfo))
        WriteDebugLog(loWsockInfo, Identity() + Text + std::to_string(FHSocket));
}

// ---- On and off -------------------------------------------------------------

void TCustomThrottledWSocket::BandwidthSetup() {
    FBandwidthCount = 0;
    if (FBandwidthLimit == 0) {
        BandwidthOff();
        return;
    }
    if (!FBandwidthTimer)
        FBandwidthTimer = MakeLayerTimer(FBandwidthKeepThreadAlive, [this] { BandwidthSample(); });
    FBandwidthTimer->SetInterval(FBandwidthSampling);
    FBandwidthTimer->SetEnabled(true);
    // The allowance is the limit's share of one period: 300 bytes per second with 1000 ms gives
    // 300 bytes, while 1 byte per second with 500 ms gives 0, raised to 1 so that every pause can
    // end. The int32 cap keeps the allowance within what Allow hands back as an int length.
    const std::int64_t perPeriod = static_cast<std::int64_t>(FBandwidthLimit) * FBandwidthSampling / 1000;
    FBandwidthMaxCount = std::clamp<std::int64_t>(perPeriod, 1, std::numeric_limits<std::int32_t>::max());
    FLastSampleTick = GetTickCount();
    // Remembered in FAddedNoReceiveLoop so that BandwidthOff clears only an option the layer set
    // itself, never one the application chose.
    if (!FComponentOptions.Contains(wsoNoReceiveLoop)) {
        // One event per notification, so that each read can be cut.
        FComponentOptions.Include(wsoNoReceiveLoop);
        FAddedNoReceiveLoop = true;
    }
    FBandwidthEnabled = true;
    Log(" Bandwidth ON ");
    // A new setup starts a fresh period, so a layer pause is lifted at once, unless the
    // application's own Pause still holds the socket.
    if (FBandwidthPaused) {
        FBandwidthPaused = false;
        if (!FAppPaused)
            ResumeTransfer();
    }
}

void TCustomThrottledWSocket::BandwidthOff() {
    if (FBandwidthTimer)
        FBandwidthTimer->SetEnabled(false);
    if (FBandwidthEnabled) {
        FBandwidthEnabled = false;
        Log(" Bandwidth OFF ");
    }
    if (FAddedNoReceiveLoop) {
        FComponentOptions.Exclude(wsoNoReceiveLoop);
        FAddedNoReceiveLoop = false;
    }
    // A socket the layer paused never stays paused.
    if (FBandwidthPaused) {
        FBandwidthPaused = false;
        if (!FAppPaused)
            ResumeTransfer();
    }
}

void TCustomThrottledWSocket::TriggerSessionConnected(std::uint16_t ErrCode) {
    // The limit is set up before the application hears of the connection, so whatever it sends
    // from OnSessionConnected is already counted.
    if (ErrCode == 0)
        BandwidthSetup();
    Base::TriggerSessionConnected(ErrCode);
    if (ErrCode != 0)
        BandwidthOff();
}

void TCustomThrottledWSocket::TriggerSessionClosed(std::uint16_t ErrCode) {
    // A held close and an owed restart belong to the connection that ended; they are cleared so
    // the next connection starts without them.
    BandwidthOff();
    FCloseHeld = false;
    FRestartOwed = false;
    Base::TriggerSessionClosed(ErrCode);
}

void TCustomThrottledWSocket::AdoptConnected() {
    BandwidthSetup();
    Base::AdoptConnected();
}

// ---- Counting -----------------------------------------------------------------

bool TCustomThrottledWSocket::Allow(int& Len) {
    // FUnlimited lets the final drain after the peer's close read everything; zero or negative
    // lengths pass to the layer below untouched.
    if (!FBandwidthEnabled || FUnlimited || Len <= 0)
        return true;
    const std::int64_t allowance = FBandwidthMaxCount - FBandwidthCount;
    // Example: an allowance of 300 with 250 counted leaves 50, so a 4096-byte request is cut to
    // 50; with 300 counted the call fails with would-block without reaching the layer below.
    if (allowance <= 0) {
        SetSocketLastError(WSAEWOULDBLOCK);
        FLastError = WSAEWOULDBLOCK;
        return false;
    }
    Len = static_cast<int>(std::min<std::int64_t>(Len, allowance));
    return true;
}

void TCustomThrottledWSocket::Count(int Bytes, const char* PauseText) {
    if (!FBandwidthEnabled || Bytes <= 0)
        return;
    // Only bytes that really moved are counted; a failed call's -1 or a 0 is skipped by the check
    // above.
    FBandwidthCount += Bytes;
    // Reaching the allowance pauses the layer below; FRestartOwed records that a send cut short or
    // input left in a buffer may need a fresh notification when it resumes.
    if (FBandwidthCount >= FBandwidthMaxCount && !FBandwidthPaused) {
        FBandwidthPaused = true;
        FRestartOwed = true;
        Base::Pause();
        Log(PauseText);
    }
}

int TCustomThrottledWSocket::Receive(void* Buffer, int BufferSize) {
    if (!Allow(BufferSize))
        return -1;
    const int got = Base::Receive(Buffer, BufferSize);
    Count(got, " Bandwidth Paused on receive ");
    return got;
}

int TCustomThrottledWSocket::SendChunk(const void* Data, int Len) {
    if (!Allow(Len))
        return -1;
    const int sent = Base::SendChunk(Data, Len);
    Count(sent, " Bandwidth Paused on send ");
    return sent;
}

// ---- Ticks and resuming -------------------------------------------------------

void TCustomThrottledWSocket::BandwidthSample() {
    // Unsigned subtraction measures across the wrap of the 32-bit counter.
    const std::uint32_t now = GetTickCount();
    // Earned bytes come from the measured time, e.g. a limit of 300 and a tick 1500 ms after the
    // last earn 450.
    const std::int64_t earned = static_cast<std::int64_t>(FBandwidthLimit) * (now - FLastSampleTick) / 1000;
    FLastSampleTick = now;
    // A socket paused since before this tick wanted all the time since the
    // last one: what a late tick earned beyond one allowance is credited to
    // the next period, else every late tick would lower the rate. An idle
    // socket saves up one allowance at most.
    const std::int64_t floor = FBandwidthPaused ? -FBandwidthMaxCount : 0;
    // Example: paused with 300 counted of 300 and 450 earned gives -150, so the next period allows
    // 450; an idle socket with 100 counted drops to 0, never below.
    FBandwidthCount = std::max(floor, FBandwidthCount - earned);
    if (!FBandwidthPaused || FBandwidthCount >= FBandwidthMaxCount)
        return;
    FBandwidthPaused = false;
    if (FHSocket != kInvalidSocket)
        Log(" Bandwidth Resume ");
    // The tick leaves the application's own pause in place; its Resume later calls ResumeTransfer.
    if (!FAppPaused)
        ResumeTransfer();
}

void TCustomThrottledWSocket::PostNotification(std::uint32_t Kind) {
    // The kind travels as the socket's own asynchronous-select message for the current handle, so
    // it is handled as a notification from the system; FD_CLOSE carries its error in the upper 16
    // bits.
    ThreadLoop::Post(Handle(), FMsg_WM_ASYNCSELECT, FHSocket, static_cast<std::intptr_t>(Kind));
}

void TCustomThrottledWSocket::ResumeTransfer() {
    Base::Resume();
    // Without a pause from Count nothing was swallowed, and without an open socket there is
    // nothing to notify.
    if (!FRestartOwed || FHSocket == kInvalidSocket)
        return;
    FRestartOwed = false;
    // Queued after the notifications Resume replays.
    if (!AllSent())
        PostNotification(FD_WRITE);
    // A held close is posted instead of a read notification; the close handling reads what input
    // remains.
    if (FCloseHeld) {
        FCloseHeld = false;
        PostNotification(FD_CLOSE | (static_cast<std::uint32_t>(FCloseError) << 16));
    } else if (QueuedInput() > 0) {
        PostNotification(FD_READ);
    }
}

void TCustomThrottledWSocket::Pause() {
    FAppPaused = true;
    Base::Pause();
}

void TCustomThrottledWSocket::Resume() {
    FAppPaused = false;
    // While the layer's own pause lasts, the next tick's BandwidthSample resumes the transfer
    // instead.
    if (!FBandwidthPaused)
        ResumeTransfer();
}

void TCustomThrottledWSocket::HandleCloseEvent(std::uint16_t Error) {
    // Under a limit on an open connection, the peer's close first reads within the allowance, with
    // the receive loop switched on so reading goes on until the allowance or the input runs out.
    if (FBandwidthEnabled && FState != wsConnecting && FHSocket != kInvalidSocket) {
        const TSocket handle = FHSocket;
        ReceiveLoop(0, FComponentOptions.Without(wsoNoReceiveLoop));
        // The handlers may have closed or replaced the socket during the reads; then this close no
        // longer concerns it.
        if (FHSocket != handle)
            return;
        if (FBandwidthPaused && QueuedInput() > 0) {
            // The rest is read at the limited rate; the close comes after it.
            FCloseHeld = true;
            FCloseError = Error;
            return;
        }
    }
    // Whatever is left now the handler reads in one go, or never.
    FUnlimited = true;
    // The guard clears FUnlimited also when Base's handler throws.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FUnlimited};
    Base::HandleCloseEvent(Error);
}
