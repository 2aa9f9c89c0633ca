/*
 * Maps message ids to components on hidden sinks and keeps these handlers in a process-wide pool,
 * one list per thread. Each handler's table has MaxMsgIDs slots: id FMsgLow + i belongs to the
 * component in slot i, and FMsgCnt counts the filled slots. RouteMessage sends a record to the
 * component in its slot, else to OnMessage, else to timer routing by identity. TRuvWndControl
 * calls the pool under its lock when it binds and unbinds, and a thread's list is dropped when its
 * last handler is freed.
 */
#include "sockets/TRuvWndHandler.h"

#include <algorithm>
#include <atomic>

#include "platform/Application.h"
#include "sockets/ERuvException.h"
#include "sockets/TRuvThreadTimer.h"
#include "sockets/TRuvTimer.h"
#include "sockets/TRuvWndControl.h"

namespace {

// Every handler uses the same base; ids only need to be distinct within one handler, since each
// handler has its own sink.
constexpr std::uint32_t kMsgLow = platform::kFirstUserMessage + 1;
// Read when a handler is built, because the table size is fixed at construction; only handlers
// made after a change see the new value.
std::atomic<TWhMaxMsgIDs> maxMsgIds{100};
std::atomic<int> liveSinks{0};

}  // namespace

// ---- TRuvWndHandler -------------------------------------------------------

TRuvWndHandler::TRuvWndHandler() : FMsgMap(TRuvWndHandlerPool::MaxMsgIDs(), nullptr) {}

TRuvWndHandler::~TRuvWndHandler() {
    DestroyHiddenWindow();
}

int TRuvWndHandler::LiveSinkCount() {
    return liveSinks;
}

std::uint32_t TRuvWndHandler::AllocateMsgHandler(TRuvWndControl* Obj) {
    if (FMsgLow < platform::kFirstUserMessage)
        throw ERuvException("MsgLow not defined");
    if (FMsgCnt >= static_cast<int>(FMsgMap.size()))
        throw ERuvException("No more free message");
    // Takes the lowest free slot: with slots 0 and 2 filled, slot 1 is used and FMsgLow + 1 is
    // returned.
    const auto slot = std::find(FMsgMap.begin(), FMsgMap.end(), nullptr);
    *slot = Obj;
    ++FMsgCnt;
    return FMsgLow + static_cast<std::uint32_t>(slot - FMsgMap.begin());
}

void TRuvWndHandler::RegisterMessage(std::uint32_t Msg, TRuvWndControl* Obj) {
    if (FMsgLow < platform::kFirstUserMessage)
        throw ERuvException("MsgLow not defined");
    // Accepted range is from FMsgLow up to, but not including, FMsgLow plus the table size; with
    // 100 slots, FMsgLow + 100 is out of bound.
    if (Msg < FMsgLow || Msg >= FMsgLow + FMsgMap.size())
        throw ERuvException("Msg value out of bound");
    if (FMsgMap[Msg - FMsgLow])
        throw ERuvException("Msg already registered");
    FMsgMap[Msg - FMsgLow] = Obj;
    ++FMsgCnt;
    // Unlike AllocateMsgHandler, registering also makes sure the sink exists.
    CreateHiddenWindow();
}

void TRuvWndHandler::UnregisterMessage(std::uint32_t& Msg) {
    if (Msg == 0)
        return;
    if (FMsgLow < platform::kFirstUserMessage)
        throw ERuvException("MsgLow not defined");
    if (Msg < FMsgLow || Msg >= FMsgLow + FMsgMap.size())
        throw ERuvException("Msg value out of bound");
    if (!FMsgMap[Msg - FMsgLow])
        throw ERuvException("Msg not registered");
    FMsgMap[Msg - FMsgLow] = nullptr;
    --FMsgCnt;
    // A record posted for the old owner of this id must never reach a later one.
    if (FHandle != 0) {
        platform::LoopMessage dropped;
        while (platform::ThreadLoop::Current().PeekMessage(dropped, {FHandle, Msg, Msg})) {
        }
    }
    // Msg is zeroed through the reference, so the caller's field shows no id and a second call
    // returns at once.
    Msg = 0;
    // When the last id is gone, the sink is destroyed too; the handler object itself stays until
    // the pool frees it.
    if (FMsgCnt == 0)
        DestroyHiddenWindow();
}

void TRuvWndHandler::UnregisterAllOf(TRuvWndControl* Obj) {
    for (std::size_t i = 0; i < FMsgMap.size(); ++i) {
        if (FMsgMap[i] == Obj) {
            // A local copy is passed because UnregisterMessage zeroes its argument.
            std::uint32_t msg = FMsgLow + static_cast<std::uint32_t>(i);
            UnregisterMessage(msg);
        }
    }
}

void TRuvWndHandler::CreateHiddenWindow() {
    if (FHandle != 0)
        return;
    FHandle = platform::ThreadLoop::Current().CreateSink([this](platform::LoopMessage& m) { RouteMessage(m); });
    ++liveSinks;
}

void TRuvWndHandler::DestroyHiddenWindow() {
    if (FHandle == 0)
        return;
    std::fill(FMsgMap.begin(), FMsgMap.end(), nullptr);
    platform::ThreadLoop::Current().DestroySink(FHandle);
    FHandle = 0;
    --liveSinks;
}

void TRuvWndHandler::RouteMessage(platform::LoopMessage& record) {
    TMessage msg{record.msg, record.wParam, record.lParam, 0};
    try {
        // The range check comes before indexing, so ids outside the table, such as timer records,
        // fall through to the later branches.
        if (msg.Msg >= FMsgLow && msg.Msg < FMsgLow + FMsgMap.size() && FMsgMap[msg.Msg - FMsgLow]) {
            FMsgMap[msg.Msg - FMsgLow]->DispatchWindowMessage(msg);
        } else if (bool handled = false; OnMessage && (OnMessage(this, msg, handled), handled)) {
        } else if (msg.Msg == platform::kTimerMessage) {
            // A timer record carries the timer's identity in wParam, so a tick for a destroyed
            // timer finds nothing and is dropped.
            if (TRuvTimer* timer = TRuvTimer::FromUid(msg.WParam))
                timer->TimerFired();
        } else if (msg.Msg == ThreadTimerMessage) {
            TRuvThreadTimer::RouteTick(msg.WParam);
        }
    } catch (const std::exception& E) {
        HandleRouteException(E);
    }
    // The result is copied back even after an exception; it is then 0 unless a handler set it
    // before throwing.
    record.result = msg.Result;
}

void TRuvWndHandler::HandleRouteException(const std::exception& E) {
    if (FOnBgException) {
        bool canClose = true;
        FOnBgException(this, E, canClose);
    } else {
        platform::Application::ShowUnhandled(E.what());
    }
}

// ---- TRuvWndHandlerPool ---------------------------------------------------

TRuvWndHandlerPool& TRuvWndHandlerPool::Instance() {
    // Never destroyed: components on other threads may unbind during exit.
    static auto* pool = new TRuvWndHandlerPool;
    return *pool;
}

TWhMaxMsgIDs TRuvWndHandlerPool::MaxMsgIDs() {
    return maxMsgIds;
}

void TRuvWndHandlerPool::SetWndHandlerMaxMsgIDs(TWhMaxMsgIDs Value) {
    std::lock_guard lock(FCritSect);
    if (!FList.empty())
        throw ERuvException("Maximum number of message IDs per handler can only be set when the pool is empty");
    // Values are clamped into the range 50 to 1000: 20 becomes 50 and 5000 becomes 1000.
    maxMsgIds = std::clamp<TWhMaxMsgIDs>(Value, 50, 1000);
}

std::size_t TRuvWndHandlerPool::ThreadCount() {
    std::lock_guard lock(FCritSect);
    return FList.size();
}

TRuvWndHandler* TRuvWndHandlerPool::GetWndHandler(int HandlerCount, std::uint32_t ThreadID) {
    if (HandlerCount > static_cast<int>(MaxMsgIDs()))
        throw EAssertionFailed("RUV message IDs out of bounds!");
    // The search runs from the back, so the most recently added list for the thread is found
    // first.
    auto it = std::find_if(FList.rbegin(), FList.rend(), [&](const auto& l) { return l->ThreadID == ThreadID; });
    TRuvWndHandlerList* list;
    if (it != FList.rend()) {
        list = it->get();
    } else {
        FList.push_back(std::make_unique<TRuvWndHandlerList>());
        list = FList.back().get();
        list->ThreadID = ThreadID;
    }
    for (const auto& handler : list->Handlers) {
        // The first handler with enough free ids is shared: with 100 slots and 98 in use, a
        // component needing 3 ids gets a new handler instead.
        if (handler->MsgLeft() >= HandlerCount)
            return handler.get();
    }
    auto handler = std::make_unique<TRuvWndHandler>();
    handler->FOwnerList = list;
    handler->FMsgLow = kMsgLow;
    list->Handlers.push_back(std::move(handler));
    return list->Handlers.back().get();
}

void TRuvWndHandlerPool::FreeWndHandler(TRuvWndHandler*& WndHandler) {
    TRuvWndHandlerList* list = WndHandler->FOwnerList;
    // Ownership moves out before the erase, so the handler is destroyed only when this function
    // ends, after the list bookkeeping.
    std::unique_ptr<TRuvWndHandler> owned;
    if (list) {
        auto& handlers = list->Handlers;
        auto it = std::find_if(handlers.begin(), handlers.end(), [&](const auto& h) { return h.get() == WndHandler; });
        if (it != handlers.end()) {
            owned = std::move(*it);
            handlers.erase(it);
        }
        // An empty thread list is dropped as well, so ThreadCount counts only threads that still
        // have handlers.
        if (handlers.empty())
            std::erase_if(FList, [list](const auto& l) { return l.get() == list; });
    }
    WndHandler = nullptr;  // owned goes out of scope here and frees the handler
}
