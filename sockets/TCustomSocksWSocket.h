// The SOCKS layer: reaches the destination (Addr, Port) through a SOCKS
// proxy of level 4, 4A or 5 (with user name and password for 5).
//
// With SocksServer set, Connect connects to the proxy instead; once that
// connection is up the layer exchanges the SOCKS messages itself, and only
// when the proxy has reached the destination does the application see
// OnSessionConnected(0). Bytes that came right behind the proxy's last
// reply are the destination's and reach the application as ordinary
// received data. Without a SOCKS server the layer passes everything
// through. Every close forgets SocksServer, SocksPort and SocksLevel: they
// are set again before each Connect (the HTTP client does so).
//
// What goes to the proxy: level 4 the destination's IPv4 address, resolved
// here (a name that does not resolve fails with 20017); level 4A the name
// as it is, for the proxy to resolve; level 5 a dotted Addr as an IPv4
// address, any other as a name for the proxy to resolve. A name, user name
// or password too long for the protocol (255 bytes each) fails at Connect
// through ReportError, before anything is sent.
//
// Bounded: replies are collected in a buffer of kReplyBufferSize bytes and
// checked field by field (versions, codes, address type and length) before
// anything is taken from them.
//
// Failures: OnSocksError(code, text), then OnSessionConnected(code) and
// OnSessionClosed(code), with the codes 20000 .. 20017 (SocketErrorTexts.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sockets/TCustomHttpTunnelWSocket.h"

enum TSocksState { socksData, socksNegociateMethods, socksAuthenticate, socksConnect };
enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };
enum TSocksAuthState { socksAuthStart, socksAuthSuccess, socksAuthFailure, socksAuthNotRequired };

using TSocksErrorEvent = std::function<void(void* Sender, int Error, const std::string& Msg)>;
using TSocksAuthStateEvent = std::function<void(void* Sender, TSocksAuthState AuthState)>;

class TCustomSocksWSocket : public TCustomHttpTunnelWSocket {
    using Base = TCustomHttpTunnelWSocket;

public:
    // Room for the longest reply: 7 bytes and a name of 255.
    static constexpr int kReplyBufferSize = 512;
    static constexpr std::size_t kMaxField = 255;

    const std::string& SocksServer() const { return FSocksServer; }
    void SetSocksServer(const std::string& Value);
    const std::string& SocksPort() const { return FSocksPort; }
    void SetSocksPort(const std::string& Value);
    const std::string& SocksLevel() const { return FSocksLevel; }
    void SetSocksLevel(const std::string& Value);
    std::string SocksUsercode;
    std::string SocksPassword;
    TSocksAuthentication SocksAuthentication = socksNoAuthentication;

    TSocksState SocksState() const { return FSocksState; }
    // What the proxy reported for the connection (level 5).
    const std::string& BoundAddr() const { return FBoundAddr; }
    const std::string& BoundPort() const { return FBoundPort; }

    TSocksErrorEvent OnSocksError;
    TSocketErrorEvent OnSocksConnected;
    TSocksAuthStateEvent OnSocksAuthState;

    void Connect() override;
    void Listen() override;

protected:
    bool ProxyNegotiating() override { return FSocksState != socksData || Base::ProxyNegotiating(); }
    bool SocksAssigned() const override { return !FSocksServer.empty(); }
    void ResetToDefaults() override;
    void TriggerSessionConnected(std::uint16_t ErrCode) override;
    void TriggerSessionClosed(std::uint16_t ErrCode) override;
    bool TriggerDataAvailable(std::uint16_t ErrCode) override;
    // Nothing while negotiating; after, FLeftover is served below.
    int RecvChunk(void* Buffer, int BufferSize, int Flags) override;

private:
    bool Level4() const { return FSocksLevel[0] == '4'; }
    // Why the settings cannot be sent, or "".
    std::string SettingsFault() const;
    void SendBytes(const std::string& Bytes, const std::string& Trace);
    void SendGreeting();
    void SendAuthentication();
    void SendConnectRequest();
    // Handles the replies in the buffer; false once the negotiation ended.
    bool HandleReplies();
    bool MethodReply();
    bool AuthenticationReply();
    bool ConnectReply5();
    bool ConnectReply4();
    // Takes Count bytes of the buffer's front.
    void Consume(int Count);
    void Connected();
    void SocksError(int Code, const std::string& Text);
    void FireAuthState(TSocksAuthState State);

    std::string FSocksServer, FSocksPort, FSocksLevel = "5";
    TSocksState FSocksState = socksData;
    std::uint8_t FSocksAuthNumber = 0;
    std::string FBoundAddr, FBoundPort;
    unsigned char FRcvBuf[kReplyBufferSize] = {};
    // FRcvBuf[FRcvHead..FRcvCnt): replies not handled yet.
    int FRcvHead = 0, FRcvCnt = 0;
    bool FNegotiationCut = false;
};
