/*
 * Runs a SOCKS 4, 4A or 5 client negotiation on a connection to the proxy before the application
 * sees it. Connect aims the core at the proxy and sets the state to socksNegociateMethods. The
 * first TriggerSessionConnected then sends the SOCKS5 greeting or the SOCKS4 request, and
 * TriggerDataAvailable collects replies in FRcvBuf. HandleReplies passes them to the handler for
 * FSocksState, each of which either sends the next request, calls Connected (hands the trailing
 * bytes to FLeftover and reports success through every layer) or calls SocksError. RecvChunk gives
 * the layers above nothing until FSocksState is socksData.
 */
#include "sockets/TCustomSocksWSocket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/SocketErrors.h"
#include "platform/StringList.h"
#include "sockets/SocketErrorTexts.h"
#include "sockets/WSocketResolve.h"

using namespace platform;

namespace {

// A SOCKS5 reply code n maps to kGeneralFailure + n - 1, so code 5 (connection refused) gives
// 20008, which equals kConnectionRefused, and code 8 gives 20011, which equals kAddressType.
constexpr int kProtocolError = 20001, kVersionError = 20002, kMethodError = 20003, kGeneralFailure = 20004,
              kConnectionRefused = 20008, kAddressType = 20011, kUnassigned = 20012, kAuthFailed = 20015,
              kRejected = 20016, kResolveFailed = 20017;

// Big-endian, high byte first: port 1080 (0x0438) gives the bytes 0x04, 0x38.
std::string PortBytes(int Port) {
    return {static_cast<char>((Port >> 8) & 0xFF), static_cast<char>(Port & 0xFF)};
}

// An address in network order as its four bytes.
std::string AddressBytes(std::uint32_t Address) {
    // memcpy keeps the in-memory byte order, so no swapping happens here; the caller must already
    // pass network order.
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &Address, 4);
    return bytes;
}

}  // namespace

// ---- Settings -------------------------------------------------------------------

void TCustomSocksWSocket::SetSocksServer(const std::string& Value) {
    // Refused settings go through ReportError and leave the old value in place. A server that
    // clashes with an HTTP tunnel is cleared before the throw, so the refused value does not stay
    // set.
    if (FState != wsClosed)
        return ReportError("Can't change socks server if not closed");
    FSocksServer = std::string(TrimBlanks(Value));
    if (!FSocksServer.empty() && TunnelAssigned()) {
        FSocksServer.clear();
        throw std::runtime_error("Can't use Socks when HTTP proxy is used as well");
    }
}

void TCustomSocksWSocket::SetSocksPort(const std::string& Value) {
    if (FState != wsClosed)
        return ReportError("Can't change socks port if not closed");
    FSocksPort = std::string(TrimBlanks(Value));
}

void TCustomSocksWSocket::SetSocksLevel(const std::string& Value) {
    if (FState != wsClosed)
        return ReportError("Can't change socks level if not closed");
    // Only these four spellings are accepted. "4a" is stored as "4A", so later code compares
    // against a single spelling.
    if (Value != "4" && Value != "5" && Value != "4A" && Value != "4a")
        return ReportError("Invalid socks level. Must be 4, 4A or 5.");
    FSocksLevel = Value == "4a" ? "4A" : Value;
}

// Returns an empty string when the settings can be sent. The SOCKS5 fields carry a one-byte
// length, hence the 255-byte limits. Level 4 checks only the user id and ignores the password.
std::string TCustomSocksWSocket::SettingsFault() const {
    const std::size_t user = SocksUsercode.size(), password = SocksPassword.size();
    if (FAddrStr.size() > kMaxField)
        return "The host name is too long for a SOCKS proxy (at most 255 bytes)";
    if (Level4())
        return user > kMaxField ? "The SOCKS 4 user id is too long (at most 255 bytes)" : "";
    if (SocksAuthentication == socksAuthenticateUsercode && (user > kMaxField || password > kMaxField))
        return "The SOCKS 5 user name and password may have at most 255 bytes each";
    if (SocksAuthentication == socksAuthenticateUsercode && (user == 0 || password == 0))
        return "SOCKS 5 authentication needs a user name and a password";
    return "";
}

// ---- Connecting -----------------------------------------------------------------

void TCustomSocksWSocket::Connect() {
    // Without a SOCKS server the layer passes Connect straight through. Faults in the settings are
    // reported before any connection is made.
    if (!SocksAssigned())
        return Base::Connect();
    if (const std::string fault = SettingsFault(); !fault.empty())
        return ReportError("Connect: " + fault);
    if (!AimAtProxy(FSocksServer, FSocksPort, "1080", "TCP is the only protocol supported thru socks server"))
        return;
    // The state must be set before Base::Connect, because TriggerSessionConnected intercepts the
    // proxy connection only in socksNegociateMethods. The reply buffer and the bound address are
    // cleared so nothing carries over from an earlier negotiation.
    FSocksState = socksNegociateMethods;
    FRcvHead = FRcvCnt = 0;
    FBoundAddr.clear();
    FBoundPort.clear();
    Base::Connect();
    // A failed connect is already reported; returning to socksData stops later input from being
    // parsed as replies.
    if (FState == wsClosed)
        FSocksState = socksData;  // the connect failed and was reported
}

void TCustomSocksWSocket::Listen() {
    if (SocksAssigned())
        return ReportError("Listening is not supported thru socks server");
    Base::Listen();
}

// Only the TCP connection to the proxy is intercepted. OnSocksConnected sees it, while the
// application's session-connected event waits for the destination. On error the state drops to
// data and the code passes up unchanged.
void TCustomSocksWSocket::TriggerSessionConnected(std::uint16_t ErrCode) {
    if (FSocksState != socksNegociateMethods)
        return Base::TriggerSessionConnected(ErrCode);
    if (OnSocksConnected) {
        EventScope scope(FEventDepth);
        OnSocksConnected(this, ErrCode);
    }
    if (ErrCode != 0) {
        FSocksState = socksData;
        return Base::TriggerSessionConnected(ErrCode);
    }
    // SOCKS4 has no method negotiation, so the connect request goes out at once.
    if (Level4())
        SendConnectRequest();
    else
        SendGreeting();
}

void TCustomSocksWSocket::SendBytes(const std::string& Bytes, const std::string& Trace) {
    TraceProxy(true, Trace);
    SendStr(Bytes);
}

void TCustomSocksWSocket::SendGreeting() {
    // The greeting offers exactly one method (0 or 2), as the bytes 5, 1, method. MethodReply
    // later checks FSocksAuthNumber against the method the proxy chose.
    FSocksAuthNumber = SocksAuthentication == socksNoAuthentication ? 0 : 2;
    SendBytes({5, 1, static_cast<char>(FSocksAuthNumber)},
              FSocksAuthNumber ? "SOCKS5 greeting: user name/password" : "SOCKS5 greeting: no authentication");
}

void TCustomSocksWSocket::SendAuthentication() {
    FSocksState = socksAuthenticate;
    FireAuthState(socksAuthStart);
    // Each field carries a one-byte length: user "ab" with password "xyz" gives 1, 2, 'a', 'b', 3,
    // 'x', 'y', 'z'.
    const std::string message = std::string{1, static_cast<char>(SocksUsercode.size())} + SocksUsercode +
                                static_cast<char>(SocksPassword.size()) + SocksPassword;
    SendBytes(message, "SOCKS5 authenticate as " + SocksUsercode);
}

void TCustomSocksWSocket::SendConnectRequest() {
    // The state is set first so the reply is parsed by the connect handler. For SOCKS5, a name
    // such as "example.org" on port 443 gives 5, 1, 0, 3, 11, the name, then 0x01, 0xBB; a dotted
    // address uses type 1 with its four bytes.
    FSocksState = socksConnect;
    std::uint32_t address = 0;
    const bool dotted = ParseDottedAddress(FAddrStr, address);
    const std::string target = FAddrStr + ":" + std::to_string(FPortNum);
    if (!Level4()) {
        const std::string where = dotted ? std::string{1} + AddressBytes(address)
                                         : std::string{3, static_cast<char>(FAddrStr.size())} + FAddrStr;
        return SendBytes(std::string{5, 1, 0} + where + PortBytes(FPortNum), "SOCKS5 connect to " + target);
    }
    std::string message = std::string{4, 1} + PortBytes(FPortNum);
    if (FSocksLevel == "4A" && !dotted) {
        message += AddressBytes(0x01000000u) + SocksUsercode + '\0' + FAddrStr + '\0';  // 0.0.0.1: a name follows
        return SendBytes(message, "SOCKS4A connect to " + target);
    }
    // Plain SOCKS4 needs a numeric address, so the name is resolved here. A failure ends the
    // negotiation with code 20017.
    try {
        address = ResolveHost(FAddrStr);
    } catch (const std::exception& e) {
        return SocksError(kResolveFailed, std::string("ESocketException ") + e.what());
    }
    message += AddressBytes(address) + SocksUsercode + '\0';
    SendBytes(message, "SOCKS4 connect to " + DottedAddressText(address) + ":" + std::to_string(FPortNum));
}

// ---- Replies ----------------------------------------------------------------------

bool TCustomSocksWSocket::TriggerDataAvailable(std::uint16_t ErrCode) {
    // Outside the negotiation everything passes through. Below, unread reply bytes are moved to
    // the front, so each read can fill the rest of the fixed buffer.
    if (FSocksState == socksData)
        return Base::TriggerDataAvailable(ErrCode);
    if (ErrCode != 0) {
        SocksError(ErrCode, "data receive error");
        return false;
    }
    if (FRcvHead > 0) {
        std::memmove(FRcvBuf, FRcvBuf + FRcvHead, static_cast<std::size_t>(FRcvCnt - FRcvHead));
        FRcvCnt -= FRcvHead;
        FRcvHead = 0;
    }
    const int got = Base::RecvChunk(FRcvBuf + FRcvCnt, kReplyBufferSize - FRcvCnt, 0);
    // A failed or empty read means the reply must wait for more data.
    if (got <= 0)
        return true;
    FRcvCnt += got;
    // This re-entry happens only after success with bytes behind the reply. The state is now
    // socksData, so the virtual call delivers them through every layer, served first from
    // FLeftover.
    if (!HandleReplies() && FSocksState == socksData && FHSocket != kInvalidSocket && FLeftover.Count() > 0)
        return TriggerDataAvailable(0);  // the destination's first bytes, through every layer
    return true;
}

// Returns true to wait for more input and false once the negotiation has ended or a handler
// stopped. A pass that moves neither the read position nor the state means the reply is still
// incomplete.
bool TCustomSocksWSocket::HandleReplies() {
    for (;;) {
        const TSocksState before = FSocksState;
        const int head = FRcvHead;
        bool goOn = false;
        switch (FSocksState) {
        case socksNegociateMethods: goOn = MethodReply(); break;
        case socksAuthenticate: goOn = AuthenticationReply(); break;
        case socksConnect: goOn = Level4() ? ConnectReply4() : ConnectReply5(); break;
        default: return false;
        }
        if (!goOn || FSocksState == socksData)
            return false;
        if (FRcvHead == head && FSocksState == before)
            return true;  // the reply is not complete yet
        // After a step that sent a new request, the proxy cannot yet have answered it. For
        // example, two method-reply bytes followed by two more bytes in the same read is a
        // protocol error.
        if (FRcvHead < FRcvCnt) {
            // The proxy spoke before it was asked.
            SocksError(kProtocolError, "too much data available");
            return false;
        }
    }
}

bool TCustomSocksWSocket::MethodReply() {
    if (Level4()) {
        SocksError(kProtocolError, "TWSocket logic error");
        return false;
    }
    if (FRcvCnt - FRcvHead < 2)
        return true;
    const unsigned char version = FRcvBuf[FRcvHead], method = FRcvBuf[FRcvHead + 1];
    Consume(2);
    if (version != 5) {
        SocksError(kVersionError, "socks version error");
        return false;
    }
    TraceProxy(false, "SOCKS5 method " + std::to_string(method));
    if (method == 0) {
        if (FSocksAuthNumber != 0)
            FireAuthState(socksAuthNotRequired);
        SendConnectRequest();
    } else if (method == 2 && FSocksAuthNumber == 2) {
        SendAuthentication();
    } else {
        SocksError(kMethodError, "authentification method not acceptable");
        return false;
    }
    // The send above may have failed and closed the connection; false then stops the loop.
    return FHSocket != kInvalidSocket;
}

bool TCustomSocksWSocket::AuthenticationReply() {
    if (FRcvCnt - FRcvHead < 2)
        return true;
    const unsigned char version = FRcvBuf[FRcvHead], status = FRcvBuf[FRcvHead + 1];
    Consume(2);
    TraceProxy(false, "SOCKS5 authentication status " + std::to_string(status));
    // Success requires both a version byte of 1 and a status of 0.
    if (version != 1 || status != 0) {
        FireAuthState(socksAuthFailure);
        SocksError(kAuthFailed, "socks authentication failed");
        return false;
    }
    FireAuthState(socksAuthSuccess);
    SendConnectRequest();
    return FHSocket != kInvalidSocket;
}

// The version and reply code are checked as soon as their bytes are present, so a refusal is
// reported before the whole reply arrives.
bool TCustomSocksWSocket::ConnectReply5() {
    const int have = FRcvCnt - FRcvHead;
    const unsigned char* reply = FRcvBuf + FRcvHead;
    if (have >= 1 && reply[0] != 5) {
        SocksError(kVersionError, "socks version error");
        return false;
    }
    if (have >= 2 && reply[1] != 0) {
        static const char* const texts[] = {"",
                                            "general SOCKS server failure",
                                            "connection not allowed by ruleset",
                                            "network unreachable",
                                            "host unreachable",
                                            "connection refused",
                                            "time to live expired",
                                            "command not supported",
                                            "address type not supported"};
        const int code = reply[1];
        if (code <= 8)
            SocksError(kGeneralFailure + code - 1, texts[code]);
        else
            SocksError(kUnassigned, "unassigned error #" + std::to_string(code));
        return false;
    }
    if (have < 5)
        return true;
    // Its length follows from the address type.
    const unsigned char type = reply[3];
    // The length is the fixed 4-byte header plus the address plus 2 port bytes: IPv4 is 10, IPv6
    // is 22, and a 9-byte name gives 7 + 9 = 16.
    const int length = type == 1 ? 10 : type == 3 ? 7 + reply[4] : type == 4 ? 22 : 0;
    if (length == 0) {
        SocksError(kAddressType, "address type not supported");
        return false;
    }
    if (have < length)
        return true;
    if (type == 1) {
        std::uint32_t address = 0;
        std::memcpy(&address, reply + 4, 4);
        FBoundAddr = DottedAddressText(address);
    } else if (type == 3) {
        FBoundAddr.assign(reinterpret_cast<const char*>(reply + 5), reply[4]);
    } else {
        FBoundAddr.clear();
        for (int i = 0; i < 16; i += 2) {
            char group[8];
            // Each of the eight groups is written in hex without leading zeros or "::" shortening,
            // for example "2001:db8:0:0:0:0:0:1".
            std::snprintf(group, sizeof group, "%s%x", i ? ":" : "", (reply[4 + i] << 8) | reply[5 + i]);
            FBoundAddr += group;
        }
    }
    FBoundPort = std::to_string((reply[length - 2] << 8) | reply[length - 1]);
    Consume(length);
    TraceProxy(false, "SOCKS5 connected, bound to " + FBoundAddr + ":" + FBoundPort);
    // Connected sets socksData, so HandleReplies stops after this true.
    Connected();
    return true;
}

bool TCustomSocksWSocket::ConnectReply4() {
    // The SOCKS4 reply is always 8 bytes: version 0, status, then a port and address that are
    // ignored here. Status 90 means granted.
    if (FRcvCnt - FRcvHead < 8)
        return true;
    const unsigned char version = FRcvBuf[FRcvHead], status = FRcvBuf[FRcvHead + 1];
    Consume(8);
    if (version != 0) {
        SocksError(kVersionError, "socks version error");
        return false;
    }
    TraceProxy(false, "SOCKS4 status " + std::to_string(status));
    switch (status) {
    case 90: Connected(); return true;
    case 91: SocksError(kRejected, "request rejected or failed"); return false;
    case 92: SocksError(kConnectionRefused, "connection refused"); return false;
    case 93: SocksError(kAuthFailed, "authentification failed"); return false;
    default: SocksError(kUnassigned, "unassigned error #" + std::to_string(status)); return false;
    }
}

void TCustomSocksWSocket::Consume(int Count) {
    FRcvHead += Count;
}

void TCustomSocksWSocket::Connected() {
    FSocksState = socksData;
    // The bytes behind the reply are saved before the buffer is reset, because the
    // session-connected handlers may already read them.
    FLeftover.Hold(FRcvBuf + FRcvHead, FRcvCnt - FRcvHead);
    FRcvHead = FRcvCnt = 0;
    TriggerSessionConnected(0);  // through every layer: the connection is the destination's now
}

void TCustomSocksWSocket::FireAuthState(TSocksAuthState State) {
    if (!OnSocksAuthState)
        return;
    EventScope scope(FEventDepth);
    OnSocksAuthState(this, State);
}

void TCustomSocksWSocket::SocksError(int Code, const std::string& Text) {
    TraceProxy(false, "SOCKS error " + std::to_string(Code) + ": " + Text);
    if (OnSocksError) {
        EventScope scope(FEventDepth);
        OnSocksError(this, Code, Text);
    }
    // The state returns to data before TriggerSessionConnected so the event is not intercepted
    // again and reaches the layers above with the code. The close is skipped when a handler
    // already closed or reconnected, which shows as a changed handle.
    FSocksState = socksData;
    FRcvHead = FRcvCnt = 0;
    const TSocket handle = FHSocket;
    TriggerSessionConnected(static_cast<std::uint16_t>(Code));
    if (FHSocket == handle && handle != kInvalidSocket)
        DoClose(false, static_cast<std::uint16_t>(Code));
}

// ---- Closing and after the negotiation -----------------------------------------------

void TCustomSocksWSocket::ResetToDefaults() {
    Base::ResetToDefaults();
    // Only a close by the peer during a negotiation counts as cut short. An interrupted
    // authentication also reports socksAuthFailure. The failure itself is reported in
    // TriggerSessionClosed.
    FNegotiationCut = PeerClosing() && FSocksState != socksData;
    if (FNegotiationCut && FSocksState == socksAuthenticate)
        FireAuthState(socksAuthFailure);
    FSocksState = socksData;
    FSocksServer.clear();
    FSocksPort.clear();
    static const std::string kDefaultLevel = "5";
    FSocksLevel = kDefaultLevel;
    FRcvHead = FRcvCnt = 0;
}

void TCustomSocksWSocket::TriggerSessionClosed(std::uint16_t ErrCode) {
    // exchange clears the flag, so the cut is reported once. The application gets OnSocksError,
    // session-connected with 20004, then session-closed with 20004 instead of the original code.
    if (std::exchange(FNegotiationCut, false)) {
        const std::string text = AnyErrorDesc(kGeneralFailure);
        TraceProxy(false, "SOCKS error " + std::to_string(kGeneralFailure) + ": " + text);
        if (OnSocksError) {
            EventScope scope(FEventDepth);
            OnSocksError(this, kGeneralFailure, text);
        }
        TriggerSessionConnected(kGeneralFailure);
        ErrCode = kGeneralFailure;
    }
    Base::TriggerSessionClosed(ErrCode);
}

int TCustomSocksWSocket::RecvChunk(void* Buffer, int BufferSize, int Flags) {
    if (FSocksState == socksData)
        return Base::RecvChunk(Buffer, BufferSize, Flags);  // the bytes behind the last reply first
    SetSocketLastError(WSAEWOULDBLOCK);
    return -1;  // the proxy's replies are the layer's own
}
