/*
 * Binds a component to the calling thread's message loop and routes its records. BindWindow takes
 * a handler from TRuvWndHandlerPool under the pool's lock, creates the handler's sink, claims the
 * component's ids and re-applies each timer. UnbindWindow reverses these steps and gives an
 * emptied handler back to the pool. Because Handle binds lazily, posting and Release also work on
 * an unbound component. Each record goes through DispatchWindowMessage, which passes any
 * std::exception to ProcessBgException.
 */
#include "sockets/TRuvWndControl.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/ThreadId.h"
#include "sockets/TRuvTimer.h"

TRuvWndControl::TRuvWndControl() = default;

TRuvWndControl::~TRuvWndControl() {
    // Virtual calls made from a base destructor reach only this class's versions; a descendant
    // that disposed first has set Disposed, and then this does nothing.
    DisposeWindow();
    // Timers that outlive their owner never tick again.
    for (TRuvTimer* timer : FTimers)
        timer->FRuvWndControl = nullptr;
}

platform::SinkId TRuvWndControl::Handle() {
    if (FHandle == 0)
        BindWindow();
    return FHandle;
}

void TRuvWndControl::DisposeWindow() {
    if (Disposed)
        return;
    UnbindWindow();
    Disposed = true;
}

void TRuvWndControl::BindWindow() {
    if (FHandle != 0)
        return;
    FThreadId = platform::CurrentThreadId();
    TRuvWndHandlerPool& pool = TRuvWndHandlerPool::Instance();
    auto lock = pool.Locked();
    // Only when no handler is set does the pool supply one of this thread's handlers with at least
    // MessageIdCount free ids, or a new one.
    if (!FWndHandler)
        FWndHandler = pool.GetWndHandler(MessageIdCount(), FThreadId);
    FWndHandler->CreateHiddenWindow();
    FHandle = FWndHandler->Handle();
    ClaimMessageIds();
    // The pool's lock is released before the timers are re-applied, so ApplyTimerSettings, which
    // can throw, runs outside it.
    lock.unlock();
    for (TRuvTimer* timer : FTimers)
        timer->ApplyTimerSettings();  // ticking again, on this thread
}

void TRuvWndControl::UnbindWindow() {
    if (FHandle == 0)
        return;
    // The sink may stay for other components: the timers must not.
    for (TRuvTimer* timer : FTimers)
        timer->Stop();
    TRuvWndHandlerPool& pool = TRuvWndHandlerPool::Instance();
    auto lock = pool.Locked();
    ReleaseMessageIds();
    if (FWndHandler) {
        // Ids of descendants already destroyed (when unbinding from the base
        // destructor) are given back here.
        FWndHandler->UnregisterAllOf(this);
        // FMsgCnt counts the ids still held on the handler by any component; only at zero or below
        // does the handler leave the pool.
        if (FWndHandler->FMsgCnt <= 0)
            pool.FreeWndHandler(FWndHandler);
    }
    FHandle = 0;
    FWndHandler = nullptr;
    FThreadId = 0;
}

void TRuvWndControl::ClaimMessageIds() {
    FMsgRelease = FWndHandler->AllocateMsgHandler(this);
}

void TRuvWndControl::ReleaseMessageIds() {
    if (FWndHandler)
        FWndHandler->UnregisterMessage(FMsgRelease);
}

bool TRuvWndControl::PostToSelf(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
    return platform::ThreadLoop::Post(Handle(), Msg, WParam, LParam);
}

void TRuvWndControl::Release() {
    const platform::SinkId sink = Handle();  // binds first, which claims the release id
    platform::ThreadLoop::Post(sink, FMsgRelease);
}

bool TRuvWndControl::PostQuitMessage() {
    return platform::ThreadLoop::Post(Handle(), platform::kQuitMessage);
}

bool TRuvWndControl::GetTerminated() {
    const platform::Application* app = platform::Application::Current();
    // Terminated holds when the component's own flag is set, as a quit record does, or when the
    // current application is terminating.
    return FTerminated || (app && app->Terminated());
}

void TRuvWndControl::ThreadAttach() {
    if (FHandle != 0)
        throw ERuvException("Cannot attach when not detached");
    BindWindow();
}

void TRuvWndControl::ThreadDetach() {
    if (platform::CurrentThreadId() != FThreadId)
        throw ERuvException("Cannot detach from another thread");
    UnbindWindow();
}

bool TRuvWndControl::ProcessMessage() {
    platform::ThreadLoop& loop = platform::ThreadLoop::Current();
    platform::LoopMessage message;
    if (!loop.PeekMessage(message))
        return false;
    // The quit record is consumed here rather than dispatched, so callers see it only as
    // Terminated.
    if (message.msg == platform::kQuitMessage)
        SetTerminated(true);
    else
        loop.DispatchMessage(message);
    return true;
}

void TRuvWndControl::ProcessMessages() {
    while (ProcessMessage()) {
    }
}

void TRuvWndControl::MessageLoop() {
    platform::ThreadLoop& loop = platform::ThreadLoop::Current();
    platform::LoopMessage message;
    while (loop.GetMessage(message))
        loop.DispatchMessage(message);
    SetTerminated(true);
}

void TRuvWndControl::MessagePump() {
    // The pump is chosen in this order: the user's OnMessagePump, then the thread's own loop for
    // multi-threaded components, then the application's loop when one exists, and otherwise the
    // thread's own loop.
    if (FOnMessagePump) {
        FOnMessagePump(this);
    } else if (FMultiThreaded) {
        ProcessMessages();
    } else if (platform::Application* app = platform::Application::Current()) {
        app->ProcessMessages();
    } else {
        ProcessMessages();
    }
}

void TRuvWndControl::WaitForMessage(int timeoutMs) {
    platform::Application* app = platform::Application::Current();
    // Waits on the application only in the case where MessagePump would pump it, so the wait and
    // the pump watch the same queue.
    if (!FOnMessagePump && !FMultiThreaded && app)
        app->WaitMessage(timeoutMs);
    else
        platform::ThreadLoop::Current().WaitForInput(timeoutMs);
}

void TRuvWndControl::DispatchWindowMessage(TMessage& MsgRec) {
    try {
        HandleWindowMessage(MsgRec);
    } catch (const std::exception& E) {
        ProcessBgException(E);
    }
}

void TRuvWndControl::HandleWindowMessage(TMessage& MsgRec) {
    if (MsgRec.Msg == FMsgRelease)
        HandleReleaseMessage(MsgRec);
    else
        MsgRec.Result = 0;
}

void TRuvWndControl::HandleReleaseMessage(TMessage&) {
    // This is why Release posts a record instead of deleting directly: the component is gone once
    // this returns, and only locals are touched afterwards.
    delete this;
}

void TRuvWndControl::ProcessBgException(const std::exception& E) {
    if (dynamic_cast<const platform::EAbort*>(&E))
        return;
    bool CanClose = true;
    // Taken before the handler runs, so the fallback display depends on whether a handler existed,
    // not on what it did.
    const bool HasHandler = static_cast<bool>(FOnBgException);
    if (HasHandler) {
        // Nothing may escape the message loop, not even from the handler.
        try {
            NotifyBgException(E, CanClose);
        } catch (...) {
        }
    }
    // The handler may clear CanClose to keep the work going; otherwise both abort steps run, each
    // guarded so that one failing does not skip the other.
    if (CanClose) {
        try {
            if (ExceptAbortProc)
                ExceptAbortProc();
        } catch (...) {
        }
        try {
            AbortOnBgException();
        } catch (...) {
        }
    }
    if (!HasHandler)
        platform::Application::ShowUnhandled(E.what());
}

void TRuvWndControl::NotifyBgException(const std::exception& E, bool& CanClose) {
    FOnBgException(this, E, CanClose);
}
