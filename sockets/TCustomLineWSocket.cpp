#include "sockets/TCustomLineWSocket.h"

#include <algorithm>
#include <cstring>

#include "platform/SocketErrors.h"

using namespace platform;

// ---- Settings and sending ---------------------------------------------------

void TCustomLineWSocket::SetLineMode(bool Value) {
    if (Value == FLineMode)
        return;
    FLineMode = Value;
    // A line cut short by switching off: its rest is plain data now.
    FLineLength = 0;
    FScanned = FHead;
    ScheduleBufferedDelivery();
}

void TCustomLineWSocket::ScheduleBufferedDelivery() {
    if (RcvdCnt() > 0 && FHSocket != kInvalidSocket)
        PostToSelf(FMsg_WM_TRIGGER_DATA_AVAILABLE, FHSocket);
}

int TCustomLineWSocket::SendLine(const std::string& Str) {
    if (PutStringInSendBuffer(Str) == 0)
        return 0;
    // Also when LineEnd is empty: this send drains what was queued above.
    if (Send(FLineEnd.data(), static_cast<int>(FLineEnd.size())) < 0)
        return -1;
    return static_cast<int>(Str.size() + FLineEnd.size());
}

// ---- The buffer -------------------------------------------------------------

void TCustomLineWSocket::Compact() {
    if (FHead == 0)
        return;
    FRcvd.erase(0, FHead);
    FScanned -= std::min(FScanned, FHead);
    FHead = 0;
}

void TCustomLineWSocket::DropBuffer() {
    std::string().swap(FRcvd);  // the memory goes too
    FHead = FScanned = 0;
    FLineLength = 0;
}

// Count bytes leave the front of the buffer for the application.
void TCustomLineWSocket::Take(int Count) {
    FHead += static_cast<std::size_t>(Count);
    NoteDataConsumed();
    if (FLineLength > 0) {
        FLineLength -= std::min(FLineLength, Count);
        if (FLineLength == 0) {
            FLineReceivedFlag = true;
            FScanned = FHead;
            // Read after its event: the lines behind it are due now.
            if (!FDelivering)
                ScheduleBufferedDelivery();
        }
    }
    if (FHead == FRcvd.size()) {
        FRcvd.clear();
        FHead = FScanned = 0;
    }
}

int TCustomLineWSocket::RecvChunk(void* Buffer, int BufferSize, int Flags) {
    int available;
    if (Lines()) {
        if (FLineLength == 0) {
            // Between lines there is nothing to read: the bytes of a line
            // that is not complete yet stay where they are.
            SetSocketLastError(WSAEWOULDBLOCK);
            return -1;
        }
        available = FLineLength;
    } else {
        available = RcvdCnt();
    }
    if (available == 0 || BufferSize < 0)
        return Base::RecvChunk(Buffer, BufferSize, Flags);
    const int count = std::min(available, BufferSize);
    std::memcpy(Buffer, RcvdPtr(), static_cast<std::size_t>(count));
    if (!(Flags & kMsgPeek))
        Take(count);
    return count;
}

int TCustomLineWSocket::GetRcvdCount() {
    if (Lines())
        return FLineLength;
    const int below = Base::GetRcvdCount();
    return below < 0 ? below : below + RcvdCnt();
}

long TCustomLineWSocket::QueuedInput() {
    const long below = Base::QueuedInput();
    return below < 0 ? below : below + RcvdCnt();
}

// ---- Receiving --------------------------------------------------------------

void TCustomLineWSocket::ReadIntoBuffer() {
    if (FLineLength > 0)
        return;  // a line waits for the handler; the rest waits below
    const long queued = Base::QueuedInput();
    if (queued < 0)
        return;
    const int want = queued == 0 ? 255 : static_cast<int>(std::min<long>(queued, kMaxReadPerPass));
    Compact();
    const std::size_t old = FRcvd.size();
    FRcvd.resize(old + static_cast<std::size_t>(want));
    int got = Base::RecvChunk(FRcvd.data() + old, want, 0);
    if (got < 0)
        FLastError = SocketLastError();
    got = std::max(got, 0);
    FRcvd.resize(old + static_cast<std::size_t>(got));
    if (got == 0)
        return;
    if (FLineEdit)
        EditLine(got);
    else if (FLineEcho)
        Send(FRcvd.data() + old, got);
}

bool TCustomLineWSocket::StartNextLine() {
    const std::size_t at = FRcvd.find(FLineEnd, std::max(FScanned, FHead));
    if (at == std::string::npos) {
        // An end marker may begin in the last bytes and end in the next read.
        FScanned = std::max(FHead, FRcvd.size() - std::min(FRcvd.size(), FLineEnd.size() - 1));
        return false;
    }
    FLineLength = static_cast<int>(at + FLineEnd.size() - FHead);
    return true;
}

bool TCustomLineWSocket::OfferOnce(platform::TSocket Handle) {
    const int before = RcvdCnt();
    if (!Base::TriggerDataAvailable(0)) {
        // Nobody listens: the line (or, in plain mode, everything) is dropped.
        Take(FLineLength > 0 ? FLineLength : RcvdCnt());
    }
    return FHSocket == Handle && RcvdCnt() != before;
}

void TCustomLineWSocket::DeliverBuffered(platform::TSocket Handle) {
    // Restored, not cleared: a handler's ReadLine delivers from inside a
    // delivery.
    struct Reset {
        bool& flag;
        bool old;
        ~Reset() { flag = old; }
    } reset{FDelivering, FDelivering};
    FDelivering = true;
    while (FHSocket == Handle && RcvdCnt() > 0) {
        if (Lines() && FLineLength == 0 && !StartNextLine())
            return;
        if (!OfferOnce(Handle))
            return;
    }
}

bool TCustomLineWSocket::TriggerDataAvailable(std::uint16_t ErrCode) {
    if (!Lines())
        return Base::TriggerDataAvailable(ErrCode);
    const platform::TSocket handle = FHSocket;
    ReadIntoBuffer();
    if (FHSocket != handle)
        return true;  // an echo failed and closed the connection
    DeliverBuffered(handle);
    CheckLineLimit(handle);
    return true;
}

void TCustomLineWSocket::CheckLineLimit(platform::TSocket Handle) {
    if (FHSocket != Handle || !Lines() || FLineLimit <= 0 || FLineLength > 0 || RcvdCnt() <= FLineLimit)
        return;
    bool clearData = true;
    TriggerLineLimitExceeded(RcvdCnt(), clearData);
    if (FHSocket != Handle)
        return;
    if (FLineLimit <= 0 || RcvdCnt() <= FLineLimit) {
        // The handler raised the limit.
        if (clearData)
            DropBuffer();
        return;
    }
    // Reading on would let one line take all the memory there is.
    DropBuffer();
    if (LogOptionEnabled(loWsockErr))
        WriteDebugLog(loWsockErr, Identity() + " line longer than LineLimit " + std::to_string(FLineLimit));
    FLastError = WSAEMSGSIZE;
    DoAbort(WSAEMSGSIZE);
}

void TCustomLineWSocket::TriggerLineLimitExceeded(int RcvdLength, bool& ClearData) {
    if (!OnLineLimitExceeded)
        return;
    EventScope scope(FEventDepth);
    OnLineLimitExceeded(this, RcvdLength, ClearData);
}

void TCustomLineWSocket::HandleWindowMessage(TMessage& MsgRec) {
    if (MsgRec.Msg != FMsg_WM_TRIGGER_DATA_AVAILABLE)
        return Base::HandleWindowMessage(MsgRec);
    const platform::TSocket handle = FHSocket;
    if (MsgRec.WParam != handle || RcvdCnt() == 0)
        return;  // for an earlier connection, or delivered meanwhile
    if (Lines()) {
        TriggerDataAvailable(0);
        return;
    }
    DeliverBuffered(handle);
}

// ---- Closing ----------------------------------------------------------------

void TCustomLineWSocket::DeliverLastLine(platform::TSocket Handle) {
    if (!Lines() || FLineLength > 0 || RcvdCnt() == 0)
        return;
    FLineLength = RcvdCnt();
    const bool delivering = FDelivering;
    FDelivering = true;
    while (FLineLength > 0 && OfferOnce(Handle)) {
    }
    FDelivering = delivering;
    // The handler may have switched line mode off for the rest.
    DeliverBuffered(Handle);
}

void TCustomLineWSocket::HandleCloseEvent(std::uint16_t Error) {
    if ((Lines() || RcvdCnt() > 0) && FState != wsConnecting && FHSocket != kInvalidSocket) {
        const platform::TSocket handle = FHSocket;
        ReceiveLoop(0, FComponentOptions.Without(wsoNoReceiveLoop));
        if (FHSocket != handle)
            return;
        DeliverBuffered(handle);
        DeliverLastLine(handle);
        if (FHSocket != handle)
            return;
    }
    Base::HandleCloseEvent(Error);
}

void TCustomLineWSocket::TriggerChangeState(TSocketState OldState, TSocketState NewState) {
    if (NewState == wsClosed) {
        DropBuffer();
        FLineReceivedFlag = true;
    }
    Base::TriggerChangeState(OldState, NewState);
}

void TCustomLineWSocket::TriggerSessionClosed(std::uint16_t ErrCode) {
    FLineReceivedFlag = true;
    Base::TriggerSessionClosed(ErrCode);
}

// ---- Line editing -----------------------------------------------------------

void TCustomLineWSocket::EditLine(int& Len) {
    const std::size_t oldCount = FRcvd.size() - FHead - static_cast<std::size_t>(Len);
    std::string edited = FRcvd.substr(FHead, oldCount);
    std::size_t keptOld = oldCount;
    std::string echo;
    bool changed = false;
    for (std::size_t i = FRcvd.size() - static_cast<std::size_t>(Len); i < FRcvd.size(); ++i) {
        const char c = FRcvd[i];
        if (c == '\b') {
            changed = true;
            if (edited.empty())
                continue;
            if (FLineEcho)
                echo += "\b \b";
            edited.pop_back();
            keptOld = std::min(keptOld, edited.size());
        } else if (c == '\t') {
            changed = true;
            do {
                edited += ' ';
                if (FLineEcho)
                    echo += ' ';
            } while (edited.size() % 8 != 0);
        } else {
            edited += c;
            if (FLineEcho)
                echo += c;
        }
    }
    if (changed) {
        FRcvd = std::move(edited);
        FHead = FScanned = 0;
        Len = static_cast<int>(FRcvd.size() - keptOld);
    }
    if (!echo.empty())
        SendStr(echo);
}
