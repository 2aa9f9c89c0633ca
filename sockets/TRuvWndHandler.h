// Message sinks shared by the message-driven components of a thread.
//
// A component does not own a sink: it reserves a few message ids on one of
// its thread's handlers, and the handler routes every record that arrives
// for one of those ids to the component. Each handler has one sink on the
// thread's loop and a map of capacity ids starting at MsgLow (1025); ids of
// different handlers overlap, they are unique per sink only. The pool finds
// or creates the handler of a thread with enough free ids.
//
// Locking: the pool lock guards the thread lists, the choice of a handler,
// the creation of its sink and the reservation and release of ids during
// binding and unbinding. AllocateMsgHandler, RegisterMessage and
// UnregisterMessage take no lock: callers outside binding hold the pool lock
// or run on the owning thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ThreadLoop.h"

class TRuvWndControl;
class TRuvWndHandler;
class TRuvWndHandlerList;

// A message record as handlers see it.
struct TMessage {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

using TRuvBgExceptionEvent = std::function<void(void* Sender, const std::exception& E, bool& CanClose)>;
using TRuvMessageEvent = std::function<void(void* Sender, TMessage& MsgRec, bool& Handled)>;

// The id reserved for ticks of thread timers. Ids are private to the process
// here, so a fixed value from the range of registered ids serves.
constexpr std::uint32_t ThreadTimerMessage = 0xC000;

// Ids per handler: 50 to 1000, 100 by default.
using TWhMaxMsgIDs = std::uint16_t;

class TRuvWndHandler {
public:
    TRuvWndHandler();
    ~TRuvWndHandler();
    TRuvWndHandler(const TRuvWndHandler&) = delete;
    TRuvWndHandler& operator=(const TRuvWndHandler&) = delete;

    platform::SinkId Handle() const { return FHandle; }
    std::uint32_t MsgLow() const { return FMsgLow; }
    int MsgLeft() const { return static_cast<int>(FMsgMap.size()) - FMsgCnt; }
    TRuvMessageEvent OnMessage;

    // Returns a free id bound to Obj.
    std::uint32_t AllocateMsgHandler(TRuvWndControl* Obj);
    void RegisterMessage(std::uint32_t Msg, TRuvWndControl* Obj);
    // Gives Msg back, drops the records still queued with it and sets it to 0.
    void UnregisterMessage(std::uint32_t& Msg);
    // Gives back every id still bound to Obj.
    void UnregisterAllOf(TRuvWndControl* Obj);

    // The number of sinks alive in the process.
    static int LiveSinkCount();

private:
    friend class TRuvWndHandlerPool;
    friend class TRuvWndControl;

    void CreateHiddenWindow();
    void DestroyHiddenWindow();
    void RouteMessage(platform::LoopMessage& record);
    void HandleRouteException(const std::exception& E);

    platform::SinkId FHandle = 0;
    std::vector<TRuvWndControl*> FMsgMap;
    std::uint32_t FMsgLow = 0;
    int FMsgCnt = 0;
    TRuvWndHandlerList* FOwnerList = nullptr;
    TRuvBgExceptionEvent FOnBgException;
};

class TRuvWndHandlerList {
public:
    std::uint32_t ThreadID = 0;
    std::vector<std::unique_ptr<TRuvWndHandler>> Handlers;
};

class TRuvWndHandlerPool {
public:
    static TRuvWndHandlerPool& Instance();

    // A handler of that thread with at least HandlerCount free ids.
    TRuvWndHandler* GetWndHandler(int HandlerCount, std::uint32_t ThreadID);
    // Frees the handler (and its thread's list when that becomes empty); sets it to null.
    void FreeWndHandler(TRuvWndHandler*& WndHandler);
    void Lock() { FCritSect.lock(); }
    void UnLock() { FCritSect.unlock(); }
    // The pool lock for the length of a scope.
    std::unique_lock<std::recursive_mutex> Locked() { return std::unique_lock(FCritSect); }

    static TWhMaxMsgIDs MaxMsgIDs();
    void SetWndHandlerMaxMsgIDs(TWhMaxMsgIDs Value);

    // The number of threads that have handlers.
    std::size_t ThreadCount();

private:
    std::vector<std::unique_ptr<TRuvWndHandlerList>> FList;
    std::recursive_mutex FCritSect;
};
