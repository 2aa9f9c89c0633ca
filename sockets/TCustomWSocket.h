// The event-driven IPv4 socket component: TCP clients and servers, UDP and
// raw sockets.
//
// Nothing blocks on the network. The platform reports readiness as
// notification records on the component's sink (FD_CONNECT, FD_READ,
// FD_WRITE, FD_ACCEPT, FD_CLOSE) and the component turns them into events
// on its owning thread. Outgoing data is queued in a send chain of blocks
// and drained as the network takes it; incoming data is announced by
// OnDataAvailable and read by the handler with Receive.
//
// Layering. Proxy, line-mode, time-out and throttling layers derive from
// this class and intercept the protected virtual operations: the Trigger*
// operations (events before the application sees them), SendChunk and
// RecvChunk (bytes on their way to and from the platform), ReportError,
// DoClose and DoAbort. Each passes through when its feature is off.
// TWSocket (sockets/TWSocket.h) is the whole chain.
//
// Event order, for a connection by name as the HTTP client makes it:
//   DnsLookup -> OnDnsLookupDone(0); Connect -> OnChangeState(Closed,
//   Opened), OnChangeState(Opened, Connecting); then OnChangeState
//   (Connecting, Connected), OnSessionConnected(0); then OnDataSent(0).
//   The peer closing: OnDataAvailable(0) until nothing is queued, then
//   OnChangeState(Connected, Closed), OnSessionClosed(E).
//
// Closing. Every close (Close, Abort, the peer's, a failed send) ends the
// same way: the handle is released and the defaults restored first, then
// OnChangeState(Old, Closed) and OnSessionClosed(E) fire. OnSessionClosed
// fires at most once per connection and never during destruction; a
// handler of either event may Connect again at once, and a connection
// started from OnChangeState takes the place of the old one's
// OnSessionClosed. Close is graceful: what Send accepted is still
// delivered, and the connection ends in the background once the peer has
// everything (platform/LingeringClose.h). Abort, and a linger of 0 set
// explicitly (LingerOnOff wsLingerOn with LingerTimeout 0), drop what is
// queued. CloseDelayed closes the connection that was open when it was
// called, never a later one.
//
// Notifications that arrive while the socket is paused are held, and
// handled in their order after Resume.
//
// Lifetime. A socket must not be deleted inside one of its own event
// handlers (the code that fired the event still uses it): Release it
// there, and it is freed from the message loop once the event is over.
// Deleting it inside an event stops the program with an assertion.
//
// Threads. Everything runs on the owning thread, except the queueing of
// data: PutDataInSendBuffer may be called from any thread, and AllSent and
// BufferedByteCount read from any thread. The owner drains the chain on
// its next Send, Flush or write notification.
//
// Failures go through ReportError: OnError when assigned (LastError holds
// the code), else ESocketException with the text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/AsyncSocket.h"
#include "platform/EnumSet.h"
#include "platform/HostResolver.h"
#include "sockets/ESocketException.h"
#include "sockets/TRuvBufferHandler.h"
#include "sockets/TRuvLogger.h"
#include "sockets/TRuvWndControl.h"
#include "sockets/TWSocketCounter.h"

enum TSocketState : std::uint8_t {
    wsInvalidState,
    wsOpened,
    wsBound,
    wsConnecting,
    wsSocksConnected,
    wsConnected,
    wsAccepting,
    wsListening,
    wsClosed
};
enum TSocketSendFlags { wsSendNormal, wsSendUrgent };
enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };
enum TSocketKeepAliveOnOff { wsKeepAliveOff, wsKeepAliveOnCustom, wsKeepAliveOnSystem };
enum TWSocketOption { wsoNoReceiveLoop, wsoTcpNoDelay, wsoSIO_RCVALL, wsoNoHttp10Tunnel };
using TWSocketOptions = platform::EnumSet<TWSocketOption>;

using TChangeState = std::function<void(void* Sender, TSocketState OldState, TSocketState NewState)>;
// OnDnsLookupDone, OnSessionConnected, OnSessionAvailable, OnDataAvailable,
// OnDataSent and OnSessionClosed all carry an error code.
using TSocketErrorEvent = std::function<void(void* Sender, std::uint16_t ErrCode)>;
using TSendData = std::function<void(void* Sender, int BytesSent)>;
using TDebugDisplay = std::function<void(void* Sender, std::string& Msg)>;

class TCustomWSocket : public TRuvWndControl {
public:
    TCustomWSocket();
    ~TCustomWSocket() override;

    // ---- Settings ---------------------------------------------------------
    const std::string& Addr() const { return FAddrStr; }
    void SetAddr(const std::string& Value);
    const std::string& Port() const { return FPortStr; }
    void SetPort(const std::string& Value);
    const std::string& Proto() const { return FProtoStr; }
    void SetProto(const std::string& Value);
    const std::string& LocalAddr() const { return FLocalAddr; }
    void SetLocalAddr(const std::string& Value);
    const std::string& LocalPort() const { return FLocalPortStr; }
    void SetLocalPort(const std::string& Value);
    int PortNum() const { return FPortNum; }

    bool MultiCast() const { return FMultiCast; }
    void SetMultiCast(bool Value) { FMultiCast = Value; }
    const std::string& MultiCastAddrStr() const { return FMultiCastAddrStr; }
    void SetMultiCastAddrStr(const std::string& Value) { FMultiCastAddrStr = Value; }
    int MultiCastIpTTL() const { return FMultiCastIpTTL; }
    void SetMultiCastIpTTL(int Value) { FMultiCastIpTTL = Value; }
    bool ReuseAddr() const { return FReuseAddr; }
    void SetReuseAddr(bool Value) { FReuseAddr = Value; }
    TSocketSendFlags SendFlags();
    void SetSendFlags(int Value);
    TSocketLingerOnOff LingerOnOff() const { return FLingerOnOff; }
    void SetLingerOnOff(TSocketLingerOnOff Value) { FLingerOnOff = Value; }
    int LingerTimeout() const { return FLingerTimeout; }
    void SetLingerTimeout(int Value) { FLingerTimeout = Value; }
    TSocketKeepAliveOnOff KeepAliveOnOff() const { return FKeepAliveOnOff; }
    void SetKeepAliveOnOff(TSocketKeepAliveOnOff Value) { FKeepAliveOnOff = Value; }
    int KeepAliveTime() const { return FKeepAliveTime; }
    void SetKeepAliveTime(int Value) { FKeepAliveTime = Value; }
    int KeepAliveInterval() const { return FKeepAliveInterval; }
    void SetKeepAliveInterval(int Value) { FKeepAliveInterval = Value; }
    TWSocketOptions ComponentOptions() const { return FComponentOptions; }
    void SetComponentOptions(TWSocketOptions Value) { FComponentOptions = Value; }
    int ListenBacklog() const { return FListenBacklog; }
    void SetListenBacklog(int Value) { FListenBacklog = Value; }
    std::uint8_t ReqVerLow() const;
    void SetReqVerLow(std::uint8_t Value);
    std::uint8_t ReqVerHigh() const;
    void SetReqVerHigh(std::uint8_t Value);
    int LastError() const { return FLastError; }
    void SetLastError(int Value) { FLastError = Value; }
    int BufSize() { return GetBufSize(); }
    void SetBufSizeProperty(int Value) { SetBufSize(Value); }
    TRuvLogger* RuvLogger() const { return FRuvLogger; }
    void SetRuvLoggerProperty(TRuvLogger* Value) { SetRuvLogger(Value); }

    // ---- State ------------------------------------------------------------
    TSocketState State() const { return FState; }
    platform::TSocket HSocket() const { return FHSocket; }
    // Adopts a connected handle, as Dup does.
    void SetHSocket(platform::TSocket Value) { Dup(Value); }
    bool AllSent() const { return bAllSent; }
    std::int64_t ReadCount() const { return FReadCount; }
    std::int64_t WriteCount() const { return FWriteCount; }
    int RcvdCount() { return GetRcvdCount(); }
    int BufferedByteCount() const { return FBufferedByteCount; }
    int SocketRcvBufSize() const { return FSocketRcvBufSize; }
    void SetSocketRcvBufSizeProperty(int Value) { SetSocketRcvBufSize(Value); }
    int SocketSndBufSize() const { return FSocketSndBufSize; }
    void SetSocketSndBufSizeProperty(int Value) { SetSocketSndBufSize(Value); }
    TWSocketCounter* Counter() const { return FCounter.get(); }
    const std::string& DnsResult() const { return FDnsResult; }
    const std::vector<std::string>& DnsResultList() const { return FDnsResultList; }
    bool Paused() const { return FPaused; }

    // ---- Events -----------------------------------------------------------
    TSocketErrorEvent OnSessionAvailable;
    TSocketErrorEvent OnSessionConnected;
    TSocketErrorEvent OnSessionClosed;
    TChangeState OnChangeState;
    TSocketErrorEvent OnDataAvailable;
    TSocketErrorEvent OnDataSent;
    TSendData OnSendData;
    TSocketErrorEvent OnDnsLookupDone;
    TNotifyEvent OnError;
    TDebugDisplay OnDebugDisplay;

    // ---- Operations -------------------------------------------------------
    virtual void Connect();
    virtual void Close();
    virtual void CloseDelayed();
    virtual void Abort();
    // Waits (running the message pump) until the send chain has been handed
    // to the platform or the connection is gone.
    virtual void Flush();
    // Waits (running the message pump) until the connection is closed; the
    // data that arrives meanwhile goes to OnDataAvailable as usual. A paused
    // socket must be resumed first.
    virtual void WaitForClose();
    virtual void Listen();
    virtual platform::TSocket Accept();
    virtual void Dup(platform::TSocket NewHSocket);
    virtual void Shutdown(int How);
    virtual void Pause();
    virtual void Resume();
    void ThreadAttach() override;
    void ThreadDetach() override;

    // Receive, PeekData, ReceiveFrom, Send and SendTo refuse a negative size
    // with -1 and LastError 10022.
    virtual int Receive(void* Buffer, int BufferSize);
    virtual int PeekData(void* Buffer, int BufferSize);
    virtual std::string ReceiveStr();
    virtual int ReceiveFrom(void* Buffer, int BufferSize, platform::SocketAddress& From);
    virtual int Send(const void* Data, int Len);
    int Send(std::uint8_t DataByte) { return Send(&DataByte, 1); }
    virtual int SendTo(const platform::SocketAddress& Dest, const void* Data, int Len);
    // Bytes of the string as they are.
    virtual int SendStr(const std::string& Str);
    virtual int PutDataInSendBuffer(const void* Data, int Len);
    int PutStringInSendBuffer(const std::string& Str);
    virtual void DeleteBufferedData();

    virtual void DnsLookup(const std::string& AHostName);
    virtual void ReverseDnsLookup(const std::string& HostAddr);
    virtual void ReverseDnsLookupSync(const std::string& HostAddr);
    virtual void CancelDnsLookup();

    virtual std::string GetPeerAddr();
    virtual std::string GetPeerPort();
    virtual int GetPeerName(platform::SocketAddress& Name);
    virtual std::string GetXAddr();
    virtual std::string GetXPort();
    virtual int GetSockName(platform::SocketAddress& Name);
    virtual void CreateCounter();
    void DestroyCounter() { FCounter.reset(); }

    // A platform failure of the named call: the message is the error text,
    // " (#", the number, " in ", FuncName and ")".
    void ReportSocketError(const std::string& FuncName);

    // Raises "Test exception in WSocket" from the message loop: exercises
    // the background-exception path.
    void PostTestException();

protected:
    // Logging.
    virtual void SetRuvLogger(TRuvLogger* Value);
    virtual void WriteDebugLog(TLogOption LogOption, const std::string& Msg);
    virtual bool LogOptionEnabled(TLogOption LogOption);
    std::string Identity() const;

    // The first checks of every Connect: the socket is free and the
    // destination set. Reports the fault and returns false.
    bool CanConnect();
    virtual void TryToSend();
    virtual void ResetToDefaults();
    // Closes the handle and fires the close events; ShutdownFirst asks for
    // the graceful end of a connected stream socket.
    virtual void DoClose(bool ShutdownFirst, std::uint16_t ErrCode);
    virtual void DoAbort(std::uint16_t ErrCode);
    virtual int GetRcvdCount();
    virtual int GetBufSize();
    virtual void SetBufSize(int Value);
    virtual void SetSocketRcvBufSize(int Value);
    virtual void SetSocketSndBufSize(int Value);
    // False after reporting why the local endpoint could not be bound.
    virtual bool BindLocal();
    // Hands bytes to the platform; TryToSend reports what went with
    // TriggerSendData once the chain is unlocked.
    virtual int SendChunk(const void* Data, int Len);
    virtual void ReportError(const std::string& Msg);
    virtual bool TriggerDataAvailable(std::uint16_t ErrCode);
    virtual void TriggerSessionAvailable(std::uint16_t ErrCode);
    virtual void TriggerSessionConnected(std::uint16_t ErrCode);
    virtual void NotifySessionConnected(std::uint16_t ErrCode);
    virtual void TriggerSessionClosed(std::uint16_t ErrCode);
    virtual void TriggerDataSent(std::uint16_t ErrCode);
    virtual void TriggerChangeState(TSocketState OldState, TSocketState NewState);
    virtual void TriggerDnsLookupDone(std::uint16_t ErrCode);
    virtual void TriggerError();
    virtual void TriggerSendData(int BytesSent);
    virtual int RecvChunk(void* Buffer, int BufferSize, int Flags);
    // The receive loop offers data again only while the handler makes
    // progress and input is queued. RecvChunk counts the bytes it takes from
    // the platform; a layer that hands the application bytes from a buffer
    // of its own calls NoteDataConsumed, and adds what it holds to
    // QueuedInput (-1 when the platform cannot tell, with LastError set).
    void NoteDataConsumed() { ++FConsumedInPass; }
    virtual long QueuedInput();
    virtual void HandleConnectEvent(std::uint16_t Error);
    virtual void HandleReadEvent(std::uint16_t Error);
    virtual void HandleWriteEvent(std::uint16_t Error);
    virtual void HandleAcceptEvent(std::uint16_t Error);
    virtual void HandleCloseEvent(std::uint16_t Error);
    virtual void AdoptConnected();
    // True while a proxy layer negotiates with its proxy: the layers above
    // it then pass received data through untouched.
    virtual bool ProxyNegotiating() { return false; }

    // TRuvWndControl
    void HandleWindowMessage(TMessage& MsgRec) override;
    int MessageIdCount() override;
    void ClaimMessageIds() override;
    void ReleaseMessageIds() override;
    void AbortOnBgException() override;

    void ChangeState(TSocketState NewState);
    // Counts the event handlers running: deleting the socket inside one of
    // them is an assertion failure.
    class EventScope {
    public:
        explicit EventScope(int& Depth) : FDepth(Depth) { ++FDepth; }
        ~EventScope() { --FDepth; }
        EventScope(const EventScope&) = delete;
        EventScope& operator=(const EventScope&) = delete;

    private:
        int& FDepth;
    };
    void ReceiveLoop(std::uint16_t Error, TWSocketOptions Options);
    void HandleSelectMessage(const TMessage& MsgRec);
    void HandleLookupCompletion(const TMessage& MsgRec, bool Reverse);
    void CancelLookup(bool Forced);
    bool BeginLookup(const std::string& Name, const char* Refusal);
    void TakeNameResults(const platform::HostRecord& Record);
    bool PeerEndpoint(platform::SocketAddress& Peer, const char* FuncName);
    bool LocalEndpoint(platform::SocketAddress& Local);
    void ApplyLinger();
    void ApplyKeepAlive();
    bool ApplyTcpNoDelay();
    void ReadBufferSizes();
    bool RequestNotifications(std::uint32_t Mask, const char* FuncName);
    // Releases the handle after a platform failure of FuncName, then reports it.
    void AbandonHandle(const char* FuncName);
    // The chain's bytes, which are removed from it.
    std::string TakeUnsentData();
    bool ResetsOnClose() const { return FLingerOnOff == wsLingerOn && FLingerTimeout == 0; }
    bool ResolveSettings(const char* Prefix);
    bool AssignSetting(const char* Name, const std::string& Value, std::string& Text, bool& Assigned,
                       bool& Resolved);
    bool IsDestroying() const { return FDestroying; }

    // Name lookup.
    std::string FDnsResult;
    std::vector<std::string> FDnsResultList;
    bool FDnsLookupCheckMsg = false;
    TMessage FDnsLookupTempMsg;
    std::uintptr_t FDnsLookupHandle = 0;

    int FSendFlags = 0;
    int FLastError = 0;
    std::unique_ptr<TWSocketCounter> FCounter;
    platform::TSocket FHSocket = platform::kInvalidSocket;
    platform::TSocket FASocket = platform::kInvalidSocket;

    std::uint32_t FMsg_WM_ASYNCSELECT = 0;
    std::uint32_t FMsg_WM_ASYNCGETHOSTBYNAME = 0;
    std::uint32_t FMsg_WM_ASYNCGETHOSTBYADDR = 0;
    std::uint32_t FMsg_WM_CLOSE_DELAYED = 0;
    std::uint32_t FMsg_WM_TRIGGER_EXCEPTION = 0;
    std::uint32_t FMsg_WM_TRIGGER_DATA_AVAILABLE = 0;

    // Addressing.
    std::string FAddrStr;
    bool FAddrResolved = false;
    int FAddrFormat = platform::kAfInet;
    bool FAddrAssigned = false;
    int FProto = 6;
    bool FProtoAssigned = false;
    bool FProtoResolved = false;
    bool FLocalPortResolved = false;
    std::string FProtoStr;
    std::string FPortStr;
    bool FPortAssigned = false;
    bool FPortResolved = false;
    int FPortNum = 0;
    std::string FLocalPortStr;
    int FLocalPortNum = 0;
    std::string FLocalAddr;
    int FType = platform::kSockStream;

    TRuvBufferHandler FBufHandler;

    TSocketLingerOnOff FLingerOnOff = wsLingerNoSet;
    int FLingerTimeout = 0;
    TSocketKeepAliveOnOff FKeepAliveOnOff = wsKeepAliveOff;
    int FKeepAliveTime = 0;
    int FKeepAliveInterval = 0;
    int FListenBacklog = 5;

    // Changed under the chain's lock only; read from any thread.
    std::atomic<bool> bAllSent{true};
    std::int64_t FReadCount = 0;
    std::int64_t FWriteCount = 0;
    bool FPaused = false;
    std::atomic<int> FBufferedByteCount{0};

    bool FMultiCast = false;
    std::string FMultiCastAddrStr;
    int FMultiCastIpTTL = 1;
    bool FReuseAddr = false;
    TWSocketOptions FComponentOptions;

    TSocketState FState = wsClosed;
    std::uint32_t FSelectEvent = 0;
    std::uint16_t FSelectMessage = 0;

    int FSocketSndBufSize = 0;
    int FSocketRcvBufSize = 0;
    TRuvLogger* FRuvLogger = nullptr;
    platform::SocketAddress sin;

    int FEventDepth = 0;

private:
    bool FDestroying = false;
    // Progress of the current pass of the receive loop, to tell a handler
    // that reads from one that does not.
    int FConsumedInPass = 0;
    bool FInTryToSend = false;
    // Something was queued since the last OnDataSent, which is owed once
    // the chain is empty.
    bool FDataSentOwed = false;
    // Notifications held while paused.
    std::vector<TMessage> FHeld;
    // Whether the pending lookup is a reverse one, for moving it to
    // another thread.
    bool FDnsLookupReverse = false;
};

