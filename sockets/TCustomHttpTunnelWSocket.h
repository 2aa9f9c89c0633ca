// The HTTP tunnel layer: reaches the destination (Addr, Port) through an
// HTTP proxy with the CONNECT method.
//
// With HttpTunnelServer set, Connect connects to the proxy instead; once the
// connection is up the layer sends "CONNECT Addr:Port HTTP/1.1", reads the
// proxy's answer and answers its authentication challenges (Basic, Digest,
// NTLM, with the HTTP client's own authentication code), on the same
// connection when the proxy keeps it, else on a new one. Only when the
// proxy answers 2xx does the application see OnSessionConnected(0); bytes
// that came right behind that answer are the destination's and reach the
// application as ordinary received data. Without a tunnel server the layer
// passes everything through.
//
// Bounded: the answer is read into a buffer of HttpTunnelBufferSize bytes
// (a header line longer than that fails), its header may take at most
// kMaxHeaderBytes in all, and a refusal's body is dropped as it arrives, up
// to kMaxDroppedBody bytes (a longer or chunked one: the connection is
// closed instead and a new one made when there is another attempt).
//
// Failures: OnHttpTunnelError(code, schemes offered, text), then
// OnSessionConnected(code) and OnSessionClosed(code). Codes: 21000 + the
// status of a refusal (21407 credentials missing or refused, 21403, ...),
// 21000 for an unreadable or over-long answer, 21001 when the proxy closed
// during the negotiation, 21002 for an HTTP/1.0 proxy with
// wsoNoHttp10Tunnel. Settings refused while not closed go through
// ReportError.
//
// Contract with the layers above: ProxyNegotiating() is true from Connect
// until the tunnel is open or has failed; during it received data belongs
// to this layer, and RecvChunk gives the layers above nothing. A new
// connection after a 407 is made inside the close of the old one, which
// the application does not see (no OnSessionClosed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/auth/HttpAuthSession.h"
#include "platform/EnumSet.h"
#include "sockets/TCustomWSocket.h"
#include "sockets/TLeftoverBytes.h"

enum THttpTunnelAuthType { htatDetect, htatNone, htatBasic, htatDigest, htatNtlm };
enum THttpTunnelServerAuthType { htsatBasic, htsatNtlm, htsatDigest };
using THttpTunnelServerAuthTypes = platform::EnumSet<THttpTunnelServerAuthType>;
enum THttpTunnelState { htsData, htsConnecting, htsConnected, htsWaitResp0, htsWaitResp1, htsWaitResp2 };

using THttpTunnelErrorEvent = std::function<void(void* Sender, std::uint16_t ErrCode,
                                                 THttpTunnelServerAuthTypes TunnelServerAuthTypes,
                                                 const std::string& Msg)>;
// One line of a proxy negotiation for a trace: Outgoing is what goes to the
// proxy. Credentials are in it as sent (a tracer hides them).
using TProxyTraceEvent = std::function<void(void* Sender, bool Outgoing, const std::string& Line)>;

class TCustomHttpTunnelWSocket : public TCustomWSocket {
    using Base = TCustomWSocket;

public:
    static constexpr int kDefaultBufferSize = 4096, kMinBufferSize = 64;
    static constexpr int kMaxHeaderBytes = 65536;
    static constexpr std::int64_t kMaxDroppedBody = 1 << 20;
    // CONNECT requests per Connect, new connections included.
    static constexpr int kMaxAttempts = 6;

    const std::string& HttpTunnelServer() const { return FServer; }
    void SetHttpTunnelServer(const std::string& Value);
    const std::string& HttpTunnelPort() const { return FPortText; }
    void SetHttpTunnelPort(const std::string& Value);
    const std::string& HttpTunnelUsercode() const { return FCredentials.User; }
    void SetHttpTunnelUsercode(const std::string& Value);
    const std::string& HttpTunnelPassword() const { return FCredentials.Password; }
    void SetHttpTunnelPassword(const std::string& Value);
    THttpTunnelAuthType HttpTunnelAuthType() const { return FAuthType; }
    void SetHttpTunnelAuthType(THttpTunnelAuthType Value);
    int HttpTunnelBufferSize() const { return FBufferSize; }
    void SetHttpTunnelBufferSize(int Value);
    std::uint32_t HttpTunnelLmCompatLevel() const { return FAuth.LmCompatLevel; }
    void SetHttpTunnelLmCompatLevel(std::uint32_t Value) { FAuth.LmCompatLevel = Value; }

    THttpTunnelState HttpTunnelState() const { return FTunnelState; }
    // The scheme answered last (htatNone before any).
    THttpTunnelAuthType HttpTunnelCurrentAuthType() const;
    // The proxy's last status line, or the text of the last failure.
    const std::string& HttpTunnelLastResponse() const { return FLastResponse; }
    // The last status read; 21000 while none was.
    int HttpTunnelStatusCode() const { return FStatusCode; }
    THttpTunnelServerAuthTypes HttpTunnelServerAuthTypes() const { return FOffered; }

    TSocketErrorEvent OnHttpTunnelConnected;
    THttpTunnelErrorEvent OnHttpTunnelError;
    TProxyTraceEvent OnProxyTrace;

    void Connect() override;
    void Listen() override;

protected:
    bool ProxyNegotiating() override { return FTunnelState != htsData; }
    void TraceProxy(bool Outgoing, const std::string& Line);
    // Settings of the SOCKS layer above refuse a tunnel server and the other way round.
    virtual bool SocksAssigned() const { return false; }
    bool TunnelAssigned() const { return !FServer.empty(); }
    // The start of a Connect through a proxy: the usual checks, TCP only
    // (else TcpOnly), the destination's port resolved, and the core aimed
    // at the proxy (Host, and Port or DefaultPort) while Addr and Port keep
    // naming the destination for the layer's request. Reports the fault and
    // returns false.
    bool AimAtProxy(const std::string& Host, const std::string& Port, const char* DefaultPort, const char* TcpOnly);

    void ResetToDefaults() override;
    void HandleCloseEvent(std::uint16_t Error) override;
    // Inside the handling of the peer's close (a layer's negotiation cut short).
    bool PeerClosing() const { return FPeerClosing; }
    void TriggerSessionConnected(std::uint16_t ErrCode) override;
    void TriggerSessionClosed(std::uint16_t ErrCode) override;
    bool TriggerDataAvailable(std::uint16_t ErrCode) override;
    // Serve FLeftover before the socket's own input.
    int RecvChunk(void* Buffer, int BufferSize, int Flags) override;
    int GetRcvdCount() override;
    long QueuedInput() override;

    // The bytes behind the last reply of this layer's proxy or of the SOCKS
    // layer's (the two exclude each other): each hands them over as its
    // negotiation succeeds; every close forgets them.
    TLeftoverBytes FLeftover;

private:
    bool ChangeSetting(const char* Refusal);
    void SendConnectRequest();
    // Takes the complete lines of the buffer; false once the answer is done
    // with (the tunnel open, failed, or a new attempt under way).
    bool ReadHeaderLines();
    bool HeaderLine(const std::string& Line);
    bool StatusLine(const std::string& Line);
    bool HeaderEnd();
    bool DropBody();
    bool AnswerComplete();
    void OpenTunnel();
    void NextAttempt();
    void TunnelError(int Code, const std::string& Msg);
    void ResetAnswer();

    std::string FServer, FPortText;
    THttpCredentials FCredentials;
    THttpTunnelAuthType FAuthType = htatDetect;
    int FBufferSize = kDefaultBufferSize;
    THttpAuthSession FAuth{true};

    THttpTunnelState FTunnelState = htsData;
    std::string FDestination;  // "host:port" as the CONNECT request names it
    std::string FDestAddr, FDestPort;  // the settings, restored for a new connection
    int FAttempts = 0;
    bool FReconnect = false;
    bool FPeerClosing = false;
    // The proxy closed while the answer was awaited.
    bool FNegotiationCut = false;

    // The answer being read: FBuf[FHead..FCount) not handled yet.
    std::vector<char> FBuf;
    int FHead = 0, FCount = 0;
    int FHeaderBytes = 0;
    int FStatusCode = 21000;
    bool FHttp10 = false;
    bool FKeepsAlive = true;
    bool FChunked = false;
    std::int64_t FContentLength = -1;
    bool FDroppingBody = false;
    std::vector<std::string> FChallenges;
    THttpTunnelServerAuthTypes FOffered;
    std::string FLastResponse;
};
