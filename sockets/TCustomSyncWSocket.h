// Synchronous line reading on top of line mode, for simple request and
// answer protocols written as straight code: ReadLine waits for one line
// while it runs the message pump, so the thread's other events (and other
// components) go on meanwhile.
//
// Every wait ends: when a line has been read, when the connection closes,
// when the time limit passes, or when the application terminates. The wait
// sleeps in the message loop until something arrives or the limit is due;
// it never spins.
//
// Contract: ReadLine borrows OnDataAvailable and LineMode for the length of
// the call and gives both back, whatever happens (an exception included).
// The layer intercepts nothing else; all triggers pass through unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sockets/TCustomLineWSocket.h"

class TCustomSyncWSocket : public TCustomLineWSocket {
    using Base = TCustomLineWSocket;

public:
    // What Synchronize and WaitUntilReady return when the time ran out or
    // the application is terminating.
    static constexpr int kWaitTimedOut = 12001;

    // Reads one line into Buffer: with its LineEnd; without one when the
    // connection closed after a last incomplete line; empty when it closed
    // with nothing more. Timeout: 0 is 60 seconds, a positive value seconds,
    // a negative one milliseconds (-500: half a second). When the time runs
    // out (or the application terminates) Buffer receives what has come of
    // the line so far, and the result is false. Not connected: reports
    // "ReadLine failed: not connected" and returns false.
    bool ReadLine(int Timeout, std::string& Buffer);

protected:
    // Clears DoneFlag, calls Proc (when given) and waits until DoneFlag is
    // set: 0, or kWaitTimedOut.
    virtual int Synchronize(const std::function<void()>& Proc, bool& DoneFlag);
    virtual int WaitUntilReady(bool& DoneFlag);

    // The limit of the running wait, in milliseconds.
    std::uint32_t FTimeout = 0;

private:
    std::string* FLinePointer = nullptr;
};
