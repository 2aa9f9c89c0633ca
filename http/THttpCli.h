// An event-driven HTTP/1.0 and HTTP/1.1 client.
//
// One request at a time over one socket of its own (CtrlSocket). Each
// request runs synchronously (Get, Head, Post, Put, Del: the call returns
// when the request has ended and raises EHttpException on failure) or
// asynchronously (GetASync and the others: the call returns at once and
// OnRequestDone reports the end). All work happens on the owning thread,
// driven by socket events and by three messages the component posts to
// itself, so every step starts from the message loop.
//
// A GET over a new connection raises, in order: OnStateChange for
// NotConnected, DnsLookup, DnsLookupDone, Connected; OnSessionConnected;
// OnStateChange(WaitingHeader); OnRequestHeaderBegin, OnBeforeHeaderSend,
// OnCommand per line, OnRequestHeaderEnd, OnCommand for the blank line;
// OnHeaderBegin, OnHeaderData per line, OnHeaderEnd; OnStateChange
// (WaitingBody); OnDocBegin, OnDocData per block, OnStateChange
// (BodyReceived), OnDocEnd; then OnSessionClosed, OnStateChange(Ready) and,
// from the loop, OnRequestDone.
//
// Handlers may call Abort from inside any event: every step re-checks the
// state after firing one.
//
// Relocations ("location" headers) are followed within the same request, up
// to LocationChangeMaxCount hops; Location names the target with its port
// (unless it is 80), and through a proxy every hop goes to that proxy.
// Credentials and the Cookie property are only sent to the origin of the
// request's URL, never to another host, port or protocol a relocation
// leads to.
//
// Framing. 1xx, 204 and 304 answers and answers to HEAD have no body,
// whatever their header says. Conflicting or oversized Content-Length
// values, and chunk framing that is not exactly sizes in hexadecimal and
// line ends, fail the request instead of giving wrong data. Once an answer
// is complete, nothing that follows on the connection (a reset, stray
// bytes) changes its outcome; stray bytes go to OnDataPush, and the
// connection is closed and never used again.
//
// https. URLs and relocation targets may use https (port 443 unless
// given): the socket's TLS layer encrypts the connection and checks the
// server's certificate against SslCaFile or the system's store, for the
// URL's host name. A certificate that is refused ends the request with the
// TLS error code and SslErrorText's reason. A relocation from https to
// http is refused (error InsecureRelocation) unless AllowInsecureRelocation
// is set. A body that runs until the close is complete only if the server
// ended TLS with close_notify. https through an HTTP proxy goes through a
// CONNECT tunnel (ProxyTunnel); as an absolute-form request to the proxy it
// is refused (status 501).
//
// Connections. A kept-open connection carries the next request to the same
// peer. When it turns out to have been closed by the server before any
// answer came, or brings bytes that are no answer, an idempotent request
// (GET, HEAD, PUT, DELETE) is sent once more on a new connection.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/EHttpException.h"
#include "http/THttpContCodHandler.h"
#include "http/auth/HttpAuthSession.h"
#include "platform/EnumSet.h"
#include "platform/Stream.h"
#include "sockets/TWSocket.h"

enum THttpState {
    httpReady,
    httpNotConnected,
    httpConnected,
    httpDnsLookup,
    httpDnsLookupDone,
    httpWaitingHeader,
    httpWaitingBody,
    httpBodyReceived,
    httpWaitingProxyConnect,
    httpClosing,
    httpAborting
};
enum THttpRequest { httpABORT, httpGET, httpPOST, httpPUT, httpHEAD, httpDELETE, httpCLOSE };
enum THttpCliOption {
    httpoNoBasicAuth,
    httpoNoNTLMAuth,
    httpoBandwidthControl,
    httpoEnableContentCoding,
    httpoUseQuality,
    httpoNoDigestAuth
};
using THttpCliOptions = platform::EnumSet<THttpCliOption>;
enum THttpChunkState { httpChunkGetSize, httpChunkGetExt, httpChunkGetData, httpChunkSkipDataEnd, httpChunkDone };

using THttpNotifyEvent = std::function<void(void* Sender)>;
using THttpRequestDone = std::function<void(void* Sender, THttpRequest RqType, std::uint16_t ErrCode)>;
using THttpDataEvent = std::function<void(void* Sender, const void* Buffer, int Len)>;
using THttpCommandEvent = std::function<void(void* Sender, std::string& S)>;
using THttpBeforeHeaderSendEvent =
    std::function<void(void* Sender, const std::string& Method, std::vector<std::string>& Headers)>;
using THttpCookieEvent = std::function<void(void* Sender, const std::string& Data, bool& Accept)>;
using THttpDataPushEvent = std::function<void(void* Sender, std::uint16_t ErrCode)>;
// Asked before a challenge is answered; Allow (true on entry) false declines it.
using THttpBeforeAuthEvent = std::function<void(void* Sender, THttpAuthType AuthType, bool ProxyAuth,
                                                const std::string& AuthHdr, bool& Allow)>;
using THttpLocationChangeExceeded =
    std::function<void(void* Sender, int RelocationCount, bool& AllowMoreRelocations)>;

class THttpCli : public TRuvWndControl {
public:
    THttpCli();
    ~THttpCli() override;

    // ---- Settings ---------------------------------------------------------
    std::string Name = "HttpCli";  // names the component in the "busy" error
    std::string URL;
    std::string LocalAddr = "0.0.0.0";
    std::string Proxy;
    std::string ProxyPort = "80";
    std::string Sender;
    std::string Agent = "Mozilla/4.0 (compatible; RUV)";
    std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    std::string AcceptLanguage;
    std::string Reference;
    std::string Connection;
    std::string ProxyConnection;
    std::string Cookie;
    std::string ContentTypePost = "application/x-www-form-urlencoded";
    std::string Username, Password, ProxyUsername, ProxyPassword;
    bool NoCache = false;
    std::time_t ModifiedSince = 0;  // 0: none
    std::string ContentRangeBegin, ContentRangeEnd;
    bool FollowRelocation = true;
    int LocationChangeMaxCount = 5;
    THttpAuthType ServerAuth = httpAuthNone;
    THttpAuthType ProxyAuth = httpAuthNone;
    std::uint32_t LmCompatLevel = 0;  // NTLM responses: 0 LM and NTLMv1 ... 3 and up NTLMv2
    // Bytes per second and the sampling period in milliseconds, applied only
    // with httpoBandwidthControl in Options.
    std::uint32_t BandwidthLimit = 10000;
    std::uint32_t BandwidthSampling = 1000;
    std::uint32_t Timeout = 30;  // seconds of silence that end a synchronous request
    // Proxies. Proxy alone: requests go to it in absolute form. With
    // ProxyTunnel, the socket opens a CONNECT tunnel through it instead and
    // the requests go through the tunnel as to the server itself; the proxy
    // credentials then go with the CONNECT only. A SOCKS server (passed to
    // the socket before each connection) excludes both. The host name goes
    // to the proxy for it to resolve through a tunnel, SOCKS 4A, and SOCKS 5
    // with SocksRemoteLookup; otherwise it is resolved here. https goes
    // through a proxy only by the tunnel or SOCKS, TLS then running inside.
    bool ProxyTunnel = false;
    std::string SocksServer, SocksLevel = "5", SocksPort, SocksUsercode, SocksPassword;
    TSocksAuthentication SocksAuthentication = socksNoAuthentication;
    bool SocksRemoteLookup = false;
    // Not owned: the caller creates and frees them.
    platform::TStream* RcvdStream = nullptr;
    platform::TStream* SendStream = nullptr;
    std::string Location;
    // TLS: the CA certificates to trust (a PEM file; empty: the system's
    // store), whether the server's certificate is checked at all, and
    // whether a relocation may lead from https to http. Clients that share
    // an SslSessionCache resume each other's sessions with a server (the
    // socket's SslSessionReused tells); null: every connection makes a full
    // handshake.
    std::string SslCaFile;
    bool SslVerifyPeer = true;
    std::shared_ptr<TSslSessionCache> SslSessionCache;
    bool AllowInsecureRelocation = false;

    const std::string& RequestVer() const { return FRequestVer; }
    void SetRequestVer(const std::string& Value);
    THttpCliOptions Options() const;
    void SetOptions(THttpCliOptions Value);
    void SetMultiThreadedProperty(bool Value) { SetMultiThreaded(Value); }
    TRuvLogger* RuvLogger() const { return FCtrlSocket->RuvLogger(); }
    void SetRuvLogger(TRuvLogger* Value) { FCtrlSocket->SetRuvLoggerProperty(Value); }

    // ---- Results ----------------------------------------------------------
    TWSocket& CtrlSocket() { return *FCtrlSocket; }
    THttpState State() const { return FState; }
    const std::string& LastResponse() const { return FLastResponse; }
    std::int64_t ContentLength() const { return FContentLength; }
    const std::string& ContentType() const { return FContentType; }
    const std::string& TransferEncoding() const { return FTransferEncoding; }
    const std::string& ContentEncoding() const { return FContentEncoding; }
    THttpContCodHandler& ContentCodingHnd() { return FContentCodingHnd; }
    std::int64_t RcvdCount() const { return FRcvdCount; }
    std::int64_t SentCount() const { return FSentCount; }
    int StatusCode() const { return FStatusCode; }
    const std::string& ReasonPhrase() const { return FReasonPhrase; }
    const std::string& DnsResult() const { return FDnsResult; }
    // The challenge lines (WWW-Authenticate and Proxy-Authenticate values) of the last answer.
    const std::vector<std::string>& AuthorizationRequest() const { return FAuthorizationRequest; }
    const TAuthDigestResponseInfo& AuthDigestInfo() const { return FServerAuth.DigestInfo(); }
    const TAuthDigestResponseInfo& AuthDigestProxyInfo() const { return FProxyAuth.DigestInfo(); }
    const std::string& DocName() const { return FDocName; }
    const std::vector<std::string>& RcvdHeader() const { return FRcvdHeader; }
    const std::string& Hostname() const { return FHostName; }
    const std::string& Protocol() const { return FProtocol; }
    const std::string& AcceptRanges() const { return FAcceptRanges; }
    int LocationChangeCurCount() const { return FLocationChangeCurCount; }
    THttpRequest RequestType() const { return FRequestType; }

    // ---- Events -----------------------------------------------------------
    THttpNotifyEvent OnStateChange, OnSessionConnected, OnSessionClosed;
    THttpNotifyEvent OnRequestHeaderBegin, OnRequestHeaderEnd;
    THttpBeforeHeaderSendEvent OnBeforeHeaderSend;
    THttpCommandEvent OnCommand;
    THttpNotifyEvent OnSendBegin, OnSendEnd;
    THttpDataEvent OnSendData;
    THttpNotifyEvent OnHeaderBegin, OnHeaderData, OnHeaderEnd;
    THttpCookieEvent OnCookie;
    THttpNotifyEvent OnDocBegin, OnDocEnd;
    THttpDataEvent OnDocData;
    THttpDataPushEvent OnDataPush;
    THttpNotifyEvent OnDataPush2;
    THttpNotifyEvent OnLocationChange;
    THttpLocationChangeExceeded OnLocationChangeExceeded;
    THttpBeforeAuthEvent OnBeforeAuth;
    THttpRequestDone OnRequestDone;
    THttpNotifyEvent OnSocketError;

    // ---- Requests ---------------------------------------------------------
    void Get();
    void Head();
    void Post();
    void Put();
    void Del();
    void Close();
    void GetASync();
    void HeadASync();
    void PostASync();
    void PutASync();
    void DelASync();
    void CloseAsync();
    void Abort();

    // Pipelining of HEAD requests. While a HEAD runs on a kept-open
    // HTTP/1.1 connection, HeadAhead sends a HEAD for Url (the same server,
    // no credentials, no proxy) at once, ahead of its turn; true when it
    // went. Its answer follows the running one's on the connection, and is
    // read when HeadASync is called for it: the requests that went ahead
    // run by HeadASync, one after another, in the order they went, without
    // the header events (OnRequestHeaderBegin to OnRequestHeaderEnd, which
    // had nobody to fire for when the header went). Anything else on the
    // connection (another request, a relocation, another attempt with
    // credentials, a close, an abort, stray bytes) drops what went ahead;
    // its HeadASync then sends it as any other request.
    bool HeadAhead(const std::string& Url);
    std::size_t HeadsAhead() const { return FSentAhead.size(); }

    void ThreadAttach() override;
    void ThreadDetach() override;

protected:
    // TRuvWndControl
    void SetMultiThreaded(bool Value) override;
    void SetTerminated(bool Value) override;
    void SetOnMessagePump(TNotifyEvent Value) override;
    void SetOnBgException(TRuvBgExceptionEvent Value) override;
    void HandleWindowMessage(TMessage& MsgRec) override;
    int MessageIdCount() override;
    void ClaimMessageIds() override;
    void ReleaseMessageIds() override;
    void AbortOnBgException() override;

    virtual void ScheduleReady();
    virtual void LogLine(TLogOption Option, const std::string& Line);
    virtual bool LogEnabled(TLogOption Option);
    virtual void PrepareSocket();
    virtual void SendRequestHeader(const std::string& Method, const std::string& Version);
    virtual void ProcessHeaderLine();
    virtual void ProcessBodyData();
    virtual void SendHeaderLine(const std::string& Line);
    virtual void StartConnection();
    virtual void CloseConnection();
    virtual void ResetRequestState();
    virtual void FollowLocation();
    // Authentication (the work is done by the two THttpAuthSession): prime
    // the states at the start of a request, supply the authorization lines,
    // and review a 401/407 answer when the request ends (true: another
    // attempt has been started).
    virtual void PrimeAuthentication();
    virtual std::string ServerAuthorizationLine();
    virtual std::string ProxyAuthorizationLine();
    virtual bool ReviewAuthentication();
    virtual bool NtlmFirstMessagePending();
    virtual void HandleDnsLookupDone(std::uint16_t ErrCode);
    virtual void HandleSessionClosed(std::uint16_t ErrCode);
    virtual void HandleSessionConnected(std::uint16_t ErrCode);
    virtual void HandleDataSent(std::uint16_t ErrCode);
    virtual void HandleDataAvailable(std::uint16_t ErrCode);
    virtual void HandleRelocationClosed(std::uint16_t ErrCode);
    virtual void StartRequest(THttpRequest Rq);
    virtual void RunRequest(THttpRequest Rq);
    virtual void ChangeState(THttpState NewState);
    virtual void FireStateChange();
    virtual void FireDocBegin();
    virtual void FireDocEnd();
    virtual void FireHeaderBegin();
    virtual void FireHeaderEnd();
    virtual void PostRequestDone();
    virtual void PostSetReady();
    virtual void DeriveDocName();

private:
    enum class NextStep { None, HeaderLine, BodyData };

    void Fire(const THttpNotifyEvent& event) {
        if (event)
            event(this);
    }
    void RouteSessionClosed(bool ToRelocation);
    // Whether the request may go out on the open connection.
    bool ConnectionReusable();
    bool RetryOnNewConnection();
    // Whether the peer's and the target's ports are ports; Invalid receives
    // the first that is not.
    bool ValidPorts(std::string* Invalid = nullptr) const;
    // A target host with blanks or control bytes would break the Host line
    // and a proxy's request (a lone CR starts a line for some): never sent.
    bool ValidHost() const;
    void DiscardStrayBytes(std::uint16_t ErrCode);
    bool AwaitingResponse() const;
    // protocol "://" host, with ":" port unless it is the default one.
    static std::string Origin(const std::string& Protocol, const std::string& Host, const std::string& Port);
    void CheckHeaderProperties();
    void EndDocument();
    void AfterDocument();
    void EndOfHeader();
    void ProcessHeaderField(const std::string& Line, std::size_t Colon);
    void ProcessStatusLine(const std::string& Line);
    void ProcessChunkedData(const std::uint8_t* Data, std::int64_t Len);
    // False when the body cannot be decoded (the request has failed).
    bool DeliverBody(const std::uint8_t* Data, std::int64_t Len);
    void FailRequest(std::uint16_t Code, const std::string& Reason);
    void AbortRunning(const std::string& Reason, std::uint16_t Code);
    void ReceiveAndDispatch(std::uint16_t ErrCode);
    void DispatchReceived(std::uint16_t ErrCode);
    void HandleReceived(std::uint16_t ErrCode);
    void KeepOrDiscard(std::uint16_t ErrCode);
    std::vector<std::string> RequestLines(const std::string& Method, const std::string& Version);
    void TakeAnswerAhead(THttpRequest Rq);
    void ForgetAhead();
    void DropAhead();
    void ConsumeReceived(std::size_t Count);
    void ClearReceived() { FReceiveLen = 0; }
    void RewindStreams();
    void ResolveLocation(std::string Value);
    bool SameOrigin() const;
    std::string RequestTarget() const;
    void ResetResponseFields();
    THttpCredentials ServerCredentials() const { return {FCurrUsername, FCurrPassword}; }
    THttpCredentials ProxyCredentials() const { return {ProxyUsername, ProxyPassword}; }
    // Requests go to an HTTP proxy in absolute form (not through a tunnel or SOCKS).
    bool AbsoluteFormProxy() const { return !Proxy.empty() && !ProxyTunnel && SocksServer.empty(); }
    bool NameResolvedByProxy() const;
    void ProxyEndpoint(std::string& Host, std::string& Port) const;
    void PrepareProxies();
    // The values of the answer's header lines of that (lower-case) name, as received.
    std::vector<std::string> ChallengeLines(const std::string& Name) const;
    void KeepAliveForNtlm();

    std::unique_ptr<TWSocket> FCtrlSocket;
    THttpContCodHandler FContentCodingHnd;
    std::string FRequestVer = "1.0";
    THttpCliOptions FOptions;

    THttpState FState = httpReady;
    THttpRequest FRequestType = httpABORT;
    int FRequestDoneError = 0;
    std::string FTargetHost, FTargetPort, FHostName, FPort, FProtocol, FPath, FDocName;
    std::string FCurrentHost, FCurrentPort, FCurrentProtocol;
    std::string FCurrUsername, FCurrPassword, FCurrConnection, FCurrProxyConnection;
    // Where the request's URL pointed: credentials and cookies go nowhere else.
    std::string FOriginHost, FOriginPort, FOriginProtocol;
    bool FCloseReq = false;
    bool FLocationFlag = false;
    bool FWMLoginQueued = false;
    NextStep FNext = NextStep::None;
    bool FHeaderEndFlag = false;
    int FBodyLineCount = 0;
    int FHeaderLineCount = 0;
    std::size_t FHeaderBytes = 0;
    bool FAllowedToSend = false;
    bool FDelaySetReady = false;
    int FLocationChangeCurCount = 0;
    bool FResponseComplete = false;   // the final answer to the request has been read whole
    bool FReusedConnection = false;   // the request went out on a connection kept open
    bool FConnectionSpoiled = false;  // stray bytes came: the connection is out of step
    bool FRetried = false;            // sent once more already
    bool FContentLengthSeen = false;

    std::string FLastResponse;
    std::int64_t FContentLength = -1;
    std::string FContentType, FTransferEncoding, FContentEncoding, FAcceptRanges, FResponseVer;
    std::int64_t FRcvdCount = 0;
    std::int64_t FSentCount = 0;
    int FStatusCode = 0;
    std::string FReasonPhrase;
    std::string FDnsResult;
    std::vector<std::string> FAuthorizationRequest;
    THttpAuthSession FServerAuth{false};
    THttpAuthSession FProxyAuth{true};
    int FAuthRounds = 0;  // further attempts made for authentication in this request
    std::vector<std::string> FRcvdHeader;

    std::vector<std::uint8_t> FReceiveBuffer;
    std::size_t FReceiveLen = 0;
    std::vector<std::uint8_t> FSendBuffer;
    std::string FRequestHeader;  // the request header while it is built
    THttpChunkState FChunkState = httpChunkGetSize;
    std::uint64_t FChunkLength = 0;
    std::uint64_t FChunkRcvd = 0;
    std::string FChunkLine;      // a size or trailer line being read
    bool FChunkTrailer = false;  // reading the trailer lines after the last chunk
    bool FChunkCr = false;       // the carriage return after a chunk's data was seen
    std::int64_t FRcvdStreamStartSize = 0;

    std::uint32_t FMsgRequestDone = 0;
    std::uint32_t FMsgSetReady = 0;
    std::uint32_t FMsgLogin = 0;
    std::uint32_t FMsgAhead = 0;
    // The URLs of the HEAD requests that went ahead on this connection, in
    // order; and whether the running request is one of them.
    std::deque<std::string> FSentAhead;
    bool FAnswerAhead = false;
    bool FRequestSent = false;  // the running request's header is on the connection
    bool FDestroying = false;
};
