/*
 * Implements the base socket layer: remote and local settings are kept as text and resolved
 * lazily, then an asynchronous socket is opened whose notifications arrive as window messages on
 * the owning thread and are turned into events. HandleSelectMessage dispatches connect, read,
 * write, accept and close notifications in a fixed order, and stops once a handler drops the
 * handle. Outgoing bytes are queued in FBufHandler and drained by TryToSend; incoming ones are
 * offered through ReceiveLoop and OnDataAvailable. DoClose restores defaults before firing
 * OnChangeState and OnSessionClosed, so handlers may connect again. Events run inside EventScope
 * on FEventDepth, and the destructor aborts the process when that depth is above zero.
 */
#include "sockets/TCustomWSocket.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/AsyncHostLookup.h"
#include "platform/HostResolver.h"
#include "platform/SocketErrors.h"
#include "platform/ThreadId.h"
#include "platform/TickCount.h"
#include "sockets/SocketErrorTexts.h"
#include "sockets/WSocketLibrary.h"
#include "sockets/WSocketResolve.h"

using namespace platform;

namespace {

// Notification sets requested from the system: a connecting socket wants connect completion plus
// read, write and close, while an adopted, already connected handle drops FD_CONNECT.
constexpr std::uint32_t kConnectMask = FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT;  // 51
constexpr std::uint32_t kAdoptedMask = FD_READ | FD_WRITE | FD_CLOSE;               // 35
// A stream listener only needs accept and close; a datagram or raw listener also reads and writes,
// since it receives without accepting.
constexpr std::uint32_t kListenMask = FD_ACCEPT | FD_CLOSE;                         // 40
constexpr std::uint32_t kDatagramListenMask = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;  // 43
// The all-ones address. DnsLookup does not answer it as a literal, Connect turns on SO_BROADCAST
// for it, and both reverse lookups start from it before parsing the text.
constexpr std::uint32_t kBroadcast = 0xFFFFFFFFu;
// Ids this class claims beyond those of TRuvWndControl. It must match the six AllocateMsgHandler
// calls in ClaimMessageIds, because MessageIdCount adds it to the base count.
constexpr int kOwnMessageIds = 6;

// Strips spaces, tabs, CR and LF from both ends; empty or all-whitespace input gives an empty
// string. Example: " 80\r\n" becomes "80".
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Case-insensitive prefix test. Listen uses it to spot "raw_" protocols, so "RAW_icmp" matches.
// The cast to unsigned char keeps tolower defined for bytes above 127.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Swaps the two bytes unconditionally: 8080 (0x1F90) becomes 0x901F. The same call stores ports
// into sin and reads ports back from the system.
std::uint16_t HostToNet16(std::uint16_t v) {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

// How long Flush and WaitForClose wait for a message before looking again.
constexpr int kWaitSliceMs = 1000;

// Reached when the destructor finds FEventDepth above zero. It writes to stderr and aborts rather
// than destroying an object whose handler is still on the stack.
[[noreturn]] void DeletedInsideOwnEvent() {
    std::fputs("Assertion failed: a TWSocket was deleted inside one of its own events; use Release\n", stderr);
    std::abort();
}

}  // namespace

// ---- Construction -----------------------------------------------------------

TCustomWSocket::TCustomWSocket() {
    Handle();  // binds to the calling thread at once
    FBufHandler.SetBufSize(TRuvBuffer::kDefaultSize);
    // Every setting and flag gets its closed-state value before the library reference is taken.
    ResetToDefaults();
    // Counts this socket as a library user. The destructor releases the count, and unloads the
    // library when it drops below one, provided the state is not wsInvalidState.
    WSocketAddRef();
}

// Teardown order: refuse deletion from inside an event, mark FDestroying, drop any lookup, close
// an open handle, then release the library, the logger link and the window.
TCustomWSocket::~TCustomWSocket() {
    if (FEventDepth > 0)
        DeletedInsideOwnEvent();
    // Set before Close so that the OnChangeState, OnSessionClosed and OnDnsLookupDone events
    // DoClose and CancelLookup would raise are suppressed.
    FDestroying = true;
    try {
        CancelLookup(true);
    } catch (...) {
        // Nothing may escape a destructor; the lookup is forgotten anyway.
    }
    if (FState != wsInvalidState) {
        if (FState != wsClosed) {
            try {
                Close();
            } catch (...) {
                // A failing close of a socket going away has nobody to tell.
            }
        }
        if (WSocketRelease() < 1)
            UnloadSocketLibrary();
    }
    // Withdraws this socket's free notification from the logger, so the logger holds no callback
    // into a destroyed object.
    SetRuvLogger(nullptr);
    DisposeWindow();
}

// ---- Message ids ------------------------------------------------------------

int TCustomWSocket::MessageIdCount() {
    return TRuvWndControl::MessageIdCount() + kOwnMessageIds;
}

// Each stored id is compared in HandleWindowMessage, and ReleaseMessageIds must unregister the
// same six.
void TCustomWSocket::ClaimMessageIds() {
    TRuvWndControl::ClaimMessageIds();
    FMsg_WM_ASYNCSELECT = FWndHandler->AllocateMsgHandler(this);
    FMsg_WM_ASYNCGETHOSTBYNAME = FWndHandler->AllocateMsgHandler(this);
    FMsg_WM_ASYNCGETHOSTBYADDR = FWndHandler->AllocateMsgHandler(this);
    FMsg_WM_CLOSE_DELAYED = FWndHandler->AllocateMsgHandler(this);
    FMsg_WM_TRIGGER_EXCEPTION = FWndHandler->AllocateMsgHandler(this);
    FMsg_WM_TRIGGER_DATA_AVAILABLE = FWndHandler->AllocateMsgHandler(this);
}

void TCustomWSocket::ReleaseMessageIds() {
    // Skipped when there is no window handler; the base class still releases its own ids.
    if (FWndHandler) {
        FWndHandler->UnregisterMessage(FMsg_WM_ASYNCSELECT);
        FWndHandler->UnregisterMessage(FMsg_WM_ASYNCGETHOSTBYNAME);
        FWndHandler->UnregisterMessage(FMsg_WM_ASYNCGETHOSTBYADDR);
        FWndHandler->UnregisterMessage(FMsg_WM_CLOSE_DELAYED);
        FWndHandler->UnregisterMessage(FMsg_WM_TRIGGER_EXCEPTION);
        FWndHandler->UnregisterMessage(FMsg_WM_TRIGGER_DATA_AVAILABLE);
    }
    TRuvWndControl::ReleaseMessageIds();
}

void TCustomWSocket::HandleWindowMessage(TMessage& MsgRec) {
    if (MsgRec.Msg == FMsg_WM_ASYNCSELECT)
        HandleSelectMessage(MsgRec);
    else if (MsgRec.Msg == FMsg_WM_ASYNCGETHOSTBYNAME)
        HandleLookupCompletion(MsgRec, false);
    else if (MsgRec.Msg == FMsg_WM_ASYNCGETHOSTBYADDR)
        HandleLookupCompletion(MsgRec, true);
    else if (MsgRec.Msg == FMsg_WM_CLOSE_DELAYED) {
        // A delayed close carries the handle that was current when it was posted. If the socket
        // has since closed or moved to another handle, the message is ignored.
        if (MsgRec.WParam == FHSocket)
            Close();
    }
    else if (MsgRec.Msg == FMsg_WM_TRIGGER_EXCEPTION)
        throw ESocketException("Test exception in WSocket");
    else
        TRuvWndControl::HandleWindowMessage(MsgRec);
}

// Posts the message whose handling throws ESocketException, so the message loop's exception path
// can be exercised.
void TCustomWSocket::PostTestException() {
    PostToSelf(FMsg_WM_TRIGGER_EXCEPTION);
}

// Runs for a background exception: the connection is dropped without letting a second exception
// escape.
void TCustomWSocket::AbortOnBgException() {
    try {
        Abort();
    } catch (...) {
        // The background exception is being handled already; a second one
        // from the abort would only hide it.
    }
}

void TCustomWSocket::ThreadDetach() {
    // Only the owning thread changes the socket's registration. Notifications are switched off
    // (mask 0) and a lookup is redirected to no window, so nothing is posted to the old thread's
    // window.
    if (CurrentThreadId() == FThreadId) {
        if (FHSocket != kInvalidSocket)
            SocketAsyncSelect(FHSocket, FHandle, FMsg_WM_ASYNCSELECT, 0);
        // The lookup waits for the new thread; its ids here are given back.
        if (FDnsLookupHandle != 0)
            AsyncHostLookup::Redirect(FDnsLookupHandle, 0, 0);
    }
    TRuvWndControl::ThreadDetach();
}

// The base attach comes first, so Handle() is the new window by the time the lookup and the socket
// are pointed at it.
void TCustomWSocket::ThreadAttach() {
    TRuvWndControl::ThreadAttach();
    if (FDnsLookupHandle != 0)
        AsyncHostLookup::Redirect(FDnsLookupHandle, Handle(),
                                  FDnsLookupReverse ? FMsg_WM_ASYNCGETHOSTBYADDR : FMsg_WM_ASYNCGETHOSTBYNAME);
    // Requests again the mask saved in FSelectEvent, so a listener keeps accept notifications and
    // a connected socket keeps read, write and close.
    if (FHSocket != kInvalidSocket)
        RequestNotifications(FSelectEvent, "WSAAsyncSelect");
}

// ---- Logging ----------------------------------------------------------------

void TCustomWSocket::SetRuvLogger(TRuvLogger* Value) {
    // The same logger again changes nothing, which also avoids registering the free notification
    // twice.
    if (Value == FRuvLogger)
        return;
    if (FRuvLogger)
        FRuvLogger->RemoveFreeNotification(this);
    FRuvLogger = Value;
    if (FRuvLogger)
        FRuvLogger->FreeNotification(this, [this] { FRuvLogger = nullptr; });
}

// False whenever no logger is set, so all logging calls depend on this check.
bool TCustomWSocket::LogOptionEnabled(TLogOption LogOption) {
    return FRuvLogger && FRuvLogger->LogOptions().Contains(LogOption);
}

void TCustomWSocket::WriteDebugLog(TLogOption LogOption, const std::string& Msg) {
    if (LogOptionEnabled(LogOption))
        FRuvLogger->DoDebugLog(this, LogOption, Msg);
}

// The object's address as at least eight upper-case hex digits, used to tell sockets apart in log
// lines.
std::string TCustomWSocket::Identity() const {
    char text[32];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
    return text;
}

// ---- Settings ---------------------------------------------------------------

// Stores a remote setting's text (trimmed): the same text again changes
// nothing; another one must be resolved anew; an empty one is unassigned.
bool TCustomWSocket::AssignSetting(const char* Name, const std::string& Value, std::string& Text, bool& Assigned,
                                   bool& Resolved) {
    // Remote settings are frozen while a handle is open. ReportError throws ESocketException
    // unless an OnError handler is set, in which case false is returned.
    if (FState != wsClosed) {
        ReportError(std::string("Cannot change ") + Name + " if not closed");
        return false;
    }
    const std::string text = Trim(Value);
    // Example: Addr "host" followed by " host " trims to the same text, so the earlier resolution
    // is kept.
    if (Assigned && text == Text)
        return false;
    Text = text;
    // Any new text discards the cached numeric form; ResolveSettings redoes it on the next Connect
    // or Listen.
    Resolved = false;
    // Text that is empty after trimming counts as unassigned, so CanConnect and Listen will
    // refuse.
    Assigned = !text.empty();
    return true;
}

void TCustomWSocket::SetAddr(const std::string& Value) {
    AssignSetting("Addr", Value, FAddrStr, FAddrAssigned, FAddrResolved);
}

void TCustomWSocket::SetPort(const std::string& Value) {
    AssignSetting("Port", Value, FPortStr, FPortAssigned, FPortResolved);
}

void TCustomWSocket::SetProto(const std::string& Value) {
    AssignSetting("Proto", Value, FProtoStr, FProtoAssigned, FProtoResolved);
}

void TCustomWSocket::SetLocalPort(const std::string& Value) {
    if (FState != wsClosed) {
        ReportError("Cannot change LocalPort if not closed");
        return;
    }
    // Unlike Addr and Port, the text is neither trimmed nor compared; only its resolved number is
    // discarded.
    FLocalPortStr = Value;
    FLocalPortResolved = false;
}

void TCustomWSocket::SetLocalAddr(const std::string& Value) {
    if (FState != wsClosed) {
        ReportError("Cannot change LocalAddr if not closed");
        return;
    }
    // Empty means any local address, the same value ResetToDefaults uses. Connect binds a stream
    // explicitly only when the address or the port differs from that default.
    FLocalAddr = Value.empty() ? "0.0.0.0" : Value;
}

// Maps the stored raw flag back: 0 is normal and 1 is urgent. Any other stored value is reported
// and read as normal.
TSocketSendFlags TCustomWSocket::SendFlags() {
    if (FSendFlags == 0)
        return wsSendNormal;
    if (FSendFlags == 1)
        return wsSendUrgent;
    ReportError("Invalid internal SendFlags");
    return wsSendNormal;
}

// Only the two enum values are accepted; anything else is reported and leaves FSendFlags
// unchanged.
void TCustomWSocket::SetSendFlags(int Value) {
    if (Value == wsSendNormal)
        FSendFlags = 0;
    else if (Value == wsSendUrgent)
        FSendFlags = 1;
    else
        ReportError("Invalid SendFlags");
}

std::uint8_t TCustomWSocket::ReqVerLow() const {
    return GetReqVerLow();
}

void TCustomWSocket::SetReqVerLow(std::uint8_t Value) {
    // Forwards to the library-wide requested version; a refusal is reported as a socket error.
    if (!::SetReqVerLow(Value))
        ReportSocketError(kSetReqVerLowRefused);
}

std::uint8_t TCustomWSocket::ReqVerHigh() const {
    return GetReqVerHigh();
}

void TCustomWSocket::SetReqVerHigh(std::uint8_t Value) {
    if (!::SetReqVerHigh(Value))
        ReportSocketError(kSetReqVerHighRefused);
}

int TCustomWSocket::GetBufSize() {
    return FBufHandler.BufSize();
}

// Sets the block size of the outgoing queue FBufHandler, not the system buffer.
void TCustomWSocket::SetBufSize(int Value) {
    FBufHandler.SetBufSize(Value);
}

void TCustomWSocket::SetSocketRcvBufSize(int Value) {
    // With an open handle the system is asked first, and the value is kept only if the system
    // accepts it. Without a handle the value is only stored, and Connect later reads the system's
    // sizes back over it.
    if (FHSocket != kInvalidSocket &&
        SocketSetIntOption(FHSocket, SocketIntOption::ReceiveBuffer, Value) != 0) {
        ReportSocketError("setsockopt(SO_RCVBUF)");
        return;
    }
    FSocketRcvBufSize = Value;
}

void TCustomWSocket::SetSocketSndBufSize(int Value) {
    if (FHSocket != kInvalidSocket && SocketSetIntOption(FHSocket, SocketIntOption::SendBuffer, Value) != 0) {
        ReportSocketError("setsockopt(SO_SNDBUF)");
        return;
    }
    FSocketSndBufSize = Value;
}

// Closed-state values: TCP over IPv4, any local address and port, no handle, nothing queued or
// held. Addr and Port become unassigned but keep their texts, so setting the same text again is
// accepted as new.
void TCustomWSocket::ResetToDefaults() {
    sin = SocketAddress{};
    FAddrFormat = kAfInet;
    FPortAssigned = false;
    FAddrAssigned = false;
    FAddrResolved = false;
    FPortResolved = false;
    FProtoResolved = false;
    FLocalPortResolved = false;
    FProtoAssigned = true;
    FProto = 6;
    FType = kSockStream;
    static const std::string kTcp = "tcp", kAnyPort = "0", kAnyAddress = "0.0.0.0";
    FProtoStr = kTcp;
    FLocalPortStr = kAnyPort;
    FLocalAddr = kAnyAddress;
    // The system's default linger closes gracefully in the background: queued
    // data still reaches the peer. Linger on with a zero time would reset the
    // connection and throw that data away.
    FLingerOnOff = wsLingerNoSet;
    FLingerTimeout = 0;
    FHSocket = kInvalidSocket;
    FSelectEvent = 0;
    FState = wsClosed;
    // With nothing queued, the first write notification after connecting can report OnDataSent.
    bAllSent = true;
    FPaused = false;
    // Notifications held by Pause belong to the old handle and are dropped.
    FHeld.clear();
    FDataSentOwed = false;
}

// The state is stored before the event so an OnChangeState handler sees the new value; nothing
// fires when the state does not change.
void TCustomWSocket::ChangeState(TSocketState NewState) {
    const TSocketState OldState = FState;
    FState = NewState;
    if (OldState != NewState)
        TriggerChangeState(OldState, NewState);
}

// ---- Errors -----------------------------------------------------------------

void TCustomWSocket::ReportError(const std::string& Msg) {
    // With a handler, only OnError fires and the message text is dropped. Without one, the text is
    // thrown as ESocketException.
    if (OnError)
        TriggerError();
    else
        throw ESocketException(Msg);
}

void TCustomWSocket::TriggerError() {
    if (!OnError)
        return;
    // EventScope counts the running event on FEventDepth, which the destructor checks; every event
    // trigger below uses it the same way.
    EventScope scope(FEventDepth);
    OnError(this);
}

void TCustomWSocket::ReportSocketError(const std::string& FuncName) {
    const int E = SocketLastError();
    // Builds text like "<description> (#E in Send)" from the platform's last error.
    const std::string Msg = SocketErrorDesc(E) + " (#" + std::to_string(E) + " in " + FuncName + ")";
    // A reset or not-connected error means the connection is gone. The socket is closed, firing
    // its close events, before the error is reported.
    if (E == WSAECONNRESET || E == WSAENOTCONN)
        DoClose(false, static_cast<std::uint16_t>(E));
    // Stored after DoClose, so any handler work done during the close cannot leave another value
    // behind for the caller.
    FLastError = E;
    ReportError(Msg);
}

// ---- Events -----------------------------------------------------------------

bool TCustomWSocket::TriggerDataAvailable(std::uint16_t ErrCode) {
    // Returns whether a handler ran. When none did, ReceiveLoop reads and discards the data
    // itself.
    if (!OnDataAvailable)
        return false;
    EventScope scope(FEventDepth);
    OnDataAvailable(this, ErrCode);
    return true;
}

void TCustomWSocket::TriggerSessionAvailable(std::uint16_t ErrCode) {
    if (!OnSessionAvailable)
        return;
    EventScope scope(FEventDepth);
    OnSessionAvailable(this, ErrCode);
}

void TCustomWSocket::TriggerSessionConnected(std::uint16_t ErrCode) {
    // Only a successful stream connection marks the counter as connected; datagram sessions and
    // failed attempts leave it alone.
    if (FCounter && FType == kSockStream && ErrCode == 0)
        FCounter->SetConnected();
    NotifySessionConnected(ErrCode);
}

void TCustomWSocket::NotifySessionConnected(std::uint16_t ErrCode) {
    // Byte counts start fresh for each session attempt, whether it failed or succeeded.
    FReadCount = 0;
    FWriteCount = 0;
    if (ErrCode == 0)
        FDataSentOwed = true;  // the first write notification tells that sending may begin
    if (!OnSessionConnected)
        return;
    EventScope scope(FEventDepth);
    OnSessionConnected(this, ErrCode);
}

void TCustomWSocket::TriggerSessionClosed(std::uint16_t ErrCode) {
    // Suppressed during destruction, like OnChangeState and OnDnsLookupDone, so no handler sees a
    // half-destroyed socket.
    if (FDestroying || !OnSessionClosed)
        return;
    EventScope scope(FEventDepth);
    OnSessionClosed(this, ErrCode);
}

void TCustomWSocket::TriggerDataSent(std::uint16_t ErrCode) {
    // Checked first so the log text is only built when dumping is enabled.
    if (LogOptionEnabled(loWsockDump))
        WriteDebugLog(loWsockDump, Identity() + " TriggerDataSent " + std::to_string(FHSocket));
    if (!OnDataSent)
        return;
    EventScope scope(FEventDepth);
    OnDataSent(this, ErrCode);
}

void TCustomWSocket::TriggerChangeState(TSocketState OldState, TSocketState NewState) {
    if (FDestroying || !OnChangeState)
        return;  // no event fires during destruction
    EventScope scope(FEventDepth);
    OnChangeState(this, OldState, NewState);
}

void TCustomWSocket::TriggerDnsLookupDone(std::uint16_t ErrCode) {
    if (FDestroying || !OnDnsLookupDone)
        return;
    EventScope scope(FEventDepth);
    OnDnsLookupDone(this, ErrCode);
}

void TCustomWSocket::TriggerSendData(int BytesSent) {
    if (!OnSendData)
        return;
    EventScope scope(FEventDepth);
    OnSendData(this, BytesSent);
}

// ---- Connecting -------------------------------------------------------------

// Resolves the settings not resolved yet; failures are reported with prefix.
bool TCustomWSocket::ResolveSettings(const char* Prefix) {
    // Resolves in dependency order: the protocol first, because the socket type and both port
    // lookups use it, then the remote port, the local port and the host. Each flag is set only
    // after its step succeeds, so a failed step is tried again next time.
    try {
        if (!FProtoResolved) {
            FProto = ResolveProto(FProtoStr);
            // Protocol 6 selects a stream socket, 17 a datagram socket, and any other number a raw
            // socket.
            FType = FProto == 6 ? kSockStream : FProto == 17 ? kSockDgram : kSockRaw;
            FProtoResolved = true;
        }
        if (!FPortResolved) {
            FPortNum = ResolvePort(FPortStr, FProtoStr);
            // Stored byte-swapped in sin for the system, while FPortNum keeps the plain number for
            // logging.
            sin.port = HostToNet16(static_cast<std::uint16_t>(FPortNum));
            FPortResolved = true;
        }
        if (!FLocalPortResolved) {
            FLocalPortNum = ResolvePort(FLocalPortStr, FProtoStr);
            FLocalPortResolved = true;
        }
        if (!FAddrResolved) {
            sin.address = ResolveHost(FAddrStr);
            FAddrResolved = true;
        }
    } catch (const ESocketException& e) {
        // Only ESocketException becomes a report prefixed with the operation; any other exception
        // propagates.
        ReportError(std::string(Prefix) + e.what());
        return false;
    }
    return true;
}

void TCustomWSocket::ReadBufferSizes() {
    // Replaces the stored sizes with the ones the system actually uses on the new handle.
    if (SocketGetIntOption(FHSocket, SocketIntOption::SendBuffer, FSocketSndBufSize) != 0)
        ReportSocketError("getsockopt(SO_SNDBUF)");
    if (SocketGetIntOption(FHSocket, SocketIntOption::ReceiveBuffer, FSocketRcvBufSize) != 0)
        ReportSocketError("getsockopt(SO_RCVBUF)");
}

bool TCustomWSocket::RequestNotifications(std::uint32_t Mask, const char* FuncName) {
    // The mask is saved before the call so ThreadAttach can request the same set again; a failure
    // is reported and returns false.
    FSelectEvent = Mask;
    if (SocketAsyncSelect(FHSocket, Handle(), FMsg_WM_ASYNCSELECT, Mask) != 0) {
        ReportSocketError(FuncName);
        return false;
    }
    return true;
}

bool TCustomWSocket::CanConnect() {
    // A handle in any state but closed counts as in use. With OnError set, each refusal returns
    // false instead of throwing.
    if (FHSocket != kInvalidSocket && FState != wsClosed)
        ReportError("Connect: Socket already in use");
    else if (!FPortAssigned)
        ReportError("Connect: No Port Specified");
    else if (!FAddrAssigned)
        ReportError("Connect: No IP Address Specified");
    else
        return true;
    return false;
}

void TCustomWSocket::Connect() {
    if (!CanConnect())
        return;
    if (!FProtoAssigned)
        return ReportError("Connect: No Protocol Specified");
    if (!ResolveSettings("connect: "))
        return;
    // Bytes still queued from an earlier session are dropped before the new handle exists.
    DeleteBufferedData();

    FHSocket = SocketOpen(FAddrFormat, FType, FProto);
    if (FHSocket == kInvalidSocket)
        return ReportSocketError("Connect (socket)");
    if (LogOptionEnabled(loWsockInfo))
        WriteDebugLog(loWsockInfo, Identity() + " Socket handle created " + std::to_string(FHSocket));
    ReadBufferSizes();

    ChangeState(wsOpened);
    // A handler of OnChangeState may close or otherwise move the socket; if the state is no longer
    // wsOpened, the connect ends with WSAEINVAL.
    if (FState != wsOpened) {
        SetSocketLastError(WSAEINVAL);
        return ReportSocketError("Connect (Invalid operation in OnChangeState)");
    }

    // Datagram sockets always bind, so BindLocal can read back the port the system chose; streams
    // bind only when a local endpoint was asked for.
    if (FType == kSockDgram) {
        if (!BindLocal())
            return;
        if (FMultiCast) {
            // A TTL of 1 is not set explicitly; any other value is.
            if (FMultiCastIpTTL != 1 &&
                SocketSetIntOption(FHSocket, SocketIntOption::MulticastTtl, FMultiCastIpTTL) != 0)
                return ReportSocketError("setsockopt(IP_MULTICAST_TTL)");
            std::uint32_t local = 0;
            if (FLocalAddr != "0.0.0.0" && ParseDottedAddress(FLocalAddr, local) &&
                SocketSetMulticastInterface(FHSocket, local) != 0)
                return ReportSocketError("setsockopt(IP_MULTICAST_IF)");
        }
        // Sending to the all-ones address requires SO_BROADCAST.
        if (sin.address == kBroadcast && SocketSetIntOption(FHSocket, SocketIntOption::Broadcast, 1) != 0)
            return ReportSocketError("setsockopt(SO_BROADCAST)");
    } else {
        // Stream sockets always get address reuse, then the optional no-delay, linger and
        // keep-alive settings, all before connecting.
        if (SocketSetIntOption(FHSocket, SocketIntOption::ReuseAddress, 1) != 0)
            return ReportSocketError("setsockopt(SO_REUSEADDR)");
        if (FComponentOptions.Contains(wsoTcpNoDelay) && !ApplyTcpNoDelay())
            return;
        // These two only report failures; with OnError set, the connect goes on.
        ApplyLinger();
        ApplyKeepAlive();
        if ((FLocalPortNum != 0 || FLocalAddr != "0.0.0.0") && !BindLocal())
            return;  // never from another endpoint than the one asked for
    }

    // Notifications are requested before the connect call, so the completion cannot arrive before
    // a window is registered for it.
    if (!RequestNotifications(kConnectMask, "WSAAsyncSelect"))
        return;

    // A datagram socket counts as connected once it is set up: there is no handshake, and the
    // session event fires at once with no error.
    if (FType == kSockDgram) {
        ChangeState(wsConnected);
        TriggerSessionConnected(0);
        return;
    }
    if (LogOptionEnabled(loWsockInfo))
        WriteDebugLog(loWsockInfo, "TWSocket will connect to " + DottedAddressText(sin.address) + ":" +
                                       std::to_string(FPortNum));
    // A non-blocking connect: would-block means in progress, and the outcome arrives later as
    // FD_CONNECT or FD_READ through HandleSelectMessage.
    if (SocketConnect(FHSocket, sin) == 0 || SocketLastError() == WSAEWOULDBLOCK) {
        ChangeState(wsConnecting);
        return;
    }
    FLastError = SocketLastError();
    ReportSocketError("Connect");
}

// Binds to LocalAddr and the resolved local port. Port 0 lets the system choose, and the chosen
// port is read back into both the number and its text.
bool TCustomWSocket::BindLocal() {
    SocketAddress local{};
    std::uint32_t address = 0;
    try {
        address = ResolveHost(FLocalAddr);
    } catch (const ESocketException& e) {
        ReportError(std::string("Bind socket failed - ") + e.what());
        return false;
    }
    local.address = address;
    local.port = HostToNet16(static_cast<std::uint16_t>(FLocalPortNum));
    if (SocketBind(FHSocket, local) != 0) {
        FLastError = SocketLastError();
        ReportError("Bind socket failed - " + SocketErrorText(FLastError));
        return false;
    }
    if (SocketGetSockName(FHSocket, local) != 0) {
        FLastError = SocketLastError();
        ReportError("Winsock get socket name failed - " + SocketErrorText(FLastError));
        return false;
    }
    // Swapped back from network order: a raw 0x901F yields 8080.
    FLocalPortNum = HostToNet16(local.port);
    FLocalPortStr = std::to_string(FLocalPortNum);
    return true;
}

void TCustomWSocket::ApplyLinger() {
    // With nothing set, the system default stays. Otherwise only the low 16 bits of the timeout
    // are passed to the system.
    if (FLingerOnOff == wsLingerNoSet)
        return;
    if (FHSocket == kInvalidSocket)
        return ReportError("Cannot set linger option at this time");
    if (SocketSetLinger(FHSocket, FLingerOnOff == wsLingerOn, FLingerTimeout & 0xFFFF) != 0)
        ReportSocketError("setsockopt(SO_LINGER)");
}

void TCustomWSocket::ApplyKeepAlive() {
    // Three modes. Off leaves the system alone, system mode only turns SO_KEEPALIVE on, and any
    // other mode sets the time and interval as well.
    if (FKeepAliveOnOff == wsKeepAliveOff)
        return;
    if (FKeepAliveOnOff == wsKeepAliveOnSystem) {
        if (SocketSetIntOption(FHSocket, SocketIntOption::KeepAlive, 1) != 0)
            ReportSocketError("setsockopt(SO_KEEPALIVE)");
        return;
    }
    if (SocketSetKeepAliveValues(FHSocket, true, FKeepAliveTime, FKeepAliveInterval) != 0)
        ReportSocketError("WSocket_WSAIoctl(SIO_KEEPALIVE_VALS)");
}

bool TCustomWSocket::ApplyTcpNoDelay() {
    // Sets no-delay to what the option says. Both callers call this only when the option is on, so
    // the value passed there is 1.
    const int on = FComponentOptions.Contains(wsoTcpNoDelay) ? 1 : 0;
    if (SocketSetIntOption(FHSocket, SocketIntOption::TcpNoDelay, on) != 0) {
        ReportSocketError("setsockopt(IPPROTO_TCP, TCP_NODELAY)");
        return false;
    }
    return true;
}

// ---- Notifications ----------------------------------------------------------

void TCustomWSocket::HandleSelectMessage(const TMessage& MsgRec) {
    if (MsgRec.WParam != FHSocket)
        return;  // for a connection that is gone
    if (FPaused) {
        // Held for Resume; a repeated notification is held once.
        const bool held = std::any_of(FHeld.begin(), FHeld.end(), [&](const TMessage& m) {
            return m.Msg == MsgRec.Msg && m.WParam == MsgRec.WParam && m.LParam == MsgRec.LParam;
        });
        if (!held)
            FHeld.push_back(MsgRec);
        return;
    }
    // The low 16 bits carry the event kinds and the high 16 bits the error code.
    const auto kinds = static_cast<std::uint16_t>(MsgRec.LParam & 0xFFFF);
    const auto error = static_cast<std::uint16_t>((MsgRec.LParam >> 16) & 0xFFFF);
    struct Step {
        std::uint16_t kind;
        void (TCustomWSocket::*handler)(std::uint16_t);
    };
    // The order is fixed: connect before read, so the session is announced before data, and close
    // last, so remaining data is read first. Example: read|close bits run HandleReadEvent, then
    // HandleCloseEvent.
    static constexpr Step steps[] = {
        {FD_CONNECT, &TCustomWSocket::HandleConnectEvent}, {FD_READ, &TCustomWSocket::HandleReadEvent},
        {FD_WRITE, &TCustomWSocket::HandleWriteEvent},     {FD_ACCEPT, &TCustomWSocket::HandleAcceptEvent},
        {FD_CLOSE, &TCustomWSocket::HandleCloseEvent},
    };
    for (const Step& step : steps) {
        if (!(kinds & step.kind))
            continue;
        if (MsgRec.WParam != FHSocket)
            break;  // a handler closed the connection
        // Tells handlers which notification is being handled; cleared once the loop ends.
        FSelectMessage = step.kind;
        (this->*step.handler)(error);
    }
    FSelectMessage = 0;
}

void TCustomWSocket::HandleConnectEvent(std::uint16_t Error) {
    // Ignored when an earlier FD_READ has already announced the connection.
    if (FState == wsConnected)
        return;
    // Remembered because OnChangeState may close or replace the handle, in which case no session
    // event fires.
    const TSocket handle = FHSocket;
    ChangeState(wsConnected);
    if (FHSocket != handle)
        return;
    TriggerSessionConnected(Error);
    // A failed connect is reported through OnSessionConnected first, then closed without shutdown
    // unless the handler already dealt with the handle.
    if (Error != 0 && FHSocket == handle)
        DoClose(false, 0);
}

void TCustomWSocket::HandleReadEvent(std::uint16_t Error) {
    const TSocket handle = FHSocket;
    // A read can be handled before the connect notification; the connection is then announced here
    // first, with the same error.
    if (FState != wsConnected) {
        ChangeState(wsConnected);
        TriggerSessionConnected(Error);
        if (FHSocket != handle)
            return;
    }
    ReceiveLoop(Error, FComponentOptions);
}

// Bytes the system holds for reading, or -1 with FLastError set when the query fails.
long TCustomWSocket::QueuedInput() {
    long queued = 0;
    if (SocketBytesAvailable(FHSocket, queued) != 0) {
        FLastError = SocketLastError();
        return -1;
    }
    return queued;
}

// Offers data to OnDataAvailable again and again while the system still holds some. Example: 3000
// bytes queued and a handler that reads 1024 per call give three passes, then QueuedInput returns
// 0.
void TCustomWSocket::ReceiveLoop(std::uint16_t Error, TWSocketOptions Options) {
    const TSocket handle = FHSocket;
    for (;;) {
        try {
            FLastError = 0;
            // Both are cleared before each pass, so the checks below see only this pass's reads
            // and errors.
            FConsumedInPass = 0;
            if (!TriggerDataAvailable(Error)) {
                // With no handler, data is read into a scratch buffer and thrown away, so it does
                // not keep being offered.
                char scratch[1024];
                if (RecvChunk(scratch, sizeof scratch, 0) < 0) {
                    // Would-block means the queue is empty, which is not an error.
                    if (SocketLastError() == WSAEWOULDBLOCK) {
                        FLastError = 0;
                        return;
                    }
                    FLastError = SocketLastError();
                }
            } else if (FConsumedInPass == 0) {
                // The handler read nothing: offering the same bytes again
                // would spin for ever. The platform reports them again after
                // the handler's next read.
                return;
            }
            // Only one pass is made with wsoNoReceiveLoop; an error, or a handler closing or
            // replacing the handle, also ends the loop.
            if (Options.Contains(wsoNoReceiveLoop) || FLastError != 0 || FHSocket != handle)
                return;
            if (QueuedInput() <= 0)
                return;
        } catch (...) {
            // An exception inside one pass only ends the loop.
            return;
        }
    }
}

void TCustomWSocket::HandleWriteEvent(std::uint16_t Error) {
    // The queue is drained first. OnDataSent fires once per owed notice, and only when nothing is
    // left queued.
    TryToSend();
    if (bAllSent && FDataSentOwed) {
        FDataSentOwed = false;
        TriggerDataSent(Error);
    }
}

void TCustomWSocket::HandleAcceptEvent(std::uint16_t Error) {
    TriggerSessionAvailable(Error);
}

void TCustomWSocket::HandleCloseEvent(std::uint16_t Error) {
    // A close while still connecting is ignored here. Otherwise remaining data is read in full,
    // even with wsoNoReceiveLoop, before closing.
    if (FState == wsConnecting || FHSocket == kInvalidSocket)
        return;
    const TSocket handle = FHSocket;
    ReceiveLoop(0, FComponentOptions.Without(wsoNoReceiveLoop));
    if (FHSocket == handle)  // unless a handler closed it meanwhile
        DoClose(Error == 0, Error);
}

// ---- Sending ----------------------------------------------------------------

int TCustomWSocket::PutDataInSendBuffer(const void* Data, int Len) {
    // Empty or null input queues nothing and returns 0.
    if (Len <= 0 || !Data)
        return 0;
    // The queue is locked because other threads may add to it; the byte count changes under the
    // same lock.
    std::lock_guard lock(FBufHandler);
    FBufHandler.Write(Data, Len);
    FBufferedByteCount += Len;
    // Marks data as pending, so HandleWriteEvent holds back OnDataSent until TryToSend empties the
    // queue.
    bAllSent = false;
    return Len;
}

int TCustomWSocket::PutStringInSendBuffer(const std::string& Str) {
    return PutDataInSendBuffer(Str.data(), static_cast<int>(Str.size()));
}

void TCustomWSocket::DeleteBufferedData() {
    std::lock_guard lock(FBufHandler);
    FBufHandler.DeleteAllData();
    FBufferedByteCount = 0;
}

std::string TCustomWSocket::TakeUnsentData() {
    std::lock_guard lock(FBufHandler);
    // Drains the whole queue into one string under the lock: blocks of 4 and 6 bytes give 10
    // bytes. The count and bAllSent are reset, so the queue then reads as empty.
    std::string unsent;
    unsent.reserve(static_cast<std::size_t>(std::max(0, FBufferedByteCount.load())));
    int len = 0;
    while (const TWSocketData data = FBufHandler.Peek(len)) {
        unsent.append(static_cast<const char*>(data), static_cast<std::size_t>(len));
        FBufHandler.Remove(len);
    }
    FBufferedByteCount = 0;
    bAllSent = true;
    return unsent;
}

// Queues the bytes and sends what the system takes now; the rest waits for FD_WRITE. Len is
// returned even when only part went out.
int TCustomWSocket::Send(const void* Data, int Len) {
    if (Len < 0) {
        SetSocketLastError(WSAEINVAL);
        FLastError = WSAEINVAL;
        return -1;
    }
    // wsSocksConnected counts as connected as well.
    if (FState != wsConnected && FState != wsSocksConnected) {
        SetSocketLastError(WSAENOTCONN);
        ReportSocketError("Send");
        return -1;
    }
    // Set even for a zero-length send, so an empty Send still leads to OnDataSent.
    FDataSentOwed = true;
    if (Len > 0)
        PutDataInSendBuffer(Data, Len);
    TryToSend();
    // The posted FD_WRITE reaches HandleWriteEvent, which fires OnDataSent because FDataSentOwed
    // is set.
    if (bAllSent && FHSocket != kInvalidSocket) {
        // OnDataSent always comes from the message loop, never from inside Send.
        ThreadLoop::Post(Handle(), FMsg_WM_ASYNCSELECT, FHSocket, FD_WRITE);
    }
    return Len;
}

int TCustomWSocket::SendStr(const std::string& Str) {
    if (Str.empty())
        return 0;
    return Send(Str.data(), static_cast<int>(Str.size()));
}

int TCustomWSocket::SendTo(const SocketAddress& Dest, const void* Data, int Len) {
    // Sends directly and bypasses the queue. After a datagram send with the queue empty, an
    // FD_WRITE is posted for HandleWriteEvent.
    const int result = SocketSendTo(FHSocket, Data, Len, FSendFlags, Dest);
    if (result < 0)
        FLastError = SocketLastError();
    if (result > 0) {
        FWriteCount += result;
        TriggerSendData(result);
        if (bAllSent && FType == kSockDgram)
            ThreadLoop::Post(Handle(), FMsg_WM_ASYNCSELECT, FHSocket, FD_WRITE);
    }
    return result;
}

int TCustomWSocket::SendChunk(const void* Data, int Len) {
    // Datagram sockets send to sin, the resolved remote endpoint; streams send to the connected
    // peer. A successful send adds to the write count and the counter's send time.
    const int result = FType == kSockDgram ? SocketSendTo(FHSocket, Data, Len, FSendFlags, sin)
                                           : SocketSend(FHSocket, Data, Len, FSendFlags);
    if (result > 0) {
        FWriteCount += result;
        if (FCounter)
            FCounter->SetLastSendTick(GetTickCount());
    }
    return result;
}

// Hands queued blocks to the platform, one block per call, until it would
// block or the chain is empty. Each step (offer the head block, send, count,
// drop what went) holds the chain's lock, so data that other threads queue
// meanwhile and the counters stay consistent; events fire with the lock
// released, so a handler may queue more (from any thread) without deadlock.
void TCustomWSocket::TryToSend() {
    // An OnSendData handler that sends again only queues: the running loop
    // drains what it adds.
    if (FInTryToSend)
        return;
    // Cleared on every exit path by the destructor of reset.
    FInTryToSend = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FInTryToSend};
    // Remembered in order to notice a handler closing or replacing the socket.
    const TSocket handle = FHSocket;
    for (;;) {
        int Len = 0;
        int Count = 0;
        {
            std::lock_guard lock(FBufHandler);
            // Without a handle, Len stays 0, so the loop ends with bAllSent set and the queued
            // bytes left in place.
            const TWSocketData Data = FHSocket == kInvalidSocket ? nullptr : FBufHandler.Peek(Len);
            if (Len <= 0) {
                bAllSent = true;
                return;
            }
            Count = SendChunk(Data, Len);
            if (Count > 0) {
                // Clamped at 0 so the count cannot go negative.
                FBufferedByteCount = std::max(0, FBufferedByteCount - Count);
                FBufHandler.Remove(Count);
                // Example: a 4096-byte head block of which 1500 bytes went leaves 2596 at the
                // head, and bAllSent stays false.
                bAllSent = FBufHandler.IsEmpty();
            }
        }
        // Errors that mean the connection is gone close it; would-block just waits for FD_WRITE;
        // anything else is reported.
        if (Count < 0) {
            const int E = SocketLastError();
            if (E == WSAECONNRESET || E == WSAENOTSOCK || E == WSAENOTCONN || E == WSAEINVAL ||
                E == WSAECONNABORTED) {
                if (LogOptionEnabled(loWsockErr))
                    WriteDebugLog(loWsockErr, Identity() + " Winsock Send failed - " + SocketErrorText(E));
                DoClose(false, static_cast<std::uint16_t>(E));
            } else if (E != WSAEWOULDBLOCK) {
                ReportSocketError("TryToSend failed");
            }
            return;
        }
        // No bytes taken: stop and wait for the next write notification.
        if (Count == 0)
            return;
        // Each successful send owes an OnDataSent once the queue is empty.
        FDataSentOwed = true;
        TriggerSendData(Count);
        if (FHSocket != handle || Count < Len)
            return;  // a handler closed the socket, or the rest waits for FD_WRITE
    }
}

void TCustomWSocket::Flush() {
    // Blocks the caller, pumping messages, until the queue empties or the handle changes; each
    // wait lasts at most kWaitSliceMs.
    const TSocket handle = FHSocket;
    while (handle != kInvalidSocket && FHSocket == handle && !bAllSent) {
        TryToSend();
        if (FHSocket != handle || bAllSent)
            return;
        // The write notification, or whatever else comes first, ends the wait.
        WaitForMessage(kWaitSliceMs);
        MessagePump();
    }
}

// ---- Receiving --------------------------------------------------------------

int TCustomWSocket::RecvChunk(void* Buffer, int BufferSize, int Flags) {
    const int result = SocketRecv(FHSocket, Buffer, BufferSize, Flags);
    // A peek is not counted as consumed data. Peeks and reads both refresh the counter's receive
    // time.
    if (result > 0 && !(Flags & kMsgPeek))
        NoteDataConsumed();
    if (result > 0 && FCounter)
        FCounter->SetLastRecvTick(GetTickCount());
    return result;
}

int TCustomWSocket::Receive(void* Buffer, int BufferSize) {
    const int result = RecvChunk(Buffer, BufferSize, 0);
    // Only non-negative results are added to FReadCount; a negative one stores the error.
    if (result < 0)
        FLastError = SocketLastError();
    else
        FReadCount += result;
    return result;
}

int TCustomWSocket::PeekData(void* Buffer, int BufferSize) {
    // The data stays queued, and FReadCount is unchanged.
    const int result = RecvChunk(Buffer, BufferSize, kMsgPeek);
    if (result < 0)
        FLastError = SocketLastError();
    return result;
}

std::string TCustomWSocket::ReceiveStr() {
    // Reads as many bytes as the system reports queued, or tries up to 255 when it reports none.
    // Example: 40 queued gives a 40-byte string, and a failed read gives an empty one.
    int n = GetRcvdCount();
    if (n < 0)
        return "";
    if (n == 0)
        n = 255;
    std::string text(static_cast<std::size_t>(n), '\0');
    const int got = Receive(text.data(), n);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

int TCustomWSocket::ReceiveFrom(void* Buffer, int BufferSize, SocketAddress& From) {
    const int result = SocketRecvFrom(FHSocket, Buffer, BufferSize, 0, From);
    if (result < 0)
        FLastError = SocketLastError();
    else
        FReadCount += result;
    return result;
}

int TCustomWSocket::GetRcvdCount() {
    long count = 0;
    // A failing query is reported and gives -1.
    if (SocketBytesAvailable(FHSocket, count) != 0) {
        ReportSocketError("ioctlSocket");
        return -1;
    }
    return static_cast<int>(count);
}

// ---- Closing ----------------------------------------------------------------

void TCustomWSocket::Close() {
    // Graceful: a connected stream socket is shut down before it closes.
    DoClose(true, 0);
}

void TCustomWSocket::CloseDelayed() {
    // The handle is captured now; HandleWindowMessage closes only if it is still the current
    // handle.
    PostToSelf(FMsg_WM_CLOSE_DELAYED, FHSocket);
}

void TCustomWSocket::Abort() {
    // Immediate: the lookup is cancelled, the queue dropped, and on a connected TCP socket linger
    // is switched off, before closing without shutdown.
    DoAbort(0);
}

void TCustomWSocket::Shutdown(int How) {
    if (LogOptionEnabled(loWsockInfo))
        WriteDebugLog(loWsockInfo, Identity() + " TCustomWSocket.Shutdown " + std::to_string(How) + " " +
                                       std::to_string(FHSocket));
    // How is passed straight to the system; DoClose passes 1 when nothing is left unsent.
    if (FHSocket != kInvalidSocket)
        SocketShutdown(FHSocket, How);
}

// Closes with or without shutdown. A connected stream socket asked to shut down first, and not set
// to reset on close, hands its unsent bytes to SocketCloseGracefully, and calls Shutdown directly
// only when none remain.
void TCustomWSocket::DoClose(bool ShutdownFirst, std::uint16_t ErrCode) {
    const TSocketState old = FState;
    if (FHSocket != kInvalidSocket) {
        if (ShutdownFirst && FType == kSockStream && old == wsConnected && !ResetsOnClose()) {
            std::string unsent = TakeUnsentData();
            if (unsent.empty())
                Shutdown(1);
            // FHSocket still holds the old handle here; ResetToDefaults below clears it.
            SocketCloseGracefully(FHSocket, std::move(unsent));
        } else {
            DeleteBufferedData();
            SocketClose(FHSocket);  // the handle is gone whatever this says
        }
    } else if (old == wsClosed) {
        // No handle and already closed: nothing to do and no events.
        return;
    }
    // Defaults first: a handler of the events below may connect again.
    try {
        ResetToDefaults();
    } catch (...) {
        // Restoring defaults cannot fail in a way the caller could act on.
    }
    // A handle whose state was already wsClosed is closed quietly, after defaults are restored.
    if (old == wsClosed)
        return;
    TriggerChangeState(old, wsClosed);
    if (FHSocket == kInvalidSocket)  // unless that handler started a new connection
        TriggerSessionClosed(ErrCode);
}

void TCustomWSocket::DoAbort(std::uint16_t ErrCode) {
    CancelLookup(false);
    DeleteBufferedData();
    // Only a connected socket whose protocol is 6 gets linger switched off before the close.
    if (FState == wsConnected && FProto == 6) {
        FLingerOnOff = wsLingerOff;
        ApplyLinger();
    }
    DoClose(false, ErrCode);
}

void TCustomWSocket::WaitForClose() {
    // Pumps messages until this handle is closed by the peer or by a handler; without a handle it
    // returns at once.
    const TSocket handle = FHSocket;
    while (handle != kInvalidSocket && FHSocket == handle) {
        WaitForMessage(kWaitSliceMs);
        MessagePump();
    }
}

void TCustomWSocket::Pause() {
    // HandleSelectMessage holds this socket's notifications from now until Resume.
    FPaused = true;
}

void TCustomWSocket::Resume() {
    FPaused = false;
    // Handled from the loop, in the order they came, before anything newer.
    for (const TMessage& m : std::exchange(FHeld, {}))
        PostToSelf(m.Msg, m.WParam, m.LParam);
}

// ---- Name lookup ------------------------------------------------------------

// Refuses an empty name with Refusal; otherwise forgets a pending lookup
// (without an event for it) and the last results. False when refused.
bool TCustomWSocket::BeginLookup(const std::string& Name, const char* Refusal) {
    // An empty name is refused, and OnDnsLookupDone still fires with WSAEINVAL.
    if (Name.empty()) {
        ReportError(Refusal);
        TriggerDnsLookupDone(WSAEINVAL);
        return false;
    }
    // A pending lookup is cancelled without an event, unlike CancelDnsLookup.
    if (FDnsLookupHandle != 0) {
        AsyncHostLookup::Cancel(FDnsLookupHandle);
        FDnsLookupHandle = 0;
    }
    FDnsResult.clear();
    FDnsResultList.clear();
    return true;
}

// The results of a reverse lookup: the name, then its aliases.
void TCustomWSocket::TakeNameResults(const HostRecord& Record) {
    FDnsResult = Record.name;
    FDnsResultList.clear();
    FDnsResultList.push_back(Record.name);
    FDnsResultList.insert(FDnsResultList.end(), Record.aliases.begin(), Record.aliases.end());
}

void TCustomWSocket::DnsLookup(const std::string& AHostName) {
    if (!BeginLookup(AHostName, "DNS lookup: invalid host name."))
        return;
    std::uint32_t address = 0;
    if (ParseDottedAddress(AHostName, address) && address != kBroadcast) {
        FDnsResult = DottedAddressText(address);
        FDnsResultList.push_back(FDnsResult);
        TriggerDnsLookupDone(0);
        return;
    }
    if (Handle() == 0)
        return ReportError("DnsLookup: Window not assigned");
    FDnsLookupCheckMsg = false;
    // Cleared so that, after a move to another thread, ThreadAttach redirects the completion to
    // the forward-lookup id.
    FDnsLookupReverse = false;
    int error = 0;
    // The completion arrives as FMsg_WM_ASYNCGETHOSTBYNAME, carrying the lookup handle in WParam.
    FDnsLookupHandle = AsyncHostLookup::StartHostLookup(Handle(), FMsg_WM_ASYNCGETHOSTBYNAME, AHostName, error);
    if (FDnsLookupHandle == 0)
        return ReportError(AHostName + ": can't start DNS lookup - " + SocketErrorText(error));
    // Completions always arrive through the message loop, after the handle
    // is known, so no early completion needs to be replayed here.
}

void TCustomWSocket::ReverseDnsLookup(const std::string& HostAddr) {
    if (!BeginLookup(HostAddr, "Reverse DNS Lookup: Invalid host name."))
        return;
    std::uint32_t address = kBroadcast;
    ParseDottedAddress(HostAddr, address);
    if (Handle() == 0)
        return ReportError("Reverse DNS Lookup: Window not assigned");
    int error = 0;
    // Set so that, after a move to another thread, the completion is redirected to the
    // reverse-lookup id.
    FDnsLookupReverse = true;
    FDnsLookupHandle = AsyncHostLookup::StartAddressLookup(Handle(), FMsg_WM_ASYNCGETHOSTBYADDR, address, error);
    if (FDnsLookupHandle == 0)
        ReportError(HostAddr + ": can't start reverse DNS lookup - " + SocketErrorText(error));
}

void TCustomWSocket::ReverseDnsLookupSync(const std::string& HostAddr) {
    // Longer than any address: refused like an empty one.
    if (!BeginLookup(HostAddr.size() > 256 ? std::string() : HostAddr, "Reverse DNS Lookup: Invalid host name."))
        return;
    std::uint32_t address = kBroadcast;
    ParseDottedAddress(HostAddr, address);
    HostRecord record;
    const int error = HostResolver::Current()->LookupAddress(address, record);
    // Error 0 fills the results; any other error reaches OnDnsLookupDone with the results left
    // empty.
    if (error == 0)
        TakeNameResults(record);
    TriggerDnsLookupDone(static_cast<std::uint16_t>(error));
}

void TCustomWSocket::HandleLookupCompletion(const TMessage& MsgRec, bool Reverse) {
    if (FDnsLookupHandle == 0 || MsgRec.WParam != FDnsLookupHandle)
        return;  // a cancelled or replaced lookup
    const std::uintptr_t handle = FDnsLookupHandle;
    // Cleared before the event, so a handler may start another lookup.
    FDnsLookupHandle = 0;
    const auto Error = static_cast<std::uint16_t>((MsgRec.LParam >> 16) & 0xFFFF);
    HostRecord record;
    AsyncHostLookup::TakeResult(handle, record);
    if (Error == 0) {
        if (Reverse) {
            TakeNameResults(record);
        } else {
            // Forward lookup: each address becomes dotted text, and the first one becomes
            // FDnsResult.
            for (std::uint32_t a : record.addresses)
                FDnsResultList.push_back(DottedAddressText(a));
            if (!FDnsResultList.empty())
                FDnsResult = FDnsResultList.front();
        }
    }
    TriggerDnsLookupDone(Error);
}

void TCustomWSocket::CancelDnsLookup() {
    CancelLookup(false);
}

// Cancelling always succeeds here; Forced only matters during destruction,
// where no event may fire.
void TCustomWSocket::CancelLookup(bool Forced) {
    // With no pending lookup, nothing happens, not even an event.
    if (FDnsLookupHandle == 0)
        return;
    AsyncHostLookup::Cancel(FDnsLookupHandle);
    FDnsLookupHandle = 0;
    // Outside destruction, OnDnsLookupDone fires with WSAEINTR for the cancelled lookup.
    if (!Forced && !FDestroying)
        TriggerDnsLookupDone(WSAEINTR);
}

// ---- Server side ------------------------------------------------------------

void TCustomWSocket::Listen() {
    // Every refusal sets WSAEINVAL and is reported through ReportSocketError.
    auto refuse = [this](const char* text) {
        SetSocketLastError(WSAEINVAL);
        ReportSocketError(text);
    };
    if (!FPortAssigned)
        return refuse("listen: port not assigned");
    if (!FProtoAssigned)
        return refuse("listen: protocol not assigned");
    if (!FAddrAssigned)
        return refuse("listen: address not assigned");
    // A "raw_" prefix forces a raw socket on the named protocol, resolving up to 10 characters
    // after the prefix: "raw_icmp" resolves "icmp".
    if (StartsWithNoCase(FProtoStr, "raw_")) {
        FType = kSockRaw;
        try {
            FProto = ResolveProto(FProtoStr.substr(4, 10));
        } catch (const ESocketException& e) {
            return ReportError(std::string("listen: ") + e.what());
        }
        FProtoResolved = true;
    } else if (!FProtoResolved) {
        try {
            FProto = ResolveProto(FProtoStr);
        } catch (const ESocketException& e) {
            return ReportError(std::string("listen: ") + e.what());
        }
        // Here any protocol other than 17 listens as a stream socket, whereas ResolveSettings
        // makes it raw.
        FType = FProto == 17 ? kSockDgram : kSockStream;
        FProtoResolved = true;
    }
    if (!ResolveSettings("listen: "))
        return;
    if (FHSocket != kInvalidSocket) {
        // Listening again replaces the socket that listens now.
        SocketClose(FHSocket);
        FHSocket = kInvalidSocket;
        // Fires OnChangeState for the old listener; no OnSessionClosed follows.
        ChangeState(wsClosed);
    }
    DeleteBufferedData();
    FHSocket = SocketOpen(FAddrFormat, FType, FProto);
    if (FHSocket == kInvalidSocket)
        return ReportSocketError("socket");
    // Datagram sockets reuse the address only when FReuseAddr is set. Every failure after the
    // handle exists closes it through AbandonHandle.
    if (FType == kSockDgram && FReuseAddr && SocketSetIntOption(FHSocket, SocketIntOption::ReuseAddress, 1) != 0)
        return AbandonHandle("setsockopt(SO_REUSEADDR)");
    if (SocketBind(FHSocket, sin) != 0)
        return AbandonHandle("Bind");
    ChangeState(wsBound);
    if (FType == kSockStream) {
        if (SocketListen(FHSocket, FListenBacklog) != 0)
            return AbandonHandle("Listen");
        ChangeState(wsListening);
    } else if (FType == kSockDgram || FType == kSockRaw) {
        // Joins the group parsed from FMultiCastAddrStr on the interface sin.address.
        if (FType == kSockDgram && FMultiCast) {
            std::uint32_t group = 0;
            ParseDottedAddress(FMultiCastAddrStr, group);
            if (SocketJoinMulticastGroup(FHSocket, group, sin.address) != 0)
                return AbandonHandle("setsockopt(IP_ADD_MEMBERSHIP)");
        }
        // Receive-all is refused here with WSAEOPNOTSUPP, and the handle is closed.
        if (FType == kSockRaw && FComponentOptions.Contains(wsoSIO_RCVALL)) {
            SetSocketLastError(WSAEOPNOTSUPP);
            return AbandonHandle("WSAIoctl(SIO_RCVALL)");
        }
        // Datagram and raw listeners go through wsListening to wsConnected and get
        // OnSessionConnected(0), since they can receive at once.
        ChangeState(wsListening);
        ChangeState(wsConnected);
        TriggerSessionConnected(0);
    } else {
        return ReportError("Listen: unexpected protocol.");
    }
    if (FHSocket == kInvalidSocket)
        return;  // a handler closed it
    ReadBufferSizes();
    // Stream listeners want accepts, while datagram and raw listeners also read and write.
    FSelectEvent = FType == kSockStream ? kListenMask : kDatagramListenMask;
    if (FHSocket != kInvalidSocket && SocketAsyncSelect(FHSocket, Handle(), FMsg_WM_ASYNCSELECT, FSelectEvent) != 0)
        AbandonHandle("WSAASyncSelect");
}

void TCustomWSocket::AbandonHandle(const char* FuncName) {
    // The failing call's error is saved first, since closing the handle could overwrite it, and
    // restored for the report.
    const int E = SocketLastError();
    SocketClose(FHSocket);
    FHSocket = kInvalidSocket;
    ChangeState(wsClosed);
    SetSocketLastError(E);
    ReportSocketError(FuncName);
}

platform::TSocket TCustomWSocket::Accept() {
    if (FState != wsListening) {
        SetSocketLastError(WSAEINVAL);
        ReportSocketError("not a listening socket");
        return kInvalidSocket;
    }
    // The peer's address of the new connection is written into sin, and the new handle is kept in
    // FASocket and returned.
    FASocket = SocketAccept(FHSocket, sin);
    if (FASocket == kInvalidSocket) {
        ReportSocketError("Accept");
        return kInvalidSocket;
    }
    if (LogOptionEnabled(loWsockInfo))
        WriteDebugLog(loWsockInfo, Identity() + " Socket accepted " + std::to_string(FASocket));
    return FASocket;
}

void TCustomWSocket::Dup(platform::TSocket NewHSocket) {
    // Adopts a connected handle. A current one is closed first, with OnChangeState but no
    // OnSessionClosed; then options are applied and notifications requested without FD_CONNECT.
    if (NewHSocket == 0 || NewHSocket == kInvalidSocket) {
        SetSocketLastError(WSAEINVAL);
        return ReportSocketError("Dup");
    }
    if (FState != wsClosed) {
        if (FHSocket != kInvalidSocket && SocketClose(FHSocket) != 0)
            return ReportSocketError("Dup (closesocket)");
        FHSocket = kInvalidSocket;
        ChangeState(wsClosed);
    }
    FHSocket = NewHSocket;
    ReadBufferSizes();
    if (FComponentOptions.Contains(wsoTcpNoDelay))
        ApplyTcpNoDelay();
    ApplyLinger();
    ApplyKeepAlive();
    if (!RequestNotifications(kAdoptedMask, "WSAAsyncSelect"))
        return;
    // Virtual, so the time-out layer can treat an adopted handle as a fresh connection.
    AdoptConnected();
}

void TCustomWSocket::AdoptConnected() {
    // Unlike a connect, no OnSessionConnected fires; only OnChangeState does.
    if (FCounter)
        FCounter->SetConnected();
    FReadCount = 0;
    FWriteCount = 0;
    ChangeState(wsConnected);
}

// ---- Information ------------------------------------------------------------

// The peer's endpoint while connected; otherwise, or when the system cannot
// tell (reported as a failure of FuncName), false.
bool TCustomWSocket::PeerEndpoint(SocketAddress& Peer, const char* FuncName) {
    // When not connected, false is returned without any report.
    if (FState != wsConnected)
        return false;
    if (SocketGetPeerName(FHSocket, Peer) != 0) {
        ReportSocketError(FuncName);
        return false;
    }
    return true;
}

// The local endpoint once bound, connected or listening.
bool TCustomWSocket::LocalEndpoint(SocketAddress& Local) {
    // False in any other state, or when the system cannot report the name; nothing is reported
    // then.
    return (FState == wsBound || FState == wsConnected || FState == wsListening) &&
           SocketGetSockName(FHSocket, Local) == 0;
}

std::string TCustomWSocket::GetPeerAddr() {
    SocketAddress peer;
    return PeerEndpoint(peer, "GetPeerName") ? DottedAddressText(peer.address) : "error";
}

std::string TCustomWSocket::GetPeerPort() {
    SocketAddress peer;
    // The port is swapped back from network order: a raw 0x901F gives "8080".
    return PeerEndpoint(peer, "GetPeerPort") ? std::to_string(HostToNet16(peer.port)) : "error";
}

int TCustomWSocket::GetPeerName(SocketAddress& Name) {
    // Returns -1 without touching Name when not connected; otherwise the system's result.
    if (FState != wsConnected)
        return -1;
    return SocketGetPeerName(FHSocket, Name);
}

std::string TCustomWSocket::GetXAddr() {
    SocketAddress local;
    return LocalEndpoint(local) ? DottedAddressText(local.address) : "error";
}

std::string TCustomWSocket::GetXPort() {
    SocketAddress local;
    return LocalEndpoint(local) ? std::to_string(HostToNet16(local.port)) : "error";
}

int TCustomWSocket::GetSockName(SocketAddress& Name) {
    return SocketGetSockName(FHSocket, Name);
}

void TCustomWSocket::CreateCounter() {
    // Replaces any existing counter. Once one is present, connects, sends and receives update it.
    FCounter = std::make_unique<TWSocketCounter>();
}
