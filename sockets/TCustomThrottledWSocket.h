// Bandwidth throttling: limits the bytes a connection moves, sent and
// received together, to BandwidthLimit bytes per second (0, the default:
// no limit).
//
// How. The layer keeps an allowance of BandwidthLimit x BandwidthSampling /
// 1000 bytes (at least 1). Every send to the system and every Receive of
// the application is cut to what is left of it and counted; when nothing is
// left the socket is paused (its notifications are held). A thread timer
// ticks every BandwidthSampling milliseconds (1000 by default, at least
// 500) and gives back what the time since the last tick has earned
// (BandwidthLimit bytes per second of it, measured, so late ticks cost no
// bandwidth); a paused socket then resumes where it stopped: held
// notifications are replayed, a send that was cut goes on, buffered input
// is offered again.
//
// Promises:
// - The rate is the limit, for sending and receiving: over any stretch of
//   time T, at most BandwidthLimit x T plus one allowance moves, and a
//   transfer that could go faster moves at BandwidthLimit on average.
// - No connection stalls for good: every pause ends at the next tick, even
//   with a limit below one block (the allowance is at least one byte), and
//   when the limit is switched off.
// - Nothing is lost at the end: when the peer closes while the allowance is
//   used up, the close waits until the application has read what came
//   before it. A local Close, graceful as ever, hands what is still queued
//   to the system at once, unthrottled: to throttle an upload to its last
//   byte, close from OnDataSent.
// - A Pause of the application is its own: the layer's ticks never resume
//   a socket the application paused, and the application's Resume does not
//   lift the layer's pause before the allowance is back.
//
// Contract with the layers around it (Base is the layer below):
// - Receive: cut to the allowance and counted; -1 with LastError 10035
//   (would block) when it is used up. SendChunk: the same for sending.
// - TriggerSessionConnected (success) and AdoptConnected: the limit takes
//   effect, then pass on; a failed connect and TriggerSessionClosed: the
//   limit goes off, then pass on.
// - HandleCloseEvent: read within the allowance, hold the close while the
//   allowance is used up and input remains, then Base's.
// - Pause, Resume: as said above.
// With BandwidthLimit 0 everything passes through unchanged and no timer
// exists; while the limit is on, the component option wsoNoReceiveLoop is
// set (one OnDataAvailable per notification), and cleared again afterwards
// unless the application had set it.
#pragma once

#include <cstdint>
#include <memory>

#include "sockets/TCustomTimeoutWSocket.h"
#include "sockets/TRuvThreadTimer.h"

class TCustomThrottledWSocket : public TCustomTimeoutWSocket {
    using Base = TCustomTimeoutWSocket;

public:
    static constexpr std::uint32_t kMinBandwidthSampling = 500;

    std::uint32_t BandwidthLimit() const { return FBandwidthLimit; }
    // Takes effect at once on a connected socket.
    void SetBandwidthLimit(std::uint32_t Value);
    std::uint32_t BandwidthSampling() const { return FBandwidthSampling; }
    void SetBandwidthSampling(std::uint32_t Value);
    // As TimeoutKeepThreadAlive, for the throttling timer (True by default).
    bool BandwidthKeepThreadAlive() const { return FBandwidthKeepThreadAlive; }
    void SetBandwidthKeepThreadAlive(bool Value);
    // Whether the layer holds the socket until its next tick.
    bool BandwidthPaused() const { return FBandwidthPaused; }

    int Receive(void* Buffer, int BufferSize) override;
    void Pause() override;
    void Resume() override;

protected:
    int SendChunk(const void* Data, int Len) override;
    void TriggerSessionConnected(std::uint16_t ErrCode) override;
    void TriggerSessionClosed(std::uint16_t ErrCode) override;
    void AdoptConnected() override;
    void HandleCloseEvent(std::uint16_t Error) override;

private:
    void BandwidthSetup();
    void BandwidthOff();
    void BandwidthSample();
    // Cuts Len to the allowance; false (with would-block) when none is left.
    bool Allow(int& Len);
    void Count(int Bytes, const char* PauseText);
    void ResumeTransfer();
    void PostNotification(std::uint32_t Kind);
    void Log(const char* Text);

    std::uint32_t FBandwidthLimit = 0;
    std::uint32_t FBandwidthSampling = 1000;
    std::int64_t FBandwidthCount = 0;
    std::int64_t FBandwidthMaxCount = 0;
    std::unique_ptr<TRuvThreadTimer> FBandwidthTimer;
    bool FBandwidthPaused = false;
    bool FBandwidthEnabled = false;
    bool FBandwidthKeepThreadAlive = true;
    std::uint32_t FLastSampleTick = 0;
    bool FAddedNoReceiveLoop = false;
    bool FAppPaused = false;
    // A pause of the layer may have stopped things that no notification
    // restarts (a send cut short, input in a buffer above the system's):
    // they are restarted when the socket resumes.
    bool FRestartOwed = false;
    bool FCloseHeld = false;
    std::uint16_t FCloseError = 0;
    // The final drain after the peer's close reads whatever is left.
    bool FUnlimited = false;
};
