// The base of every message-driven component (sockets, the HTTP client).
//
// A component binds to its thread on first need: it reserves MessageIdCount
// ids on one of the thread's handlers and from then on receives, on that
// thread only, every record posted with one of its ids. It posts to itself to
// defer work, and its synchronous operations pump messages through
// MessagePump while they wait.
//
// An exception that escapes a message handler never leaves the message
// loop: ProcessBgException reports it through OnBgException (or the
// application's error display) and, unless the handler says otherwise,
// aborts the component's current work. EAbort is ignored silently.
//
// Descendants that reserve ids of their own override MessageIdCount,
// ClaimMessageIds and ReleaseMessageIds (calling the base class's first when
// claiming and last when releasing), and call DisposeWindow in their own
// destructor so that their ids are given back while they still exist.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "sockets/ERuvException.h"
#include "sockets/TRuvWndHandler.h"

class TRuvTimer;

using TRuvExceptAbortProc = std::function<void()>;
using TNotifyEvent = std::function<void(void* Sender)>;

class TRuvWndControl {
public:
    TRuvWndControl();
    virtual ~TRuvWndControl();
    TRuvWndControl(const TRuvWndControl&) = delete;
    TRuvWndControl& operator=(const TRuvWndControl&) = delete;

    bool MultiThreaded() const { return FMultiThreaded; }
    void SetMultiThreadedProperty(bool Value) { SetMultiThreaded(Value); }
    bool Terminated() { return GetTerminated(); }
    void SetTerminatedProperty(bool Value) { SetTerminated(Value); }
    const TNotifyEvent& OnMessagePump() const { return FOnMessagePump; }
    void SetOnMessagePumpProperty(TNotifyEvent Value) { SetOnMessagePump(std::move(Value)); }
    const TRuvBgExceptionEvent& OnBgException() const { return FOnBgException; }
    void SetOnBgExceptionProperty(TRuvBgExceptionEvent Value) { SetOnBgException(std::move(Value)); }
    TRuvExceptAbortProc ExceptAbortProc;

    // The sink; reading it binds the component when it is not bound yet.
    platform::SinkId Handle();
    TRuvWndHandler* WndHandler() const { return FWndHandler; }
    std::uint32_t ThreadID() const { return FThreadId; }

    // Frees the component from the message loop, after the current message:
    // for components on the heap only.
    virtual void Release();
    // Posts the quit record to the component's own sink.
    bool PostQuitMessage();
    virtual void ThreadAttach();
    virtual void ThreadDetach();
    // Dispatches the calling thread's records until the quit record arrives.
    virtual void MessageLoop();
    // Dispatches one waiting record; false when there was none. The quit
    // record is not dispatched: it sets Terminated.
    virtual bool ProcessMessage();
    virtual void ProcessMessages();
    // What synchronous operations call while they wait.
    virtual void MessagePump();
    // Waits up to timeoutMs for a message that MessagePump would handle.
    void WaitForMessage(int timeoutMs);

protected:
    friend class TRuvWndHandler;
    friend class TRuvTimer;

    virtual void DisposeWindow();
    virtual void SetMultiThreaded(bool Value) { FMultiThreaded = Value; }
    virtual bool GetTerminated();
    virtual void SetTerminated(bool Value) { FTerminated = Value; }
    virtual void SetOnMessagePump(TNotifyEvent Value) { FOnMessagePump = std::move(Value); }
    virtual void SetOnBgException(TRuvBgExceptionEvent Value) { FOnBgException = std::move(Value); }
    virtual void HandleWindowMessage(TMessage& MsgRec);
    virtual void ProcessBgException(const std::exception& E);
    virtual void NotifyBgException(const std::exception& E, bool& CanClose);
    virtual void HandleReleaseMessage(TMessage& MsgRec);
    virtual void BindWindow();
    virtual void UnbindWindow();
    virtual int MessageIdCount() { return 1; }
    virtual void ClaimMessageIds();
    virtual void ReleaseMessageIds();
    virtual void AbortOnBgException() {}

    // Posts a record with one of the component's ids to its own sink.
    bool PostToSelf(std::uint32_t Msg, std::uintptr_t WParam = 0, std::intptr_t LParam = 0);

    bool Disposed = false;
    platform::SinkId FHandle = 0;
    std::uint32_t FThreadId = 0;
    bool FTerminated = false;
    bool FMultiThreaded = false;
    TRuvWndHandler* FWndHandler = nullptr;
    std::uint32_t FMsgRelease = 0;
    TRuvBgExceptionEvent FOnBgException;
    TNotifyEvent FOnMessagePump;

private:
    // Runs HandleWindowMessage with the background-exception containment.
    void DispatchWindowMessage(TMessage& MsgRec);

    // The timers ticking through this component's sink.
    std::vector<TRuvTimer*> FTimers;
};
