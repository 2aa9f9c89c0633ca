#include "sockets/TCustomSyncWSocket.h"

#include <algorithm>

#include "platform/TickCount.h"

namespace {

constexpr std::uint32_t kDefaultReadLineMs = 60000;
// How long one sleep in the loop may last before the limit is looked at again.
constexpr std::uint32_t kWaitSliceMs = 1000;

}  // namespace

int TCustomSyncWSocket::Synchronize(const std::function<void()>& Proc, bool& DoneFlag) {
    DoneFlag = false;
    if (Proc)
        Proc();
    return WaitUntilReady(DoneFlag);
}

int TCustomSyncWSocket::WaitUntilReady(bool& DoneFlag) {
    const std::uint32_t start = platform::GetTickCount();
    while (!DoneFlag) {
        const std::uint32_t elapsed = platform::GetTickCount() - start;
        if (elapsed >= FTimeout || Terminated())
            return kWaitTimedOut;
        WaitForMessage(static_cast<int>(std::min(FTimeout - elapsed, kWaitSliceMs)));
        MessagePump();
    }
    return 0;
}

bool TCustomSyncWSocket::ReadLine(int Timeout, std::string& Buffer) {
    Buffer.clear();
    if (State() != wsConnected) {
        ReportError("ReadLine failed: not connected");
        return false;
    }
    FTimeout = Timeout == 0 ? kDefaultReadLineMs
               : Timeout < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(Timeout))
                             : static_cast<std::uint32_t>(Timeout) * 1000u;

    // What the call borrows, given back on every way out.
    struct Restore {
        TCustomSyncWSocket& s;
        TSocketErrorEvent handler;
        bool lineMode;
        ~Restore() {
            s.FLinePointer = nullptr;
            s.OnDataAvailable = std::move(handler);
            s.SetLineMode(lineMode);
            s.ScheduleBufferedDelivery();
        }
    } restore{*this, std::move(OnDataAvailable), LineMode()};

    FLinePointer = &Buffer;
    // One line, perhaps in pieces; the lines behind it wait in the buffer.
    OnDataAvailable = [this](void*, std::uint16_t) {
        if (!FLinePointer || FLineReceivedFlag)
            return;
        std::string& line = *FLinePointer;
        const std::size_t old = line.size();
        line.resize(old + static_cast<std::size_t>(std::max(LineLength(), 0)));
        const int got = Receive(line.data() + old, static_cast<int>(line.size() - old));
        line.resize(old + static_cast<std::size_t>(std::max(got, 0)));
    };
    SetLineMode(true);
    const int result = Synchronize([this] { ScheduleBufferedDelivery(); }, FLineReceivedFlag);
    if (result == kWaitTimedOut && RcvdCnt() > 0) {
        // The part of the line that came in time.
        Buffer.append(RcvdPtr(), static_cast<std::size_t>(RcvdCnt()));
        DropBuffer();
    }
    return result == 0;
}
