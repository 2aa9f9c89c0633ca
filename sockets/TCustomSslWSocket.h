// The TLS layer: a client-side TLS session over the connection, driven by
// the socket's own notifications. Nothing blocks and no thread is added:
// OpenSSL works on a BIO pair (two joined memory BIOs), and the layer moves
// ciphertext between that pair and the layer below as notifications come.
//
// Place in the chain. It sits above the proxy layers, so that TLS runs
// inside a SOCKS connection or an HTTP tunnel (those announce the open
// tunnel through NotifySessionConnected, which is where the handshake
// starts), and below line mode, time-outs and throttling, which therefore
// see plaintext. With SslEnable false (the default) every operation passes
// straight through and the socket behaves exactly as the layers below.
//
// What it intercepts, when TLS is on:
//   NotifySessionConnected(0)  starts the handshake instead of telling the
//                              application; the application's
//                              OnSessionConnected(0) fires once the handshake
//                              and the peer's certificate check are done. A
//                              failed handshake gives OnSessionConnected(E)
//                              and then OnSessionClosed(E), E one of the
//                              sslerror codes (SslErrorText says more).
//   TriggerDataAvailable       drives the handshake; afterwards passes on.
//   RecvChunk, QueuedInput,    Receive returns plaintext; the receive loop
//   GetRcvdCount               and RcvdCount count what OpenSSL holds too.
//   Connect, SendChunk,        queued plaintext is encrypted as the network
//   TryToSend                  takes it; OnDataSent waits for the ciphertext
//                              too. Data sent before the handshake is done
//                              waits for its end, except while a proxy layer
//                              below negotiates (ProxyNegotiating): its
//                              requests go out as they are.
//   ProxyNegotiating           true during the handshake too, so that line
//                              mode above leaves the handshake's reads alone.
//   HandleCloseEvent, DoClose  a graceful close encrypts what is queued and
//                              ends with close_notify. A peer that closes
//                              without close_notify gives OnSessionClosed
//                              (sslerror::Truncated) instead of 0: callers
//                              that read until the close must not take that
//                              as the end of the data. A reset stays a reset.
//
// Verification (unless SslVerifyPeer is false): the chain must lead to a CA
// of the trust store (SslCaFile, or the system's), and the certificate must
// name SslServerName (default: Addr) as a DNS name, or as an IP address
// when it is one. The name also goes out as SNI (DNS names only).
// With an SslSessionCache, a connection offers the session that an earlier
// one to the same name, port and trust settings left there, and leaves its
// own for the next (TSslSessionCache.h says why that keeps a resumed
// connection as strictly checked as a new one); a server that does not take
// the offer makes a full handshake.
// Only TLS 1.2 and 1.3 are offered. Client side only: TLS runs on the
// stream connections that Connect makes; Listen, Dup and datagram sockets
// stay plain.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sockets/SslErrors.h"
#include "sockets/TCustomSocksWSocket.h"
#include "sockets/TSslSessionCache.h"

class TSslContext;
struct ssl_st;
struct ssl_session_st;
struct bio_st;
struct x509_store_ctx_st;

class TCustomSslWSocket : public TCustomSocksWSocket {
    // The next layer down: the proxy layers.
    using Base = TCustomSocksWSocket;

public:
    TCustomSslWSocket();
    ~TCustomSslWSocket() override;

    // ---- Settings (refused unless closed) -----------------------------------
    bool SslEnable() const { return FSslEnable; }
    void SetSslEnable(bool Value);
    // The host the certificate must be for; empty: Addr.
    const std::string& SslServerName() const { return FSslServerName; }
    void SetSslServerName(const std::string& Value);
    // A PEM file of trusted CA certificates; empty: the system's store.
    const std::string& SslCaFile() const { return FSslCaFile; }
    void SetSslCaFile(const std::string& Value);
    // False accepts any certificate (encryption without authentication).
    bool SslVerifyPeer() const { return FSslVerifyPeer; }
    void SetSslVerifyPeer(bool Value);
    // Offered through ALPN, in order of preference, e.g. {"http/1.1"}.
    const std::vector<std::string>& SslAlpnProtocols() const { return FSslAlpnProtocols; }
    void SetSslAlpnProtocols(const std::vector<std::string>& Value);
    // Where sessions are kept for resumption; shared by the sockets that
    // should resume each other's. Null (the default): none is kept.
    const std::shared_ptr<TSslSessionCache>& SslSessionCache() const { return FSslSessionCache; }
    void SetSslSessionCache(std::shared_ptr<TSslSessionCache> Value);

    // ---- The session of the current (or last) connection ----------------------
    // True from the end of the handshake to the close.
    bool SslEstablished() const { return FSslState == sslData; }
    // "TLSv1.3", the cipher suite, the ALPN protocol the peer chose; empty
    // until the handshake of a connection is done. The peer certificate's
    // subject and issuer (one line, "CN=host,O=Org"), also of one that was
    // refused.
    const std::string& SslVersion() const { return FSslVersion; }
    const std::string& SslCipher() const { return FSslCipher; }
    const std::string& SslAlpnSelected() const { return FSslAlpnSelected; }
    const std::string& SslPeerSubject() const { return FSslPeerSubject; }
    const std::string& SslPeerIssuer() const { return FSslPeerIssuer; }
    // The handshake resumed a session of SslSessionCache: the certificate
    // above is the one checked when the session was made.
    bool SslSessionReused() const { return FSslSessionReused; }
    // Why the last connection failed or ended badly at the TLS level: the
    // code's text and the details; empty when it did not.
    const std::string& SslErrorText() const { return FSslErrorText; }

    void Connect() override;

protected:
    void NotifySessionConnected(std::uint16_t ErrCode) override;
    bool TriggerDataAvailable(std::uint16_t ErrCode) override;
    int RecvChunk(void* Buffer, int BufferSize, int Flags) override;
    long QueuedInput() override;
    int GetRcvdCount() override;
    int SendChunk(const void* Data, int Len) override;
    void TryToSend() override;
    void HandleReadEvent(std::uint16_t Error) override;
    void HandleCloseEvent(std::uint16_t Error) override;
    void DoClose(bool ShutdownFirst, std::uint16_t ErrCode) override;
    // The handshake is a negotiation below the layers above, as a proxy's
    // is: they pass received data through untouched until it is done.
    bool ProxyNegotiating() override;

private:
    enum TSslState { sslNone, sslHandshake, sslData };

    bool SettingRefused(const char* Name);
    void StartHandshake();
    void ContinueHandshake();
    void HandshakeDone();
    // Ends the TLS session of this connection with Code: a failed handshake
    // is reported through OnSessionConnected(Code) first; then the
    // connection closes with Code (what OpenSSL still had to say, an alert,
    // goes out first).
    void FailSsl(std::uint16_t Code, const std::string& Detail);
    // Why the handshake failed, from the verification result and OpenSSL's
    // error queue.
    std::uint16_t ClassifyHandshakeFailure(std::string& Detail);
    // A failure found inside a read or write: recorded, and the connection
    // is closed with it from the message loop.
    void FailLater(std::uint16_t Code, const std::string& Detail);
    void PostSelectEvent(std::uint32_t Kind, std::uint16_t Error);
    // Moves ciphertext from the layer below into the pair: >0 bytes taken, 0
    // the peer's end (the pair is told), -1 nothing now (SocketLastError:
    // would block, or the failure).
    int PullCiphertext();
    // Hands the pair's ciphertext to the layer below; false while some is
    // left (the layer would block, or failed).
    bool FlushCiphertext();
    // The pair's pending ciphertext, taken out of it.
    std::string DrainCiphertext();
    // Leaves TLS for this connection. Orderly: what Send accepted is
    // encrypted, close_notify follows, and all of it is queued (as is) for
    // the graceful close below; otherwise only what OpenSSL still owed the
    // peer is queued. The session is freed; the layer passes through again.
    void WindUp(bool Orderly);
    void FreeSsl();
    bool CloseNotifyReceived() const;
    // OpenSSL's verification callback: notes the peer's certificate, which
    // a failed handshake does not keep.
    static int NoteCertificate(int PreverifyOk, x509_store_ctx_st* Store);
    // OpenSSL's new-session callback: a session the peer gave (at the end
    // of a TLS 1.2 handshake, with each TLS 1.3 ticket) goes to the cache.
    static int KeepSession(ssl_st* Ssl, ssl_session_st* Session);

    bool FSslEnable = false;
    std::string FSslServerName;
    std::string FSslCaFile;
    bool FSslVerifyPeer = true;
    std::vector<std::string> FSslAlpnProtocols;
    std::shared_ptr<TSslContext> FSslContext;
    std::shared_ptr<TSslSessionCache> FSslSessionCache;
    TSslSessionCache::TPeer FSslPeer;  // the current connection's, for the cache

    TSslState FSslState = sslNone;
    ssl_st* FSsl = nullptr;
    bio_st* FNetBio = nullptr;   // the pair's outer end; OpenSSL has the inner one
    // Connected with TLS to come: what the application sends waits for the
    // handshake (a proxy's negotiation below goes out as it is).
    bool HoldsPlaintext() { return FSslAwaiting && !ProxyNegotiating(); }
    bool FSslAwaiting = false;
    bool FSslPeerEof = false;    // the layer below reported the end of the stream
    bool FSslPeerClosing = false;  // the close being handled is the peer's
    bool FSslFatal = false;      // OpenSSL failed: no more I/O on the session
    bool FSslReadPosted = false;  // a read notification for buffered plaintext is queued
    std::uint16_t FSslFailure = 0;  // FailLater's code, for the close

    std::string FSslVersion, FSslCipher, FSslAlpnSelected, FSslPeerSubject, FSslPeerIssuer;
    std::string FSslErrorText;
    bool FSslSessionReused = false;
};
