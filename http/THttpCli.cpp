#include "http/THttpCli.h"

#include <algorithm>
#include <cstring>

#include "http/SplitUrl.h"
#include "platform/SocketErrors.h"
#include "platform/StringList.h"
#include "platform/TickCount.h"
#include "platform/Utf8.h"
#include "sockets/SocketErrorTexts.h"
#include "sockets/WSocketResolve.h"
#include "sockets/SslErrors.h"

namespace {

constexpr std::size_t kHeaderBlock = 8192;
// One read takes all the body bytes the socket has queued (about 128 KiB on
// a fast connection): half the reads, and half the writes to the receiving
// stream, of 64 KiB blocks; about 10% more throughput on loopback.
constexpr std::size_t kBodyBlock = 256 * 1024;
constexpr std::size_t kMaxHeaderLine = 64 * 1024;
constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;
constexpr std::size_t kMaxChunkDigits = 15;

// Each received byte becomes the character with the same code.
std::string Latin1ToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80)
            text += static_cast<char>(c);
        else
            platform::AppendUtf8(text, c);
    }
    return text;
}

std::string Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return "";
    const auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && platform::SameText(text.substr(0, prefix.size()), prefix);
}

// The last comma-separated token names the coding applied last.
bool IsChunked(const std::string& transferEncoding) {
    const auto comma = transferEncoding.rfind(',');
    const std::string last = Trim(comma == std::string::npos ? transferEncoding : transferEncoding.substr(comma + 1));
    return last == "chunked";
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The size on a chunk's size line: hexadecimal digits, then nothing but
// blanks before the extensions. Empty when the line is good, else why not.
std::string ParseChunkSize(const std::string& line, std::uint64_t& size) {
    std::size_t digits = 0;
    size = 0;
    for (; digits < line.size() && HexValue(line[digits]) >= 0; ++digits) {
        if (digits == kMaxChunkDigits)
            return "HTTP chunk size too large";
        size = size * 16 + static_cast<std::uint64_t>(HexValue(line[digits]));
    }
    if (digits == 0)
        return "HTTP chunked body without chunk size";
    const auto rest = line.find_first_not_of(" \t", digits);
    if (rest != std::string::npos && line[rest] != ';')
        return "HTTP chunk size is not a hexadecimal number";
    return "";
}

// A Content-Length value. A list of equal numbers counts as one number.
enum class LengthValue { Number, NotANumber, Bad };

LengthValue ParseContentLength(const std::string& value, std::int64_t& length) {
    length = -1;
    std::size_t start = 0;
    for (;;) {
        const auto comma = value.find(',', start);
        const std::string item = Trim(std::string_view(value).substr(start, comma - start));
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos)
            return LengthValue::NotANumber;
        std::int64_t n = 0;
        for (char c : item) {
            if (n > (INT64_MAX - (c - '0')) / 10)
                return LengthValue::Bad;  // more than any body can have
            n = n * 10 + (c - '0');
        }
        if (length >= 0 && n != length)
            return LengthValue::Bad;
        length = n;
        if (comma == std::string::npos)
            return LengthValue::Number;
        start = comma + 1;
    }
}

// "HTTP/1.0" or "HTTP/1.1", then (after blanks) a code of exactly three
// digits, then a blank or the end; Reason starts one character after it.
bool ParseStatusLine(const std::string& line, int& code, std::size_t& reason) {
    if (!StartsWith(line, "HTTP/1.0") && !StartsWith(line, "HTTP/1.1"))
        return false;
    // The code: the first digit from position 10 on and the two after it.
    std::size_t p = 9;
    while (p < line.size() && !(line[p] >= '0' && line[p] <= '9'))
        ++p;
    if (p + 3 > line.size() || (p + 3 < line.size() && line[p + 3] != ' '))
        return false;
    code = 0;
    for (std::size_t i = p; i < p + 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
        code = code * 10 + (line[i] - '0');
    }
    reason = p + 4;
    return true;
}

std::string DefaultPort(const std::string& protocol) {
    return protocol == "https" ? "443" : "80";
}

// A port to connect to: a number from 1 to 65535.
bool IsPortNumber(const std::string& port) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int n = std::stoi(port);
    return n >= 1 && n <= 65535;
}

// Blanks, control bytes and DEL as "%XX": what a request line, or a
// message, may carry of any text.
std::string EscapeBlanks(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

// The directory part of a path: up to and including the last "/" or ":"
// before the query.
std::string DirectoryPart(const std::string& path) {
    const std::string beforeQuery = path.substr(0, path.find('?'));
    const auto slash = beforeQuery.find_last_of("/:");
    return slash == std::string::npos ? std::string() : beforeQuery.substr(0, slash + 1);
}

std::string StateName(THttpState s) {
    static const char* names[] = {"httpReady",         "httpNotConnected",  "httpConnected",
                                  "httpDnsLookup",     "httpDnsLookupDone", "httpWaitingHeader",
                                  "httpWaitingBody",   "httpBodyReceived",  "httpWaitingProxyConnect",
                                  "httpClosing",       "httpAborting"};
    return s >= httpReady && s <= httpAborting ? names[s] : "INVALID STATE";
}

std::string RfcDate(std::time_t t) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %2.2d %s %4.4d %2.2d:%2.2d:%2.2d", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

const char* MethodName(THttpRequest request) {
    static const char* methods[] = {"", "GET", "POST", "PUT", "HEAD", "DELETE", ""};
    return methods[request];
}

// The trace of a request header shows that credentials went, not which.
std::string MaskCredentials(const std::string& line) {
    for (const char* name : {"Authorization: ", "Proxy-Authorization: "}) {
        if (StartsWith(line, name)) {
            const auto scheme = line.find(' ', std::strlen(name));
            return line.substr(0, scheme) + " ...";
        }
    }
    return line;
}

// Header text back to the bytes received (each character below U+0100 was one byte).
std::string WireBytes(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        const platform::Utf8Char c = platform::DecodeUtf8Char(text, i);
        bytes += c.code < 0x100 ? static_cast<char>(c.code) : '?';
        i += c.length;
    }
    return bytes;
}

bool HasLineBreakOrNul(const std::string& s) {
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

// ---- Construction -----------------------------------------------------------

THttpCli::THttpCli()
    : FCtrlSocket(std::make_unique<TWSocket>()),
      FContentCodingHnd(&RcvdStream, [this](const void* Buffer, int Count) {
          if (OnDocData)
              OnDocData(this, Buffer, Count);
      }) {
    Handle();
    TWSocket& s = *FCtrlSocket;
    s.OnSessionConnected = [this](void*, std::uint16_t e) {
        FReusedConnection = false;  // a new connection
        FConnectionSpoiled = false;
        HandleSessionConnected(e);
    };
    s.OnDataAvailable = [this](void*, std::uint16_t e) { HandleDataAvailable(e); };
    s.OnDataSent = [this](void*, std::uint16_t e) { HandleDataSent(e); };
    s.OnDnsLookupDone = [this](void*, std::uint16_t e) { HandleDnsLookupDone(e); };
    s.OnError = [this](void*) { Fire(OnSocketError); };
    s.SetSslAlpnProtocols({"http/1.1"});
    s.ExceptAbortProc = [this] { AbortOnBgException(); };
    RouteSessionClosed(false);
    for (bool proxy : {false, true}) {
        (proxy ? FProxyAuth : FServerAuth).OnBeforeAuth = [this, proxy](THttpAuthType Scheme, const std::string& Line) {
            bool allow = true;
            if (OnBeforeAuth)
                OnBeforeAuth(this, Scheme, proxy, Line, allow);
            return allow;
        };
    }
}

THttpCli::~THttpCli() {
    FDestroying = true;
    // The socket goes first: none of its events may reach a half-destroyed client.
    TWSocket& s = *FCtrlSocket;
    s.OnSessionConnected = s.OnDataAvailable = s.OnDataSent = s.OnDnsLookupDone = s.OnSessionClosed = nullptr;
    s.OnError = nullptr;
    s.ExceptAbortProc = nullptr;
    FCtrlSocket.reset();
    DisposeWindow();
}

void THttpCli::RouteSessionClosed(bool ToRelocation) {
    if (ToRelocation)
        FCtrlSocket->OnSessionClosed = [this](void*, std::uint16_t e) { HandleRelocationClosed(e); };
    else
        FCtrlSocket->OnSessionClosed = [this](void*, std::uint16_t e) { HandleSessionClosed(e); };
}

int THttpCli::MessageIdCount() {
    return TRuvWndControl::MessageIdCount() + 4;
}

void THttpCli::ClaimMessageIds() {
    TRuvWndControl::ClaimMessageIds();
    FMsgRequestDone = FWndHandler->AllocateMsgHandler(this);
    FMsgSetReady = FWndHandler->AllocateMsgHandler(this);
    FMsgLogin = FWndHandler->AllocateMsgHandler(this);
    FMsgAhead = FWndHandler->AllocateMsgHandler(this);
}

void THttpCli::ReleaseMessageIds() {
    if (FWndHandler) {
        FWndHandler->UnregisterMessage(FMsgRequestDone);
        FWndHandler->UnregisterMessage(FMsgSetReady);
        FWndHandler->UnregisterMessage(FMsgLogin);
        FWndHandler->UnregisterMessage(FMsgAhead);
    }
    TRuvWndControl::ReleaseMessageIds();
}

void THttpCli::HandleWindowMessage(TMessage& MsgRec) {
    if (MsgRec.Msg == FMsgRequestDone) {
        if (OnRequestDone)
            OnRequestDone(this, FRequestType, static_cast<std::uint16_t>(FRequestDoneError & 0xFFFF));
    } else if (MsgRec.Msg == FMsgSetReady) {
        ChangeState(httpReady);
    } else if (MsgRec.Msg == FMsgLogin) {
        if (FWMLoginQueued)  // not when the request was aborted meanwhile
            StartConnection();
    } else if (MsgRec.Msg == FMsgAhead) {
        // The answer of a request that went ahead, read already.
        if (AwaitingResponse() && FReceiveLen > 0)
            HandleReceived(0);
    } else {
        TRuvWndControl::HandleWindowMessage(MsgRec);
    }
}

void THttpCli::AbortOnBgException() {
    try {
        Abort();
    } catch (...) {
        // Already handling a background exception; a second one would hide it.
    }
    TRuvWndControl::AbortOnBgException();
}

void THttpCli::SetMultiThreaded(bool Value) {
    TRuvWndControl::SetMultiThreaded(Value);
    FCtrlSocket->SetMultiThreadedProperty(Value);
}

void THttpCli::SetTerminated(bool Value) {
    TRuvWndControl::SetTerminated(Value);
    FCtrlSocket->SetTerminatedProperty(Value);
}

void THttpCli::SetOnMessagePump(TNotifyEvent Value) {
    TRuvWndControl::SetOnMessagePump(Value);
    FCtrlSocket->SetOnMessagePumpProperty(std::move(Value));
}

void THttpCli::SetOnBgException(TRuvBgExceptionEvent Value) {
    TRuvWndControl::SetOnBgException(Value);
    FCtrlSocket->SetOnBgExceptionProperty(std::move(Value));
}

void THttpCli::ThreadAttach() {
    TRuvWndControl::ThreadAttach();
    FCtrlSocket->ThreadAttach();
}

void THttpCli::ThreadDetach() {
    TRuvWndControl::ThreadDetach();
    FCtrlSocket->ThreadDetach();
}

// ---- Settings ---------------------------------------------------------------

void THttpCli::SetRequestVer(const std::string& Value) {
    if (Value == FRequestVer)
        return;
    if (Value != "1.0" && Value != "1.1")
        throw EHttpException("Insupported HTTP version", httperror::UnsupportedVersion);
    FRequestVer = Value;
}

THttpCliOptions THttpCli::Options() const {
    THttpCliOptions options = FOptions;
    options.Exclude(httpoEnableContentCoding).Exclude(httpoUseQuality);
    if (FContentCodingHnd.Enabled())
        options.Include(httpoEnableContentCoding);
    if (FContentCodingHnd.UseQuality())
        options.Include(httpoUseQuality);
    return options;
}

void THttpCli::SetOptions(THttpCliOptions Value) {
    FOptions = Value;
    FContentCodingHnd.SetEnabled(Value.Contains(httpoEnableContentCoding));
    FContentCodingHnd.SetUseQuality(Value.Contains(httpoUseQuality));
}

// ---- Logging ----------------------------------------------------------------

bool THttpCli::LogEnabled(TLogOption Option) {
    TRuvLogger* logger = FCtrlSocket->RuvLogger();
    return logger && logger->LogOptions().Contains(Option);
}

void THttpCli::LogLine(TLogOption Option, const std::string& Line) {
    if (LogEnabled(Option))
        FCtrlSocket->RuvLogger()->DoDebugLog(this, Option, Line);
}

// ---- Public requests --------------------------------------------------------

void THttpCli::Get() { FLocationChangeCurCount = 0; RunRequest(httpGET); }
void THttpCli::Head() { FLocationChangeCurCount = 0; RunRequest(httpHEAD); }
void THttpCli::Post() { FLocationChangeCurCount = 0; RunRequest(httpPOST); }
void THttpCli::Put() { FLocationChangeCurCount = 0; RunRequest(httpPUT); }
void THttpCli::Del() { FLocationChangeCurCount = 0; RunRequest(httpDELETE); }
void THttpCli::Close() { RunRequest(httpCLOSE); }
void THttpCli::GetASync() { FLocationChangeCurCount = 0; StartRequest(httpGET); }
void THttpCli::HeadASync() { FLocationChangeCurCount = 0; StartRequest(httpHEAD); }
void THttpCli::PostASync() { FLocationChangeCurCount = 0; StartRequest(httpPOST); }
void THttpCli::PutASync() { FLocationChangeCurCount = 0; StartRequest(httpPUT); }
void THttpCli::DelASync() { FLocationChangeCurCount = 0; StartRequest(httpDELETE); }
void THttpCli::CloseAsync() { StartRequest(httpCLOSE); }

// Header lines are built from these texts: a line break in any of them
// would let a caller's data inject header lines.
void THttpCli::CheckHeaderProperties() {
    for (const std::string* value :
         {&URL, &Proxy, &Sender, &Agent, &Accept, &AcceptLanguage, &Reference, &Connection, &ProxyConnection,
          &Cookie, &ContentTypePost, &ContentRangeBegin, &ContentRangeEnd, &Username, &Password, &ProxyUsername,
          &ProxyPassword}) {
        if (HasLineBreakOrNul(*value))
            throw EHttpException("HTTP header property contains a line break or NUL", httperror::BadHeaderValue);
    }
}

void THttpCli::StartRequest(THttpRequest Rq) {
    if (Rq != httpCLOSE && FState != httpReady)
        throw EHttpException("HTTP component " + Name + " is busy", httperror::Busy);
    if ((Rq == httpPOST || Rq == httpPUT) && !SendStream)
        throw EHttpException("HTTP component has nothing to post or put", httperror::NothingToSend);
    if (Rq == httpCLOSE) {
        FStatusCode = 200;
        FReasonPhrase = "OK";
        ChangeState(httpClosing);
        if (FCtrlSocket->State() == wsClosed) {
            FLocationFlag = false;
            FRequestType = httpCLOSE;
            ResetRequestState();
            PostSetReady();
        } else {
            FCtrlSocket->CloseDelayed();
        }
        return;
    }
    CheckHeaderProperties();
    TakeAnswerAhead(Rq);
    FRequestType = Rq;
    // The answer of a request that went ahead may be read already.
    const std::size_t held = FAnswerAhead ? FReceiveLen : 0;
    ResetRequestState();
    FReceiveLen = held;
    FCurrUsername = Username;
    FCurrPassword = Password;
    FCurrConnection = Connection;
    FCurrProxyConnection = ProxyConnection;

    std::string protocol, user, password, host, port, path;
    if (!AbsoluteFormProxy()) {
        SplitUrl(URL, FPath, protocol, user, password, host, port);
        FTargetHost = host;
        FDocName = FPath;
        FProtocol = protocol;
        if (!user.empty())
            FCurrUsername = user;
        if (!password.empty())
            FCurrPassword = password;
        FTargetPort = port.empty() ? DefaultPort(protocol) : port;
        FHostName = FTargetHost;
        FPort = FTargetPort;
    } else {
        SplitUrl(URL, path, protocol, user, password, host, port);
        FTargetHost = host;
        FTargetPort = port.empty() ? DefaultPort(protocol) : port;
        FDocName = path;
        if (!user.empty())
            FCurrUsername = user;
        if (!password.empty())
            FCurrPassword = password;
        FPath = (protocol.empty() ? "http" : protocol) + "://" + host + (port.empty() ? "" : ":" + port) + path;
        FProtocol = protocol;
        ProxyEndpoint(FHostName, FPort);
    }
    if (FProtocol.empty())
        FProtocol = "http";
    if (FPath.empty())
        FPath = "/";
    DeriveDocName();
    FOriginHost = FTargetHost;
    FOriginPort = FTargetPort;
    FOriginProtocol = FProtocol;
    FRcvdStreamStartSize = RcvdStream ? RcvdStream->Size() : 0;

    PrimeAuthentication();

    if (FCtrlSocket->State() == wsConnected) {
        if (FAnswerAhead || (FHostName == FCurrentHost && FPort == FCurrentPort && FProtocol == FCurrentProtocol &&
                             ValidPorts() && ValidHost() && ConnectionReusable())) {
            FReusedConnection = true;
            HandleSessionConnected(0);
            return;
        }
        FCtrlSocket->Abort();
    }
    ChangeState(httpNotConnected);
    StartConnection();
}

// Not after stray bytes, nor with bytes waiting that no request asked for.
bool THttpCli::ConnectionReusable() {
    return !FConnectionSpoiled && FCtrlSocket->RcvdCount() == 0;
}

bool THttpCli::ValidHost() const {
    return EscapeBlanks(FTargetHost) == FTargetHost;
}

bool THttpCli::ValidPorts(std::string* Invalid) const {
    for (const std::string* port : {&FPort, &FTargetPort}) {
        if (!IsPortNumber(*port)) {
            if (Invalid)
                *Invalid = *port;
            return false;
        }
    }
    return true;
}

std::string THttpCli::Origin(const std::string& Protocol, const std::string& Host, const std::string& Port) {
    return Protocol + "://" + Host + (Port.empty() || Port == DefaultPort(Protocol) ? "" : ":" + Port);
}

// A kept-open connection that the server closed, or that brought bytes that
// are no answer, before any answer to the request came: an idempotent
// request goes out once more, on a new connection.
bool THttpCli::RetryOnNewConnection() {
    const bool idempotent = FRequestType == httpGET || FRequestType == httpHEAD || FRequestType == httpPUT ||
                            FRequestType == httpDELETE;
    if (!FReusedConnection || FRetried || !idempotent || FState != httpWaitingHeader || FStatusCode != 0 ||
        !FRcvdHeader.empty())
        return false;
    LogLine(loProtSpecInfo, "Kept-open connection lost before the answer; sending again");
    FRetried = true;
    FReusedConnection = false;
    ClearReceived();
    ResetResponseFields();
    FNext = NextStep::None;
    FAllowedToSend = false;
    if (SendStream && FSentCount > 0)
        SendStream->Seek(-FSentCount, platform::TSeekOrigin::soCurrent);
    FSentCount = 0;
    ForgetAhead();
    if (FCtrlSocket->State() != wsClosed) {
        FCtrlSocket->OnSessionClosed = nullptr;  // the end of this connection is no news
        FCtrlSocket->Abort();
    }
    if (!FWMLoginQueued)
        FWMLoginQueued = PostToSelf(FMsgLogin);
    return true;
}

void THttpCli::RunRequest(THttpRequest Rq) {
    StartRequest(Rq);
    if (!FCtrlSocket->Counter())
        FCtrlSocket->CreateCounter();
    FCtrlSocket->Counter()->SetLastSendTick(platform::GetTickCount());
    const std::uint32_t limit = Timeout * 1000;
    while (FState != httpReady) {
        // Wakes as soon as anything arrives, the socket's data included.
        const std::uint32_t idle = platform::GetTickCount() - FCtrlSocket->Counter()->LastAliveTick();
        const std::uint32_t left = idle < limit ? limit - idle : 0;
        WaitForMessage(static_cast<int>(std::min<std::uint32_t>(1000, left + 1)));
        MessagePump();
        if (FState == httpReady)
            break;
        const std::uint32_t elapsed = platform::GetTickCount() - FCtrlSocket->Counter()->LastAliveTick();
        const bool terminated = Terminated();
        if (!terminated && elapsed < limit)
            continue;
        if (terminated)
            AbortRunning("Request aborted", httperror::Aborted);
        else
            AbortRunning("Request aborted on timeout", httperror::Timeout);
    }
    if (FRequestDoneError != 0)
        throw EHttpException(FReasonPhrase, static_cast<std::uint16_t>(FRequestDoneError & 0xFFFF));
    if (FStatusCode >= 400 && FStatusCode != 401 && FStatusCode != 407)
        throw EHttpException(FReasonPhrase, static_cast<std::uint16_t>(FStatusCode));
}

void THttpCli::Abort() {
    ForgetAhead();
    FLocationFlag = false;
    FRcvdCount = 0;
    ClearReceived();
    if (FState == httpReady) {
        FState = httpAborting;
        if (FCtrlSocket->State() != wsClosed)
            FCtrlSocket->Abort();
        FStatusCode = 200;
        FReasonPhrase = "OK";
        FRequestDoneError = 0;
        FState = httpReady;
        FireStateChange();
        if (OnRequestDone)
            OnRequestDone(this, FRequestType, 0);
        return;
    }
    AbortRunning("Connection aborted on request", httperror::Aborted);
}

// Tears the running request down with status 404, Reason and Code.
void THttpCli::AbortRunning(const std::string& Reason, std::uint16_t Code) {
    const bool wasLookup = FState == httpDnsLookup;
    // No next hop starts: neither one that is queued nor one that the close
    // below would start.
    FWMLoginQueued = false;
    FLocationFlag = false;
    ChangeState(httpAborting);
    if (wasLookup) {
        try {
            FCtrlSocket->CancelDnsLookup();
        } catch (...) {
            // The request ends here whatever the lookup says.
        }
    }
    FStatusCode = 404;
    FReasonPhrase = Reason;
    FRequestDoneError = Code;
    if (wasLookup)
        HandleSessionClosed(0);
    else
        CloseConnection();
    ChangeState(httpReady);
}

void THttpCli::CloseConnection() {
    FCtrlSocket->Close();
}

void THttpCli::ResetRequestState() {
    FRequestSent = false;
    FRcvdHeader.clear();
    FAuthorizationRequest.clear();
    FRequestDoneError = 0;
    FDocName.clear();
    FStatusCode = 0;
    FRcvdCount = 0;
    FSentCount = 0;
    ClearReceived();
    FHeaderLineCount = 0;
    FHeaderBytes = 0;
    FBodyLineCount = 0;
    FHeaderEndFlag = false;
    FContentLength = -1;
    FContentType.clear();
    FTransferEncoding.clear();
    FContentEncoding.clear();
    FAllowedToSend = false;
    FDelaySetReady = false;
    FResponseComplete = false;
    FRetried = false;
    FContentLengthSeen = false;
    Location = URL;
    FCloseReq = FRequestVer == "1.0";
}

// ---- States and completion ----------------------------------------------------

void THttpCli::ChangeState(THttpState NewState) {
    if (NewState == FState)
        return;
    // Another attempt of the same request (with credentials): the request
    // is not over, so it never passes the ready state.
    if (NewState == httpReady && ReviewAuthentication())
        return;
    FState = NewState;
    FireStateChange();
    if (NewState == httpReady && FState == httpReady)
        PostRequestDone();
}

void THttpCli::FireStateChange() {
    LogLine(loProtSpecInfo, "State = " + StateName(FState));
    Fire(OnStateChange);
}

void THttpCli::PostRequestDone() {
    PostToSelf(FMsgRequestDone);
}

void THttpCli::PostSetReady() {
    PostToSelf(FMsgSetReady);
}

void THttpCli::ScheduleReady() {
    if (FAllowedToSend && (FStatusCode == 401 || FStatusCode == 407))
        FDelaySetReady = true;
    else
        PostSetReady();
}

// ---- Connection ---------------------------------------------------------------

void THttpCli::StartConnection() {
    FWMLoginQueued = false;
    FStatusCode = 0;
    FLocationFlag = false;
    RouteSessionClosed(false);
    std::string port;
    if (const bool validPorts = ValidPorts(&port); !validPorts || !ValidHost()) {
        FRequestDoneError = validPorts ? httperror::InvalidHost : httperror::InvalidPort;
        FStatusCode = 404;
        FReasonPhrase = validPorts ? "Invalid host name \"" + EscapeBlanks(FTargetHost) + "\""
                                   : "Invalid port \"" + port + "\"";
        FReusedConnection = false;  // nothing to send again
        HandleSessionClosed(0);
        return;
    }
    if (FCtrlSocket->State() == wsConnected) {
        if (ConnectionReusable()) {
            FReusedConnection = true;
            HandleSessionConnected(0);
            return;
        }
        FCtrlSocket->OnSessionClosed = nullptr;  // dropped for a new one: no news
        FCtrlSocket->Abort();
        ForgetAhead();
        RouteSessionClosed(false);
    }
    FDnsResult.clear();
    ChangeState(httpDnsLookup);
    FCtrlSocket->SetLocalAddr(LocalAddr);
    if (NameResolvedByProxy())
        return HandleDnsLookupDone(0);
    try {
        FCtrlSocket->DnsLookup(FHostName);
    } catch (const std::exception& e) {
        FStatusCode = 404;
        FReasonPhrase = e.what();
        ChangeState(httpReady);
    }
}

void THttpCli::HandleDnsLookupDone(std::uint16_t ErrCode) {
    if (ErrCode != 0) {
        if (FState != httpAborting) {
            FRequestDoneError = ErrCode;
            FStatusCode = 404;
            FReasonPhrase = "can't resolve hostname to IP address";
            HandleSessionClosed(ErrCode);
        }
        return;
    }
    FDnsResult = NameResolvedByProxy() ? FHostName : FCtrlSocket->DnsResult();
    ChangeState(httpDnsLookupDone);
    PrepareSocket();
    FCurrentHost = FHostName;
    FCurrentPort = FPort;
    FCurrentProtocol = FProtocol;
    // https through an HTTP proxy goes through the tunnel only: a request
    // in the clear to the proxy would give TLS away.
    if (FProtocol != "http" && !(FProtocol == "https" && !AbsoluteFormProxy())) {
        const int error = FCtrlSocket->LastError();
        FRequestDoneError = error;
        FStatusCode = 501;
        FReasonPhrase = FProtocol == "https" ? "Protocol \"https\" through an HTTP proxy needs ProxyTunnel"
                                             : "Protocol \"" + FProtocol + "\" not implemented";
        FCtrlSocket->Close();
        HandleSessionClosed(static_cast<std::uint16_t>(error));
        return;
    }
    // A failure inside Connect raises, or (with the socket's OnError
    // assigned) only leaves the socket without a connection under way.
    bool started = false;
    try {
        FCtrlSocket->Connect();
        started = FCtrlSocket->State() == wsConnecting || FCtrlSocket->State() == wsConnected;
    } catch (const std::exception&) {
    }
    if (started)
        return;
    const int n = FCtrlSocket->LastError() != 0 ? FCtrlSocket->LastError() : platform::WSAEINVAL;
    FRequestDoneError = n;
    FStatusCode = 404;
    FReasonPhrase = "can't connect: " + SocketErrorDesc(n) + " (Error #" + std::to_string(n) + ")";
    const bool open = FCtrlSocket->State() != wsClosed;
    FCtrlSocket->Close();  // an open handle reports its close, which ends the request
    if (!open)
        HandleSessionClosed(static_cast<std::uint16_t>(n));
}

void THttpCli::PrepareSocket() {
    TWSocket& s = *FCtrlSocket;
    s.SetAddr(FDnsResult);
    s.SetLocalAddr(LocalAddr);
    s.SetPort(FPort);
    s.SetProto("tcp");
    PrepareProxies();
    // The limit takes effect when the connection is made; 0 is no limit.
    const bool limited = FOptions.Contains(httpoBandwidthControl) && BandwidthLimit > 0;
    if (limited)
        s.SetBandwidthSampling(BandwidthSampling);
    s.SetBandwidthLimit(limited ? BandwidthLimit : 0);
    s.SetSslEnable(FProtocol == "https");
    s.SetSslServerName(FHostName);
    s.SetSslCaFile(SslCaFile);
    s.SetSslVerifyPeer(SslVerifyPeer);
    s.SetSslSessionCache(SslSessionCache);
    ClearReceived();
}

// The proxy of Proxy: its host, and its port or ProxyPort.
void THttpCli::ProxyEndpoint(std::string& Host, std::string& Port) const {
    std::string path, protocol, user, password;
    SplitUrl(Proxy, path, protocol, user, password, Host, Port);
    if (Port.empty())
        Port = ProxyPort;
}

bool THttpCli::NameResolvedByProxy() const {
    if (!SocksServer.empty())
        return platform::SameText(SocksLevel, "4A") || (SocksLevel == "5" && SocksRemoteLookup);
    return !Proxy.empty() && ProxyTunnel;
}

// The socket's proxy settings for the next connection: a SOCKS server, a
// tunnel, or neither (they exclude each other, so both are cleared first).
void THttpCli::PrepareProxies() {
    TWSocket& s = *FCtrlSocket;
    s.SetHttpTunnelServer("");
    s.SetSocksServer("");
    if (!SocksServer.empty()) {
        s.SetSocksServer(SocksServer);
        s.SetSocksLevel(SocksLevel);
        s.SetSocksPort(SocksPort);
        s.SocksUsercode = SocksUsercode;
        s.SocksPassword = SocksPassword;
        s.SocksAuthentication = SocksAuthentication;
    } else if (!Proxy.empty() && ProxyTunnel) {
        std::string host, port;
        ProxyEndpoint(host, port);
        s.SetHttpTunnelServer(host);
        s.SetHttpTunnelPort(port);
        s.SetHttpTunnelUsercode(ProxyUsername);
        s.SetHttpTunnelPassword(ProxyPassword);
        // ProxyAuth's scheme alone (Basic at once), or whichever the proxy offers.
        static const THttpTunnelAuthType types[] = {htatDetect, htatBasic, htatNtlm, htatDigest};
        s.SetHttpTunnelAuthType(types[ProxyAuth]);
        s.SetHttpTunnelLmCompatLevel(LmCompatLevel);
    }
}

void THttpCli::HandleSessionConnected(std::uint16_t ErrCode) {
    if (ErrCode != 0) {
        FRequestDoneError = ErrCode;
        FStatusCode = 404;
        // A TLS failure says which certificate was refused and why.
        FReasonPhrase = IsSslError(ErrCode) && !FCtrlSocket->SslErrorText().empty()
                            ? FCtrlSocket->SslErrorText()
                            : AnyErrorDesc(ErrCode) + " (Error #" + std::to_string(ErrCode) + ")";
        Fire(OnSessionConnected);
        return;
    }
    FLocationFlag = false;
    ChangeState(httpConnected);
    Fire(OnSessionConnected);
    if (FState != httpConnected)
        return;  // a handler aborted the request
    FNext = NextStep::HeaderLine;
    ChangeState(httpWaitingHeader);
    try {
        if (!FReusedConnection) {
            FServerAuth.NewConnection();
            FProxyAuth.NewConnection();
        }
        if (FAnswerAhead) {
            // Sent already: what has come of its answer is read from the loop.
            FAnswerAhead = false;
            FRequestSent = true;
            if (FReceiveLen > 0)
                PostToSelf(FMsgAhead);
            return;
        }
        SendRequestHeader(MethodName(FRequestType), FRequestVer);
        if ((FRequestType == httpPOST || FRequestType == httpPUT) && !NtlmFirstMessagePending() &&
            FState == httpWaitingHeader) {
            Fire(OnSendBegin);
            FAllowedToSend = true;
            FDelaySetReady = false;
            HandleDataSent(0);
        }
    } catch (const std::exception&) {
        CloseConnection();
    }
}

void THttpCli::HandleSessionClosed(std::uint16_t ErrCode) {
    ForgetAhead();
    if (RetryOnNewConnection())
        return;
    ClearReceived();
    // A TLS connection closed without close_notify may have been cut by
    // somebody in between: a body that runs until the close is incomplete.
    const bool cut = ErrCode == sslerror::Truncated;
    // Once the answer is complete, how the connection ends changes nothing.
    if (ErrCode != 0 && !FResponseComplete && !cut)
        FRequestDoneError = ErrCode;
    if (FHeaderEndFlag) {
        FireHeaderEnd();
        if (FLocationFlag) {
            HandleRelocationClosed(ErrCode);
            return;
        }
        // A header cut off by the close can never complete: the request
        // ends as if no status line had come.
        if (FRequestDoneError == 0) {
            FRequestDoneError = httperror::NoStatus;
            FReasonPhrase = "HTTP no status code (connection closed prematurely)";
        }
    }
    const bool bodyExpected = FState == httpWaitingBody && FNext == NextStep::BodyData;
    const bool incomplete = bodyExpected && (IsChunked(FTransferEncoding) || cut ||
                                             (FContentLength >= 0 && FRcvdCount < FContentLength));
    if (FBodyLineCount > 0) {
        FBodyLineCount = 0;
        FireDocEnd();
    }
    FNext = NextStep::None;
    if (incomplete && FRequestDoneError == 0) {
        FRequestDoneError = httperror::BodyIncomplete;
        FReasonPhrase = cut ? "HTTP body incomplete (TLS connection closed without close_notify)"
                            : "HTTP body incomplete (connection closed before the end of the document)";
    }
    if (FLocationFlag && !incomplete) {
        HandleRelocationClosed(ErrCode);
        return;
    }
    FLocationFlag = false;
    Fire(OnSessionClosed);
    if (FState != httpReady) {
        if (FRequestDoneError == 0 && FStatusCode == 0) {
            FRequestDoneError = httperror::NoStatus;
            FReasonPhrase = "HTTP no status code (connection closed prematurely)";
        }
        PostSetReady();
    }
}

// ---- Pipelining ------------------------------------------------------------------

bool THttpCli::HeadAhead(const std::string& Url) {
    if (FRequestVer != "1.1" || FRequestType != httpHEAD || !FRequestSent || FCtrlSocket->State() != wsConnected ||
        (FState != httpWaitingHeader && FState != httpWaitingBody) || FCloseReq || FConnectionSpoiled ||
        FLocationFlag || !Proxy.empty() || !SocksServer.empty() || !Username.empty() || !Password.empty() ||
        ServerAuth != httpAuthNone || HasLineBreakOrNul(Url))
        return false;
    std::string path, protocol, user, password, host, port;
    SplitUrl(Url, path, protocol, user, password, host, port);
    if (protocol.empty())
        protocol = "http";
    if (port.empty())
        port = DefaultPort(protocol);
    if (!user.empty() || !password.empty() || host != FCurrentHost || port != FCurrentPort ||
        protocol != FCurrentProtocol || EscapeBlanks(host) != host)
        return false;
    // Composed as HeadASync would compose it, from the fields of its own target.
    struct Saved {
        std::string path, host, port, protocol, rangeBegin, rangeEnd;
    } saved{FPath, FTargetHost, FTargetPort, FProtocol, ContentRangeBegin, ContentRangeEnd};
    FPath = path.empty() ? "/" : path;
    FTargetHost = host;
    FTargetPort = port;
    FProtocol = protocol;
    ContentRangeBegin.clear();
    ContentRangeEnd.clear();
    std::string header;
    for (const std::string& line : RequestLines(MethodName(httpHEAD), FRequestVer))
        header += line + "\r\n";
    header += "\r\n";
    FPath = saved.path;
    FTargetHost = saved.host;
    FTargetPort = saved.port;
    FProtocol = saved.protocol;
    ContentRangeBegin = saved.rangeBegin;
    ContentRangeEnd = saved.rangeEnd;
    FCtrlSocket->PutDataInSendBuffer(header.data(), static_cast<int>(header.size()));
    FCtrlSocket->Send(nullptr, 0);
    FSentAhead.push_back(Url);
    LogLine(loProtSpecInfo, "HEAD " + Url + " sent ahead");
    return true;
}

// A request that is the next one that went ahead reads its answer; any
// other request makes the connection useless for what went ahead.
void THttpCli::TakeAnswerAhead(THttpRequest Rq) {
    FAnswerAhead = false;
    if (FSentAhead.empty())
        return;
    if (Rq == httpHEAD && URL == FSentAhead.front() && FCtrlSocket->State() == wsConnected) {
        FSentAhead.pop_front();
        FAnswerAhead = true;
        return;
    }
    DropAhead();
}

void THttpCli::ForgetAhead() {
    FSentAhead.clear();
    FAnswerAhead = false;
}

// Answers are owed on the connection that nobody will read: it can never
// carry another request in step.
void THttpCli::DropAhead() {
    if (FSentAhead.empty())
        return;
    ForgetAhead();
    FConnectionSpoiled = true;
}

// ---- Request composition -------------------------------------------------------

bool THttpCli::SameOrigin() const {
    return FTargetHost == FOriginHost && FTargetPort == FOriginPort && FProtocol == FOriginProtocol;
}

// The request target as sent: no fragment (it never leaves the client), a
// "/" before a bare query, and control bytes, blanks and DEL escaped so
// that the request line stays one line of three words.
std::string THttpCli::RequestTarget() const {
    std::string path = FPath.substr(0, FPath.find('#'));
    if (!path.empty() && path[0] == '?')
        path.insert(0, "/");
    return EscapeBlanks(path);
}

// The header lines of the request the fields describe, as they go out
// unless a handler changes them.
std::vector<std::string> THttpCli::RequestLines(const std::string& Method, const std::string& Version) {
    const bool postOrPut = FRequestType == httpPOST || FRequestType == httpPUT;
    const bool ntlmPending = NtlmFirstMessagePending();
    // Credentials and cookies belong to the origin of the URL only.
    const bool sameOrigin = SameOrigin();
    std::vector<std::string> lines;
    lines.push_back(Method + " " + RequestTarget() + " HTTP/" + Version);
    if (!Sender.empty())
        lines.push_back("From: " + Sender);
    if (!Accept.empty())
        lines.push_back("Accept: " + Accept);
    if (!Reference.empty())
        lines.push_back("Referer: " + Reference);
    if (!FCurrConnection.empty())
        lines.push_back("Connection: " + FCurrConnection);
    if (!AcceptLanguage.empty())
        lines.push_back("Accept-Language: " + AcceptLanguage);
    if (const std::string coding = FContentCodingHnd.HeaderText(); !coding.empty() && FRequestType != httpHEAD)
        lines.push_back("Accept-Encoding: " + coding);
    if (postOrPut && !ContentTypePost.empty())
        lines.push_back("Content-Type: " + ContentTypePost);
    if (!Agent.empty())
        lines.push_back("User-Agent: " + Agent);
    if (FTargetPort == DefaultPort(FProtocol) || FTargetPort.empty())
        lines.push_back("Host: " + FTargetHost);
    else
        lines.push_back("Host: " + FTargetHost + ":" + FTargetPort);
    if (NoCache)
        lines.push_back("Pragma: no-cache");
    if (!FCurrProxyConnection.empty())
        lines.push_back("Proxy-Connection: " + FCurrProxyConnection);
    if (postOrPut) {
        const std::int64_t length = ntlmPending ? 0 : SendStream->Size() - SendStream->Position();
        lines.push_back("Content-Length: " + std::to_string(length));
    }
    if (ModifiedSince != 0)
        lines.push_back("If-Modified-Since: " + RfcDate(ModifiedSince) + " GMT");
    if (sameOrigin)
        if (const std::string line = ServerAuthorizationLine(); !line.empty())
            lines.push_back(line);
    if (const std::string line = ProxyAuthorizationLine(); !line.empty())
        lines.push_back(line);
    if (!Cookie.empty() && sameOrigin)
        lines.push_back("Cookie: " + Cookie);
    if (!ContentRangeBegin.empty() || !ContentRangeEnd.empty())
        lines.push_back("Range: bytes=" + ContentRangeBegin + "-" + ContentRangeEnd);
    return lines;
}

void THttpCli::SendRequestHeader(const std::string& Method, const std::string& Version) {
    FRequestHeader.clear();
    Fire(OnRequestHeaderBegin);
    std::vector<std::string> lines = RequestLines(Method, Version);
    ContentRangeBegin.clear();
    ContentRangeEnd.clear();
    FAcceptRanges.clear();

    if (LogEnabled(loProtSpecInfo)) {
        std::string trace = std::to_string(lines.size()) + " header lines to send\n";
        for (const auto& line : lines)
            trace += MaskCredentials(line) + "\n";
        LogLine(loProtSpecInfo, trace);
    }
    if (OnBeforeHeaderSend)
        OnBeforeHeaderSend(this, Method, lines);
    for (const auto& line : lines)
        SendHeaderLine(line);
    Fire(OnRequestHeaderEnd);
    SendHeaderLine("");
    // The whole header goes to the socket in one piece.
    FCtrlSocket->PutDataInSendBuffer(FRequestHeader.data(), static_cast<int>(FRequestHeader.size()));
    FRequestHeader.clear();
    FCtrlSocket->Send(nullptr, 0);
    FRequestSent = true;
    LogLine(loProtSpecInfo, "SendRequest Done");
}

void THttpCli::SendHeaderLine(const std::string& Line) {
    std::string s = Line;
    if (OnCommand)
        OnCommand(this, s);
    FRequestHeader += s;
    FRequestHeader += "\r\n";
}

void THttpCli::HandleDataSent(std::uint16_t) {
    if (!FAllowedToSend)
        return;
    if (FSendBuffer.empty())
        FSendBuffer.resize(8192);
    const std::size_t n = SendStream->Read(FSendBuffer.data(), FSendBuffer.size());
    if (n > 0) {
        FSentCount += static_cast<std::int64_t>(n);
        if (OnSendData)
            OnSendData(this, FSendBuffer.data(), static_cast<int>(n));
        FCtrlSocket->Send(FSendBuffer.data(), static_cast<int>(n));
        return;
    }
    FAllowedToSend = false;
    Fire(OnSendEnd);
    if (FDelaySetReady) {
        FDelaySetReady = false;
        PostSetReady();
    }
}

void THttpCli::DeriveDocName() {
    std::string name = FDocName.substr(0, FDocName.find('?'));
    if (name.empty() || name.back() == '/') {
        FDocName = "document.htm";
        return;
    }
    const auto slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    FDocName = name.substr(0, 255);
}

// ---- Receiving ------------------------------------------------------------------

void THttpCli::ConsumeReceived(std::size_t Count) {
    Count = std::min(Count, FReceiveLen);
    std::memmove(FReceiveBuffer.data(), FReceiveBuffer.data() + Count, FReceiveLen - Count);
    FReceiveLen -= Count;
    FReceiveBuffer[FReceiveLen] = 0;
}

// Ends the request with an error of its own: the connection is dropped,
// since whatever follows on it can no longer be read in step.
void THttpCli::FailRequest(std::uint16_t Code, const std::string& Reason) {
    ForgetAhead();
    FRequestDoneError = Code;
    FReasonPhrase = Reason;
    ClearReceived();
    FLocationFlag = false;
    FHeaderEndFlag = false;
    FCtrlSocket->Abort();
}

// A document that could not be stored whole must never end as a success,
// so a failure while handling received data ends the request.
void THttpCli::HandleDataAvailable(std::uint16_t ErrCode) {
    try {
        ReceiveAndDispatch(ErrCode);
    } catch (const std::exception& e) {
        FailRequest(httperror::DataNotHandled, e.what());
    }
}

void THttpCli::ReceiveAndDispatch(std::uint16_t ErrCode) {
    // Bodies are read in larger blocks than header lines.
    const std::size_t block = FState == httpWaitingBody ? kBodyBlock : kHeaderBlock;
    if (FReceiveBuffer.size() < FReceiveLen + block + 1)
        FReceiveBuffer.resize(FReceiveLen + block + 1);
    const int n = FCtrlSocket->Receive(FReceiveBuffer.data() + FReceiveLen,
                                       static_cast<int>(FReceiveBuffer.size() - FReceiveLen - 1));
    if (FRequestType == httpABORT || n <= 0)
        return;
    FReceiveLen += static_cast<std::size_t>(n);
    FReceiveBuffer[FReceiveLen] = 0;
    DispatchReceived(ErrCode);
}

void THttpCli::HandleReceived(std::uint16_t ErrCode) {
    try {
        DispatchReceived(ErrCode);
    } catch (const std::exception& e) {
        FailRequest(httperror::DataNotHandled, e.what());
    }
}

// Hands what the buffer holds to the answer being read: body data, or
// header lines one by one.
void THttpCli::DispatchReceived(std::uint16_t ErrCode) {
    if (!AwaitingResponse()) {
        KeepOrDiscard(ErrCode);
        return;
    }

    if (FNext == NextStep::BodyData) {
        ProcessBodyData();
        if (FNext == NextStep::None && FState != httpReady)
            AfterDocument();
        if (FReceiveLen > 0 && !AwaitingResponse())
            KeepOrDiscard(ErrCode);  // bytes beyond the end of the document
        return;
    }

    while (FReceiveLen > 0) {
        if (!AwaitingResponse()) {
            KeepOrDiscard(ErrCode);
            return;
        }
        const auto* begin = FReceiveBuffer.data();
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', FReceiveLen));
        if (!lf) {
            if (FReceiveLen > kMaxHeaderLine)
                FailRequest(httperror::HeaderTooLarge, "HTTP header line too long");
            return;
        }
        std::size_t len = static_cast<std::size_t>(lf - begin);
        FHeaderBytes += len + 1;
        if (len > kMaxHeaderLine || FHeaderBytes > kMaxHeaderBytes) {
            FailRequest(httperror::HeaderTooLarge, "HTTP header too large");
            return;
        }
        if (len > 0 && begin[len - 1] == '\r')
            --len;
        FLastResponse = Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(begin), len));
        ConsumeReceived(static_cast<std::size_t>(lf - begin) + 1);
        ProcessHeaderLine();
        // Once the body has begun, what is left waits for the body reader.
        if (FNext == NextStep::BodyData)
            return;
    }
}

bool THttpCli::AwaitingResponse() const {
    return FNext != NextStep::None && (FState == httpWaitingHeader || FState == httpWaitingBody);
}

// Bytes after a complete answer are the answers of the requests that went
// ahead, as long as some did (and they stay within what headers may take);
// otherwise they are stray.
void THttpCli::KeepOrDiscard(std::uint16_t ErrCode) {
    if (!FSentAhead.empty() && FReceiveLen <= kMaxHeaderBytes)
        return;
    DiscardStrayBytes(ErrCode);
}

// Bytes that belong to no answer (they follow a complete one, or come when
// none was asked for): the server is out of step. Their lines go to
// OnDataPush, and the connection is dropped, never used for a request again.
void THttpCli::DiscardStrayBytes(std::uint16_t ErrCode) {
    ForgetAhead();
    FConnectionSpoiled = true;
    while (FReceiveLen > 0 && !AwaitingResponse()) {
        const auto* begin = FReceiveBuffer.data();
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', FReceiveLen));
        if (!lf)
            break;
        std::size_t len = static_cast<std::size_t>(lf - begin);
        if (len > 0 && begin[len - 1] == '\r')
            --len;
        FLastResponse = Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(begin), std::min(len, kMaxHeaderLine)));
        ConsumeReceived(static_cast<std::size_t>(lf - begin) + 1);
        if (OnDataPush)
            OnDataPush(this, ErrCode);
    }
    if (AwaitingResponse())
        return;  // a handler started another request
    ClearReceived();
    if (FCtrlSocket->State() != wsClosed)
        FCtrlSocket->Abort();
}

void THttpCli::FireHeaderBegin() {
    FHeaderEndFlag = true;
    Fire(OnHeaderBegin);
}

void THttpCli::FireHeaderEnd() {
    FHeaderEndFlag = false;
    Fire(OnHeaderEnd);
}

void THttpCli::ProcessHeaderLine() {
    int code = 0;
    std::size_t reason = 0;
    // Bytes that are no answer on a kept-open connection: it is out of step.
    if (FHeaderLineCount == 0 && FRcvdHeader.empty() && !ParseStatusLine(FLastResponse, code, reason) &&
        RetryOnNewConnection())
        return;
    if (FHeaderLineCount == 0)
        FireHeaderBegin();
    else if (FHeaderLineCount == -1)
        FHeaderLineCount = 0;
    ++FHeaderLineCount;
    const std::string& line = FLastResponse;

    if (FHeaderLineCount == 1 && !line.empty() && line[0] == '<' &&
        (StartsWithNoCase(line, "<HTML>") || StartsWithNoCase(line, "<!DOCTYPE"))) {
        // A document without status line and header: the line belongs to it.
        if (FContentType.empty())
            FContentType = "text/html";
        ChangeState(httpWaitingBody);
        FNext = NextStep::BodyData;
        FireHeaderEnd();
        if (FState != httpWaitingBody)
            return;
        const std::string first = line + "\n";
        const std::size_t held = FReceiveLen;
        // The first line goes in front of what is still buffered.
        FReceiveBuffer.resize(std::max(FReceiveBuffer.size(), held + first.size() + 1));
        std::memmove(FReceiveBuffer.data() + first.size(), FReceiveBuffer.data(), held);
        std::memcpy(FReceiveBuffer.data(), first.data(), first.size());
        FReceiveLen = held + first.size();
        FReceiveBuffer[FReceiveLen] = 0;
        ProcessBodyData();
        if (FNext == NextStep::None && FState != httpReady)
            AfterDocument();
        return;
    }
    if (line.empty()) {
        EndOfHeader();
        return;
    }
    FRcvdHeader.push_back(line);
    const std::size_t colon = line.find(':');
    if (FHeaderLineCount == 1)
        ProcessStatusLine(line);
    else if (colon != std::string::npos && colon > 0)
        ProcessHeaderField(line, colon);
    if (FState == httpReady)
        return;
    Fire(OnHeaderData);
}

void THttpCli::ProcessStatusLine(const std::string& Line) {
    int code = 0;
    std::size_t reason = 0;
    if (!ParseStatusLine(Line, code, reason)) {
        Fire(OnDataPush2);  // no status line: the status stays 0
        return;
    }
    FResponseVer = Line.substr(5, 3);
    if (FRequestVer == "1.1")
        FCloseReq = FResponseVer == "1.0";
    else
        FCloseReq = FRequestVer == "1.0";
    FStatusCode = code;
    FReasonPhrase = reason <= Line.size() ? Line.substr(reason) : "";
}

void THttpCli::ProcessHeaderField(const std::string& Line, std::size_t Colon) {
    const std::string name = platform::LowerCaseAscii(Line.substr(0, Colon));
    std::size_t start = Colon + 1;
    while (start < Line.size() - 1 && Line[start] == ' ')
        ++start;
    const std::string value = start < Line.size() ? Line.substr(start) : "";
    if (name == "location") {
        if (FStatusCode < 100 || FStatusCode >= 200)  // an interim answer relocates nothing
            ResolveLocation(value);
    } else if (name == "content-length") {
        std::int64_t length = -1;
        const LengthValue parsed = ParseContentLength(value, length);
        if (parsed == LengthValue::Bad || (FContentLengthSeen && length != FContentLength)) {
            FailRequest(httperror::BadContentLength, "HTTP Content-Length conflicting or out of range");
            return;
        }
        FContentLength = length;  // -1 for a value that is no number
        FContentLengthSeen = true;
    } else if (name == "transfer-encoding") {
        FTransferEncoding = platform::LowerCaseAscii(Trim(value));
    } else if (name == "content-range") {
        const auto dash = value.find('-');
        const auto slash = value.find('/');
        if (value.size() > 6 && dash != std::string::npos) {
            ContentRangeBegin = value.substr(6, dash - 6);
            ContentRangeEnd = slash != std::string::npos && slash > dash ? value.substr(dash + 1, slash - dash - 1)
                                                                         : value.substr(dash + 1);
        }
    } else if (name == "accept-ranges") {
        FAcceptRanges = value;
    } else if (name == "content-type") {
        FContentType = platform::LowerCaseAscii(value);
    } else if (name == "www-authenticate" || name == "proxy-authenticate") {
        FAuthorizationRequest.push_back(value);
    } else if (name == "set-cookie") {
        bool accept = true;
        if (OnCookie)
            OnCookie(this, value, accept);
    } else if (name == "connection" || name == "proxy-connection") {
        const std::string v = platform::LowerCaseAscii(Trim(value));
        if (v == "close")
            FCloseReq = true;
        else if (v == "keep-alive")
            FCloseReq = false;
    } else if (name == "content-encoding") {
        FContentEncoding = value;
    }
}

void THttpCli::EndOfHeader() {
    // Interim answers (100 Continue, 102, 103 ...) precede the real one;
    // 101 switches protocols and is final. Nothing of theirs carries over.
    if (FStatusCode >= 100 && FStatusCode < 200 && FStatusCode != 101) {
        ResetResponseFields();
        FHeaderLineCount = -1;
        return;
    }
    FireHeaderEnd();
    if (FState == httpReady) {
        ClearReceived();
        return;
    }
    const bool chunked = IsChunked(FTransferEncoding);
    // These never have a body, whatever their header says.
    const bool bodiless = FRequestType == httpHEAD || (FStatusCode >= 100 && FStatusCode < 200) ||
                          FStatusCode == 204 || FStatusCode == 304;
    const bool noBody =
        bodiless || (!chunked && (FContentLength == 0 || (FContentLength == -1 && (FStatusCode < 200 ||
                                                                                  FStatusCode == 301 ||
                                                                                  FStatusCode == 302))));
    if (noBody) {
        FResponseComplete = true;
        FNext = NextStep::None;  // bytes left in the buffer are stray
        if (FRequestType == httpHEAD) {
            ChangeState(httpWaitingBody);
            if (FState != httpWaitingBody)
                return;
        }
        if (FLocationFlag)
            FollowLocation();
        else if (FCloseReq)
            FCtrlSocket->CloseDelayed();  // the request ends with the close
        else if (FRequestType == httpHEAD)
            PostSetReady();
        else
            ScheduleReady();
        return;
    }
    if (FContentType == "text/html") {
        const auto dot = FDocName.rfind('.');
        const std::string ext = dot == std::string::npos ? "" : platform::LowerCaseAscii(FDocName.substr(dot));
        if (ext.empty() || ext == ".exe")
            FDocName = dot == std::string::npos ? FDocName + ".htm" : FDocName.substr(0, dot + 1) + "htm";
    }
    ChangeState(httpWaitingBody);
    if (FState != httpWaitingBody)
        return;
    FNext = NextStep::BodyData;
    if (FReceiveLen > 0)
        ProcessBodyData();
    if (FNext == NextStep::None && FState != httpReady)
        AfterDocument();
}

// After a document: the next hop of a relocation, or the end of the request.
void THttpCli::AfterDocument() {
    if (FLocationFlag)
        FollowLocation();
    else
        ScheduleReady();
}

void THttpCli::FireDocBegin() {
    Fire(OnDocBegin);
}

// A body that cannot be decoded ends the request: delivered as it is, it
// would pass for the document.
void THttpCli::FireDocEnd() {
    try {
        if (FRequestDoneError == 0)  // not after an abort or a lost connection
            FContentCodingHnd.Complete();
    } catch (const EHttpContentCodingException& e) {
        FailRequest(httperror::ContentDecoding, e.what());
    }
    if (RcvdStream && !FContentEncoding.empty() && FRequestDoneError == 0)
        LogLine(loProtSpecInfo, FContentEncoding + " content uncompressed from " + std::to_string(FContentLength) +
                                    " bytes to " + std::to_string(RcvdStream->Size()) + " bytes");
    Fire(OnDocEnd);
}

bool THttpCli::DeliverBody(const std::uint8_t* Data, std::int64_t Len) {
    if (Len <= 0)
        return true;
    FRcvdCount += Len;
    try {
        FContentCodingHnd.WriteBuffer(Data, static_cast<int>(Len));
    } catch (const EHttpContentCodingException& e) {
        FailRequest(httperror::ContentDecoding, e.what());
        return false;
    }
    return true;
}

// Hands the buffered body bytes of the current document over and removes
// them from the buffer; bytes beyond the document's end stay there.
void THttpCli::ProcessBodyData() {
    if (FBodyLineCount == 0) {
        FChunkLength = 0;
        FChunkRcvd = 0;
        FChunkLine.clear();
        FChunkTrailer = false;
        FChunkState = httpChunkGetSize;
        FireDocBegin();
        FContentCodingHnd.Prepare(FContentEncoding);
        FRcvdStreamStartSize = RcvdStream ? RcvdStream->Size() : 0;
    }
    ++FBodyLineCount;
    if (IsChunked(FTransferEncoding)) {
        ProcessChunkedData(FReceiveBuffer.data(), static_cast<std::int64_t>(FReceiveLen));
        return;
    }
    std::int64_t len = static_cast<std::int64_t>(FReceiveLen);
    if (FContentLength >= 0)
        len = std::min(len, FContentLength - FRcvdCount);
    if (!DeliverBody(FReceiveBuffer.data(), len))
        return;
    ConsumeReceived(static_cast<std::size_t>(len));
    if (FContentLength >= 0 && FRcvdCount >= FContentLength) {
        EndDocument();
        if (FCloseReq)
            FCtrlSocket->CloseDelayed();
    }
}

// Walks a chunked body: size lines (at most 15 hex digits, then optional
// extensions), data, the line end after the data, and the trailer lines
// after the last chunk, so that a connection that stays open is left at the
// next response. Framing that is anything else fails the request: read on,
// it would give wrong data.
void THttpCli::ProcessChunkedData(const std::uint8_t* Data, std::int64_t Len) {
    std::int64_t i = 0;
    while (i < Len && FChunkState != httpChunkDone) {
        switch (FChunkState) {
        case httpChunkGetSize:
        case httpChunkGetExt: {
            // A whole line: a chunk size, or a trailer line after the last chunk.
            const auto* lf = static_cast<const std::uint8_t*>(std::memchr(Data + i, '\n', static_cast<std::size_t>(Len - i)));
            const std::int64_t end = lf ? lf - Data : Len;
            FChunkLine.append(reinterpret_cast<const char*>(Data + i), static_cast<std::size_t>(end - i));
            i = lf ? end + 1 : Len;
            if (FChunkLine.size() > kMaxHeaderLine) {
                FailRequest(httperror::BadChunk, "HTTP chunk line too long");
                return;
            }
            if (!lf)
                break;
            std::string line;
            line.swap(FChunkLine);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (FChunkTrailer) {
                if (line.empty())
                    FChunkState = httpChunkDone;
                break;
            }
            if (const std::string error = ParseChunkSize(line, FChunkLength); !error.empty()) {
                FailRequest(httperror::BadChunk, error);
                return;
            }
            FChunkRcvd = 0;
            FChunkTrailer = FChunkLength == 0;
            FChunkState = FChunkTrailer ? httpChunkGetSize : httpChunkGetData;
            break;
        }
        case httpChunkGetData: {
            const auto take = static_cast<std::int64_t>(
                std::min<std::uint64_t>(FChunkLength - FChunkRcvd, static_cast<std::uint64_t>(Len - i)));
            if (!DeliverBody(Data + i, take))
                return;
            FChunkRcvd += static_cast<std::uint64_t>(take);
            i += take;
            if (FState == httpReady)
                return;  // a handler aborted the request
            if (FChunkRcvd >= FChunkLength) {
                FChunkState = httpChunkSkipDataEnd;
                FChunkCr = false;
            }
            break;
        }
        case httpChunkSkipDataEnd: {
            const std::uint8_t c = Data[i++];
            if (c == '\r' && !FChunkCr) {
                FChunkCr = true;
            } else if (c == '\n') {
                FChunkState = httpChunkGetSize;
            } else {
                FailRequest(httperror::BadChunk, "HTTP chunk data not followed by a line end");
                return;
            }
            break;
        }
        case httpChunkDone:
            break;
        }
    }
    ConsumeReceived(static_cast<std::size_t>(i));
    if (FChunkState == httpChunkDone) {
        EndDocument();
        if (FCloseReq)
            FCtrlSocket->CloseDelayed();
    }
}

void THttpCli::EndDocument() {
    FBodyLineCount = 0;
    FNext = NextStep::None;
    FResponseComplete = true;
    ChangeState(httpBodyReceived);
    FireDocEnd();
}

// ---- Authentication ---------------------------------------------------------------

void THttpCli::PrimeAuthentication() {
    FAuthRounds = 0;
    std::string workstation;
    try {
        workstation = LocalHostName();
    } catch (const std::exception&) {
        // Without a name of its own the client sends none.
    }
    for (THttpAuthSession* side : {&FServerAuth, &FProxyAuth}) {
        side->AllowBasic = !FOptions.Contains(httpoNoBasicAuth);
        side->AllowDigest = !FOptions.Contains(httpoNoDigestAuth);
        side->AllowNtlm = !FOptions.Contains(httpoNoNTLMAuth);
        side->LmCompatLevel = LmCompatLevel;
        side->Workstation = workstation;
    }
    const bool sameConnection = FCtrlSocket->State() == wsConnected && FHostName == FCurrentHost &&
                                FPort == FCurrentPort && ConnectionReusable();
    FServerAuth.Start(ServerCredentials(), ServerAuth, sameConnection);
    // Proxy credentials go to a proxy only.
    FProxyAuth.Start(ProxyCredentials(), AbsoluteFormProxy() ? ProxyAuth : httpAuthNone, sameConnection);
    KeepAliveForNtlm();
}

// NTLM authenticates a connection: an HTTP/1.0 request asks to keep it.
void THttpCli::KeepAliveForNtlm() {
    if (FRequestVer != "1.0")
        return;
    if (FServerAuth.NtlmInProgress())
        FCurrConnection = "Keep-alive";
    if (FProxyAuth.NtlmInProgress())
        FCurrProxyConnection = "Keep-alive";
}

std::string THttpCli::ServerAuthorizationLine() {
    if (FProxyAuth.NegotiatePending())
        return "";  // the proxy's handshake comes first
    const std::string value = FServerAuth.Authorization(ServerCredentials(), MethodName(FRequestType), RequestTarget());
    return value.empty() ? "" : "Authorization: " + value;
}

std::string THttpCli::ProxyAuthorizationLine() {
    if (!AbsoluteFormProxy())
        return "";
    const std::string value = FProxyAuth.Authorization(ProxyCredentials(), MethodName(FRequestType), RequestTarget());
    return value.empty() ? "" : "Proxy-Authorization: " + value;
}

bool THttpCli::NtlmFirstMessagePending() {
    return FServerAuth.NegotiatePending() || FProxyAuth.NegotiatePending();
}

std::vector<std::string> THttpCli::ChallengeLines(const std::string& Name) const {
    std::vector<std::string> values;
    for (std::size_t i = 1; i < FRcvdHeader.size(); ++i) {
        const std::string& line = FRcvdHeader[i];
        const auto colon = line.find(':');
        if (colon != std::string::npos && platform::SameText(std::string_view(line).substr(0, colon), Name))
            values.push_back(WireBytes(Trim(std::string_view(line).substr(colon + 1))));
    }
    return values;
}

// A bounded number of further attempts: a peer that keeps challenging
// correct-looking answers gets its challenge as the result.
constexpr int kMaxAuthRounds = 8;

bool THttpCli::ReviewAuthentication() {
    // The end of an attempt may be reported twice (the document, then the
    // close); once another attempt is queued, the request goes on.
    if (FWMLoginQueued)
        return true;
    if (FRequestDoneError != 0 || FStatusCode == 0 || FDestroying)
        return false;
    FServerAuth.Update(FStatusCode == 401, FStatusCode != 401 && FStatusCode != 407);
    FProxyAuth.Update(FStatusCode == 407, FStatusCode != 407);
    const bool proxy = FStatusCode == 407;
    if ((FStatusCode != 401 && !proxy) || (proxy && !AbsoluteFormProxy()) || FAuthRounds >= kMaxAuthRounds)
        return false;
    THttpAuthSession& side = proxy ? FProxyAuth : FServerAuth;
    const THttpAuthSession::TState before = side.State();
    const auto outcome = side.Answer(proxy ? ProxyCredentials() : ServerCredentials(),
                                     ChallengeLines(proxy ? "proxy-authenticate" : "www-authenticate"));
    if (FState == httpReady)
        return true;  // OnBeforeAuth aborted the request, which has ended already
    if (outcome == THttpAuthSession::TOutcome::Unreadable) {
        FRequestDoneError = httperror::AuthChallengeUnreadable;
        FReasonPhrase = side.Error();
        return false;
    }
    if (outcome != THttpAuthSession::TOutcome::Retry)
        return false;
    if (before == THttpAuthSession::TState::None) {
        static const char* names[] = {"", "Basic", "NTLM", "Digest"};
        LogLine(loProtSpecInfo, std::string("Starting ") + (proxy ? "Proxy " : "") + names[side.Scheme()] +
                                    " authentication");
    }
    ++FAuthRounds;
    DropAhead();  // the next attempt would go out after what went ahead
    KeepAliveForNtlm();
    // The same request once more: the challenge's body is dropped and the
    // request body sent again from its start.
    const std::string docName = FDocName, location = Location;
    RewindStreams();
    ResetRequestState();
    FDocName = docName;
    Location = location;
    if (!FWMLoginQueued)
        FWMLoginQueued = PostToSelf(FMsgLogin);
    return true;
}

// ---- Relocation -------------------------------------------------------------------

void THttpCli::ResolveLocation(std::string Value) {
    if (StartsWith(Value, "//"))
        Value = FProtocol + ":" + Value;
    if (FRequestType == httpPUT) {
        Location = Value;  // a PUT is never relocated
        return;
    }
    if (!FollowRelocation)
        return;
    // Leaving TLS would hand the request, and what comes back, to anybody
    // on the way: the request ends with an error instead, unless allowed.
    if (FProtocol == "https" && StartsWithNoCase(Value, "http://") && !AllowInsecureRelocation) {
        Location = Value;
        FRequestDoneError = httperror::InsecureRelocation;
        FReasonPhrase = "Relocation from https to http refused: " + Value;
        return;
    }
    FLocationFlag = true;
    const bool absolute = StartsWithNoCase(Value, "http://") || StartsWithNoCase(Value, "https://");
    std::string path, protocol, user, password, host, port;
    if (!absolute) {
        if (!AbsoluteFormProxy()) {
            // The same origin as the current hop's.
            SplitUrl(URL, path, protocol, user, password, host, port);
            FPath = StartsWith(Value, "/") ? Value : DirectoryPart(FPath) + Value;
            Location = Origin(FProtocol, FHostName, FTargetPort) + FPath;
        } else {
            // FPath is the absolute target sent to the proxy: the hop keeps
            // its origin, and a relative path is resolved against its path.
            SplitUrl(FPath, path, protocol, user, password, host, port);
            path = StartsWith(Value, "/") ? Value : DirectoryPart(path.empty() ? "/" : path) + Value;
            Location = Origin(FProtocol, FTargetHost, FTargetPort) + path;
            FPath = Location;
        }
    } else {
        SplitUrl(Value, path, protocol, user, password, host, port);
        // The hop's protocol decides how it goes: https never in the clear
        // to a proxy. Without a host ("http:///x") it stays on this one.
        FProtocol = protocol;
        if (!host.empty())
            FTargetHost = host;
        FTargetPort = port.empty() ? DefaultPort(protocol) : port;
        FPath = path.empty() ? "/" : path;
        Location = Origin(FProtocol, FTargetHost, FTargetPort) + FPath;
        if (AbsoluteFormProxy()) {
            FPath = Location;  // the peer stays the proxy, asked for the whole address
        } else {
            FHostName = FTargetHost;
            FPort = FTargetPort;
        }
    }
    if (!user.empty() && !password.empty()) {
        FCurrUsername = user;
        FCurrPassword = password;
    }
    // Credentials given for the origin do not follow the request elsewhere.
    if (!SameOrigin() && (user.empty() || password.empty())) {
        FCurrUsername.clear();
        FCurrPassword.clear();
    }
}

void THttpCli::ResetResponseFields() {
    FContentLengthSeen = false;
    FRcvdHeader.clear();
    FHeaderLineCount = 0;
    FHeaderBytes = 0;
    FBodyLineCount = 0;
    FContentLength = -1;
    FContentType.clear();
    FTransferEncoding.clear();
    FContentEncoding.clear();
    FResponseVer.clear();
}

// Cuts the received document back and moves the request body back, so the
// next hop (or attempt) starts from where this one did.
void THttpCli::RewindStreams() {
    if (RcvdStream && RcvdStream->Size() != FRcvdStreamStartSize) {
        RcvdStream->SetSize(FRcvdStreamStartSize);
        RcvdStream->Seek(FRcvdStreamStartSize, platform::TSeekOrigin::soBeginning);
    }
    if (SendStream && FSentCount > 0)
        SendStream->Seek(-FSentCount, platform::TSeekOrigin::soCurrent);
}

// Asks whether one more hop may follow; false ends the request with the
// relocation response as its result.
static bool MayRelocate(THttpCli& cli, int count, int max, const THttpLocationChangeExceeded& exceeded) {
    if (count <= max)
        return true;
    bool allow = false;
    if (exceeded)
        exceeded(&cli, count, allow);
    return allow;
}

void THttpCli::FollowLocation() {
    DropAhead();  // the next hop would go out after what went ahead
    FRcvdCount = 0;
    if (FReceiveLen > 0)
        FConnectionSpoiled = true;  // more than the answer came: never reuse the connection
    ClearReceived();
    FHeaderLineCount = 0;
    FHeaderBytes = 0;
    FBodyLineCount = 0;
    if (FCurrentHost != FHostName || FCurrentPort != FPort || FCurrentProtocol != FProtocol || FCloseReq ||
        FConnectionSpoiled) {
        RouteSessionClosed(true);
        FCtrlSocket->CloseDelayed();
        return;
    }
    ++FLocationChangeCurCount;
    if (!MayRelocate(*this, FLocationChangeCurCount, LocationChangeMaxCount, OnLocationChangeExceeded)) {
        FLocationFlag = false;
        PostSetReady();
        return;
    }
    Fire(OnLocationChange);
    if (FState == httpReady)
        return;  // the handler aborted the request
    const std::string location = Location;
    const std::int64_t sent = FSentCount;
    ResetRequestState();
    FSentCount = sent;
    Location = location;
    FDocName = FPath;
    DeriveDocName();
    if (FRequestType == httpPOST)
        FRequestType = httpGET;
    RewindStreams();
    FSentCount = 0;
    if (!FWMLoginQueued)
        FWMLoginQueued = PostToSelf(FMsgLogin);
}

void THttpCli::HandleRelocationClosed(std::uint16_t) {
    if (FState == httpAborting || FState == httpReady)
        return;  // the request was aborted: no hop follows
    const std::string target = Location.substr(0, Location.find('#'));
    if (FWMLoginQueued) {
        FLocationFlag = false;
        ResetResponseFields();
        return;
    }
    {
        std::string path, protocol, user, password, host, port;
        SplitUrl(target, path, protocol, user, password, host, port);
        FDocName = path;
        DeriveDocName();
    }
    FLocationFlag = false;
    if (FRequestType == httpPOST)
        FRequestType = httpGET;
    RouteSessionClosed(false);
    ++FLocationChangeCurCount;
    if (!MayRelocate(*this, FLocationChangeCurCount, LocationChangeMaxCount, OnLocationChangeExceeded)) {
        PostSetReady();
        return;
    }
    Fire(OnLocationChange);
    if (FState == httpReady)
        return;  // the handler aborted the request
    ResetResponseFields();
    // A hop on a new connection starts counting its body afresh.
    FRcvdCount = 0;
    RewindStreams();
    FSentCount = 0;
    if (!FWMLoginQueued)
        FWMLoginQueued = PostToSelf(FMsgLogin);
}
