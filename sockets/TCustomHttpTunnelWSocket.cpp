/*
 * Adds HTTP CONNECT tunnelling to a socket: with a tunnel server set, Connect aims the core at the
 * proxy, then a CONNECT request for the real destination is sent and the proxy's answer is parsed
 * line by line in FBuf. While FTunnelState is not htsData the overrides keep events and data
 * inside this layer; at htsData they pass to the base class. A 407 answer leads to further
 * attempts with authentication, on the same connection or on a new one made while this one closes.
 * A 2xx answer opens the tunnel, and bytes that came behind it are served first by RecvChunk.
 */
#include "sockets/TCustomHttpTunnelWSocket.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/SocketErrors.h"
#include "platform/StringList.h"
#include "sockets/SocketErrorTexts.h"
#include "sockets/WSocketResolve.h"

using namespace platform;

namespace {

// kProtocolError also serves as the FStatusCode value meaning no status line read yet, since a
// parsed status has only three digits; all three codes already lie in the tunnel range, so
// TunnelError passes them on unchanged.
constexpr int kProtocolError = 21000, kGeneralFailure = 21001, kNeedsHttp11 = 21002;

// The value of a "Name: value" line when its name is Name (any case).
bool FieldValue(const std::string& Line, const char* Name, std::string& Value) {
    // The size test keeps Line[n] in range; e.g. for Name "Content-Length", "content-length:42"
    // matches, but "Content-Length : 42" does not, since the colon must follow the name directly.
    const std::size_t n = std::strlen(Name);
    if (Line.size() <= n || Line[n] != ':' || !SameText(std::string_view(Line).substr(0, n), Name))
        return false;
    Value = std::string(TrimBlanks(std::string_view(Line).substr(n + 1)));
    return true;
}

std::uint16_t NetOrder16(std::uint16_t v) {
    // Swaps the two bytes, e.g. port 8080 (0x1F90) becomes 0x901F, the layout in which the proxy
    // port is stored in sin.port.
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

}  // namespace

// ---- Settings -----------------------------------------------------------------

bool TCustomHttpTunnelWSocket::ChangeSetting(const char* Refusal) {
    // Settings that shape the negotiation may change only while closed; otherwise the refusal goes
    // to ReportError and the caller skips the change.
    if (FState != wsClosed) {
        ReportError(Refusal);
        return false;
    }
    return true;
}

void TCustomHttpTunnelWSocket::SetHttpTunnelServer(const std::string& Value) {
    if (!ChangeSetting("Can't change HTTP proxy if not closed"))
        return;
    FServer = std::string(TrimBlanks(Value));
    if (!FServer.empty() && SocksAssigned()) {
        // An HTTP proxy and SOCKS exclude each other; the value is cleared before throwing, so the
        // socket is left without a tunnel server.
        FServer.clear();
        throw std::runtime_error("Can't use HTTP proxy when Socks is used as well");
    }
}

void TCustomHttpTunnelWSocket::SetHttpTunnelPort(const std::string& Value) {
    if (ChangeSetting("Can't change HTTP proxy port if not closed"))
        FPortText = std::string(TrimBlanks(Value));
}

void TCustomHttpTunnelWSocket::SetHttpTunnelUsercode(const std::string& Value) {
    if (ChangeSetting("Can't change HTTP proxy usercode if not closed"))
        FCredentials.User = Value;
}

void TCustomHttpTunnelWSocket::SetHttpTunnelPassword(const std::string& Value) {
    if (ChangeSetting("Can't change HTTP proxy password if not closed"))
        FCredentials.Password = Value;
}

void TCustomHttpTunnelWSocket::SetHttpTunnelAuthType(THttpTunnelAuthType Value) {
    if (ChangeSetting("Can't change HTTP proxy authentication if not closed"))
        FAuthType = Value;
}

// Takes effect at the next Connect: the buffer may hold the destination's
// first bytes meanwhile. Too small a buffer could not hold a status line.
void TCustomHttpTunnelWSocket::SetHttpTunnelBufferSize(int Value) {
    FBufferSize = std::max(Value, kMinBufferSize);
}

THttpTunnelAuthType TCustomHttpTunnelWSocket::HttpTunnelCurrentAuthType() const {
    // Reports the scheme the auth session is using now; any other scheme, or none, reads as
    // htatNone.
    switch (FAuth.Scheme()) {
    case httpAuthBasic: return htatBasic;
    case httpAuthDigest: return htatDigest;
    case httpAuthNtlm: return htatNtlm;
    default: return htatNone;
    }
}

void TCustomHttpTunnelWSocket::TraceProxy(bool Outgoing, const std::string& Line) {
    if (OnProxyTrace)
        OnProxyTrace(this, Outgoing, Line);
    if (LogOptionEnabled(loWsockDump))
        WriteDebugLog(loWsockDump, Identity() + (Outgoing ? " proxy> " : " proxy< ") + Line);
}

// ---- Connecting ---------------------------------------------------------------

void TCustomHttpTunnelWSocket::Connect() {
    if (!TunnelAssigned())
        return Base::Connect();
    // On failure AimAtProxy has already reported the error, so Connect just returns.
    if (!AimAtProxy(FServer, FPortText, "80", "TCP is the only protocol supported by HTTP proxies"))
        return;
    // FAddrStr and FPortStr still hold the destination; it is saved for the CONNECT line and for a
    // reconnect, e.g. host h with port 443 gives FDestination "h:443".
    FDestAddr = FAddrStr;
    FDestPort = FPortStr;
    FDestination = FAddrStr + ":" + std::to_string(FPortNum);
    // A reconnect after a 407 keeps the auth session and attempt count; only a fresh Connect
    // resets them.
    if (FReconnect) {
        FReconnect = false;
    } else {
        FAttempts = 0;
        FOffered = {};
        // htatDetect allows every scheme; any other type allows only its own.
        FAuth.AllowBasic = FAuthType == htatDetect || FAuthType == htatBasic;
        FAuth.AllowDigest = FAuthType == htatDetect || FAuthType == htatDigest;
        FAuth.AllowNtlm = FAuthType == htatDetect || FAuthType == htatNtlm;
        try {
            // A failed lookup of the workstation name leaves it empty instead of failing the
            // connect.
            FAuth.Workstation = LocalHostName();
        } catch (const ESocketException&) {
            FAuth.Workstation.clear();
        }
        // Basic and NTLM go out with the first request; Digest and detection wait for the proxy's
        // challenge.
        const THttpAuthType preemptive = FAuthType == htatBasic ? httpAuthBasic
                                         : FAuthType == htatNtlm ? httpAuthNtlm
                                                                 : httpAuthNone;
        FAuth.Start(FAuthType == htatNone ? THttpCredentials{} : FCredentials, preemptive, false);
    }
    FLastResponse.clear();
    FStatusCode = kProtocolError;
    // Reallocation happens only when the size changed, which is when a new SetHttpTunnelBufferSize
    // takes effect.
    if (FBuf.size() != static_cast<std::size_t>(FBufferSize))
        FBuf.assign(static_cast<std::size_t>(FBufferSize), '\0');
    FHead = FCount = 0;
    FTunnelState = htsConnecting;
    Base::Connect();
    if (FState == wsClosed)
        FTunnelState = htsData;  // the connect failed and was reported
}

bool TCustomHttpTunnelWSocket::AimAtProxy(const std::string& Host, const std::string& Port, const char* DefaultPort,
                                          const char* TcpOnly) {
    if (!CanConnect())
        return false;
    const std::string_view proto = TrimBlanks(FProtoStr);
    // Only TCP, named in any case or given as protocol number 6, can pass through a CONNECT
    // tunnel.
    if (!SameText(proto, "tcp") && proto != "6") {
        ReportError(TcpOnly);
        return false;
    }
    try {
        // FPortNum keeps the destination's port for FDestination, while sin gets the proxy's
        // address and port, DefaultPort when Port is empty.
        FPortNum = ResolvePort(FPortStr, "tcp");
        sin.port = NetOrder16(ResolvePort(Port.empty() ? DefaultPort : Port, "tcp"));
        sin.address = ResolveHost(Host);
    } catch (const ESocketException& e) {
        // Resolution failures become reported errors prefixed "Connect: " instead of exceptions
        // leaving Connect.
        ReportError(std::string("Connect: ") + e.what());
        return false;
    }
    FAddrResolved = FPortResolved = true;  // the core connects to the proxy
    return true;
}

void TCustomHttpTunnelWSocket::Listen() {
    if (TunnelAssigned())
        return ReportError("Listening is not supported thru HTTP proxy servers");
    Base::Listen();
}

void TCustomHttpTunnelWSocket::TriggerSessionConnected(std::uint16_t ErrCode) {
    // Outside htsConnecting this is the real session result for the application; OpenTunnel and
    // TunnelError reach the base class this way after setting htsData.
    if (FTunnelState != htsConnecting)
        return Base::TriggerSessionConnected(ErrCode);
    if (OnHttpTunnelConnected) {
        EventScope scope(FEventDepth);
        OnHttpTunnelConnected(this, ErrCode);
    }
    // A failed connect to the proxy ends the attempt and is passed on as the session's own error.
    if (ErrCode != 0) {
        FTunnelState = htsData;
        return Base::TriggerSessionConnected(ErrCode);
    }
    FTunnelState = htsConnected;
    FAuth.NewConnection();
    SendConnectRequest();
}

void TCustomHttpTunnelWSocket::SendConnectRequest() {
    // FAttempts counts CONNECT requests since a fresh Connect and is checked against kMaxAttempts
    // in AnswerComplete.
    ++FAttempts;
    ResetAnswer();
    const std::string authorization = FAuth.Authorization(FCredentials, "CONNECT", FDestination);
    // E.g. for h:443 without credentials: "CONNECT h:443 HTTP/1.1", "Host: h:443",
    // "Proxy-Connection: Keep-Alive", then an empty line.
    std::vector<std::string> lines = {"CONNECT " + FDestination + " HTTP/1.1", "Host: " + FDestination};
    if (!authorization.empty())
        lines.push_back("Proxy-Authorization: " + authorization);
    lines.push_back("Proxy-Connection: Keep-Alive");
    std::string request;
    for (const std::string& line : lines) {
        TraceProxy(true, line);
        request += line + "\r\n";
    }
    request += "\r\n";
    // The wait state records what was sent: no authorization, the third NTLM message, or another
    // authorization step.
    FTunnelState = authorization.empty()                       ? htsWaitResp0
                   : FAuth.State() == THttpAuthSession::TState::Msg3 ? htsWaitResp2
                                                                     : htsWaitResp1;
    SendStr(request);
}

void TCustomHttpTunnelWSocket::ResetAnswer() {
    // Each answer starts from HTTP/1.1 defaults, keep-alive with unknown length and no challenges,
    // and from the sentinel status so its first line is read as the status line.
    FStatusCode = kProtocolError;
    FHeaderBytes = 0;
    FHttp10 = false;
    FKeepsAlive = true;
    FChunked = false;
    FContentLength = -1;
    FDroppingBody = false;
    FChallenges.clear();
}

// ---- The answer -----------------------------------------------------------------

bool TCustomHttpTunnelWSocket::TriggerDataAvailable(std::uint16_t ErrCode) {
    if (FTunnelState == htsData)
        return Base::TriggerDataAvailable(ErrCode);
    if (FTunnelState == htsConnecting || FTunnelState == htsConnected)
        return false;  // nothing asked yet: the core drops it
    // A receive error during negotiation fails the tunnel with that code.
    if (ErrCode != 0) {
        TunnelError(ErrCode, "THttpTunnelWSocket - DataAvailable error");
        return false;
    }
    if (FHead > 0) {  // room at the end for what comes
        // Compacting moves the unread bytes to the front, so the whole free tail can take the next
        // read.
        std::memmove(FBuf.data(), FBuf.data() + FHead, static_cast<std::size_t>(FCount - FHead));
        FCount -= FHead;
        FHead = 0;
    }
    // Reads only into the free tail of FBuf; a read of nothing or a failed read returns with
    // nothing changed in this layer.
    const int got = Base::RecvChunk(FBuf.data() + FCount, static_cast<int>(FBuf.size()) - FCount, 0);
    if (got <= 0)
        return true;
    FCount += got;
    const THttpTunnelState before = FTunnelState;
    // The readers return true to wait for more of the answer and false once the negotiation ended:
    // tunnel open, failure, or a new attempt.
    if (FDroppingBody ? DropBody() : ReadHeaderLines())
        return true;
    // The tunnel is open: what came behind the answer is the destination's.
    if (before != htsData && FTunnelState == htsData && FHSocket != kInvalidSocket && FLeftover.Count() > 0)
        return TriggerDataAvailable(0);
    return true;
}

bool TCustomHttpTunnelWSocket::ReadHeaderLines() {
    for (;;) {
        const char* start = FBuf.data() + FHead;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(FCount - FHead)));
        if (!lf) {
            // No line end: a buffer full from its start holds a line longer than the buffer;
            // otherwise wait for more bytes.
            if (FHead == 0 && FCount >= static_cast<int>(FBuf.size())) {
                TunnelError(kProtocolError, "Received header line too long. Increase HttpTunnelBufferSize.");
                return false;
            }
            return true;
        }
        // length counts the LF, e.g. "HTTP/1.1 200 OK\r\n" gives 17 and the line "HTTP/1.1 200
        // OK".
        const int length = static_cast<int>(lf - start) + 1;
        FHead += length;
        FHeaderBytes += length;
        // The limit covers all header lines of the current answer together, not one line.
        if (FHeaderBytes > kMaxHeaderBytes) {
            TunnelError(kProtocolError, "The proxy's answer header is too long");
            return false;
        }
        std::string line(start, static_cast<std::size_t>(length - 1));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!HeaderLine(line))
            return false;
        // Once the header announced a body to drop, the rest of the buffer is body, not header
        // lines.
        if (FDroppingBody)
            return DropBody();
    }
}

bool TCustomHttpTunnelWSocket::HeaderLine(const std::string& Line) {
    TraceProxy(false, Line);
    if (FStatusCode == kProtocolError)
        return StatusLine(Line);
    if (Line.empty())
        return HeaderEnd();
    std::string value;
    if (FieldValue(Line, "Proxy-Authenticate", value)) {
        FChallenges.push_back(value);
        // The scheme is read from the start of the challenge, in any case; the full challenge is
        // kept for the auth session.
        if (SameText(std::string_view(value).substr(0, 5), "Basic"))
            FOffered.Include(htsatBasic);
        else if (SameText(std::string_view(value).substr(0, 6), "Digest"))
            FOffered.Include(htsatDigest);
        else if (SameText(std::string_view(value).substr(0, 4), "NTLM"))
            FOffered.Include(htsatNtlm);
    } else if (FieldValue(Line, "Proxy-Connection", value) || FieldValue(Line, "Connection", value)) {
        // Other values leave the keep-alive choice unchanged.
        if (SameText(value, "close"))
            FKeepsAlive = false;
        else if (SameText(value, "keep-alive"))
            FKeepsAlive = true;
    } else if (FieldValue(Line, "Transfer-Encoding", value)) {
        // Any coding but identity counts as chunked, which rules out dropping the body to keep the
        // connection.
        FChunked = !SameText(value, "identity");
    } else if (FieldValue(Line, "Content-Length", value)) {
        // Digits only, and no more than would ever be dropped: a longer
        // body ends the connection instead.
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
            TunnelError(kProtocolError, "The proxy's answer has a bad Content-Length: " + Line);
            return false;
        }
        // At most 18 digits stays below the int64 limit, so stoll cannot overflow here.
        FContentLength = std::stoll(value);
    }
    return true;
}

// E.g. "HTTP/1.1 407 Proxy Authentication Required" passes with status 407; "HTTP/1.1 099 x"
// fails, since a status may not start with 0.
bool TCustomHttpTunnelWSocket::StatusLine(const std::string& Line) {
    // "HTTP/1.x NNN reason"
    if (Line.size() < 12 || Line.compare(0, 7, "HTTP/1.") != 0 || (Line[7] != '0' && Line[7] != '1') ||
        Line[8] != ' ' || !std::isdigit(static_cast<unsigned char>(Line[9])) ||
        !std::isdigit(static_cast<unsigned char>(Line[10])) || !std::isdigit(static_cast<unsigned char>(Line[11])) ||
        (Line.size() > 12 && Line[12] != ' ') || Line[9] == '0') {
        TunnelError(kProtocolError, "The proxy's answer is not HTTP: " + Line.substr(0, 80));
        return false;
    }
    FLastResponse = Line;
    FHttp10 = Line[7] == '0';
    // HTTP/1.0 answers default to closing the connection and HTTP/1.1 to keeping it; a Connection
    // header may still change this.
    FKeepsAlive = !FHttp10;
    if (FHttp10 && FComponentOptions.Contains(wsoNoHttp10Tunnel)) {
        TunnelError(kNeedsHttp11, "Proxy server must support HTTP/1.1");
        return false;
    }
    // The three digits were checked above, so stoi cannot fail, and the result 100..999 ends the
    // sentinel state.
    FStatusCode = std::stoi(Line.substr(9, 3));
    return true;
}

bool TCustomHttpTunnelWSocket::HeaderEnd() {
    if (FStatusCode < 200) {  // an interim answer: the real one follows
        const std::string last = FLastResponse;
        // Resetting restores the sentinel, so the next line is read as a new status line.
        ResetAnswer();
        FLastResponse = last;
        return true;
    }
    if (FStatusCode < 300) {
        // Returning false stops header reading; the bytes after the blank line now belong to the
        // destination.
        OpenTunnel();
        return false;
    }
    // A refusal: its body is none of the tunnel's.
    if (FChunked || FContentLength > kMaxDroppedBody || (FContentLength < 0 && FKeepsAlive))
        FKeepsAlive = false;
    // A zero-length body needs no dropping, so the answer is complete at once.
    if (FKeepsAlive && FContentLength > 0) {
        FDroppingBody = true;
        return true;
    }
    return AnswerComplete();
}

bool TCustomHttpTunnelWSocket::DropBody() {
    // E.g. 100 body bytes outstanding with 40 buffered skips 40 and waits for 60 more; the next
    // read comes straight here.
    const std::int64_t take = std::min<std::int64_t>(FContentLength, FCount - FHead);
    FHead += static_cast<int>(take);
    FContentLength -= take;
    if (FContentLength > 0)
        return true;
    FDroppingBody = false;
    return AnswerComplete();
}

void TCustomHttpTunnelWSocket::OpenTunnel() {
    FAuth.Update(false, true);
    FTunnelState = htsData;
    // Whatever followed the 2xx header is the destination's first data; it is held for RecvChunk
    // and FBuf is emptied.
    FLeftover.Hold(FBuf.data() + FHead, FCount - FHead);
    FHead = FCount = 0;
    TriggerSessionConnected(0);  // through every layer: the connection is the destination's now
}

// A refusal read to its end: another attempt, or the refusal as the result.
bool TCustomHttpTunnelWSocket::AnswerComplete() {
    // Only 407 can lead to another attempt; any other refusal ends the tunnel, e.g. 403 is
    // reported as 21403.
    if (FStatusCode != 407) {
        TunnelError(FStatusCode, FLastResponse);
        return false;
    }
    FAuth.Update(true, false);
    const auto outcome = FAuth.Answer(FAuthType == htatNone ? THttpCredentials{} : FCredentials, FChallenges);
    if (outcome == THttpAuthSession::TOutcome::Unreadable) {
        TunnelError(FStatusCode, FAuth.Error());
        return false;
    }
    // Further attempts stop at kMaxAttempts, which bounds the CONNECTs per Connect.
    if (outcome != THttpAuthSession::TOutcome::Retry || FAttempts >= kMaxAttempts) {
        TunnelError(FStatusCode, FLastResponse);
        return false;
    }
    NextAttempt();
    return false;
}

void TCustomHttpTunnelWSocket::NextAttempt() {
    // The connection is reused only if it stays open and nothing follows the answer in FBuf.
    if (FKeepsAlive && FHead == FCount) {
        FTunnelState = htsConnected;
        SendConnectRequest();
        return;
    }
    // A new connection, made in the close of this one; NTLM starts over on it.
    FReconnect = true;
    // FReconnect makes TriggerSessionClosed connect again instead of reporting the close.
    DoClose(false, 0);
}

void TCustomHttpTunnelWSocket::TriggerSessionClosed(std::uint16_t ErrCode) {
    if (FReconnect) {
        // The destination goes back into address and port, since Connect reads them as the
        // destination and aims at the proxy itself.
        SetAddr(FDestAddr);
        SetPort(FDestPort);
        Connect();
        if (FState != wsClosed)
            return;
        FReconnect = false;  // reported by Connect; the application learns of the close
        return Base::TriggerSessionClosed(ErrCode);
    }
    // A close by the peer during negotiation, flagged in ResetToDefaults, is reported as a general
    // tunnel failure: error event, failed connect, then the close with that code.
    if (std::exchange(FNegotiationCut, false)) {
        FLastResponse = AnyErrorDesc(kGeneralFailure);
        if (OnHttpTunnelError) {
            EventScope scope(FEventDepth);
            OnHttpTunnelError(this, kGeneralFailure, FOffered, FLastResponse);
        }
        FTunnelState = htsData;
        TriggerSessionConnected(kGeneralFailure);
        ErrCode = kGeneralFailure;
    }
    Base::TriggerSessionClosed(ErrCode);
}

void TCustomHttpTunnelWSocket::TunnelError(int Code, const std::string& Msg) {
    // HTTP statuses move into the tunnel range, e.g. 407 becomes 21407; codes from 600 up pass
    // unchanged.
    if (Code < 600)
        Code += kProtocolError;
    FLastResponse = Msg;
    if (OnHttpTunnelError) {
        EventScope scope(FEventDepth);
        OnHttpTunnelError(this, static_cast<std::uint16_t>(Code), FOffered, Msg);
    }
    // htsData comes first, so TriggerSessionConnected reaches the base class and later events pass
    // through.
    FTunnelState = htsData;
    FReconnect = false;
    FHead = FCount = 0;
    // The handle is compared after the event, since a handler may close or reconnect the socket;
    // only an untouched socket is closed here.
    const TSocket handle = FHSocket;
    TriggerSessionConnected(static_cast<std::uint16_t>(Code));
    if (FHSocket == handle && handle != kInvalidSocket)
        DoClose(false, static_cast<std::uint16_t>(Code));
}

// ---- After the negotiation --------------------------------------------------------

void TCustomHttpTunnelWSocket::HandleCloseEvent(std::uint16_t Error) {
    // FPeerClosing is true only while the base class handles the close; the destructor clears it
    // even if that throws.
    struct Flag {
        bool& flag;
        ~Flag() { flag = false; }
    } closing{FPeerClosing = true};
    Base::HandleCloseEvent(Error);
}

void TCustomHttpTunnelWSocket::ResetToDefaults() {
    Base::ResetToDefaults();
    // A reset made while the peer's close is handled mid-negotiation, outside a planned reconnect,
    // is remembered for TriggerSessionClosed.
    FNegotiationCut = FPeerClosing && FTunnelState != htsData && !FReconnect;
    FTunnelState = htsData;
    FHead = FCount = 0;
    // Held bytes and buffer positions belong to one connection and go with it.
    FLeftover.Clear();
}

int TCustomHttpTunnelWSocket::RecvChunk(void* Buffer, int BufferSize, int Flags) {
    if (FTunnelState != htsData) {
        SetSocketLastError(WSAEWOULDBLOCK);
        return -1;  // the proxy's answer is the layer's own
    }
    if (FLeftover.Count() == 0)
        return Base::RecvChunk(Buffer, BufferSize, Flags);
    // A peek copies held bytes without removing them; only a real take counts as consumed.
    const bool peek = (Flags & kMsgPeek) != 0;
    const int n = FLeftover.Take(Buffer, BufferSize, peek);
    if (n > 0 && !peek)
        NoteDataConsumed();
    return n;
}

// Held bytes exist only after a negotiation, never during one.
int TCustomHttpTunnelWSocket::GetRcvdCount() {
    return FLeftover.Count() > 0 ? FLeftover.Count() : Base::GetRcvdCount();
}

long TCustomHttpTunnelWSocket::QueuedInput() {
    const long below = Base::QueuedInput();
    // A negative count from below is passed on untouched; otherwise the held bytes are added.
    return below < 0 ? below : below + FLeftover.Count();
}
