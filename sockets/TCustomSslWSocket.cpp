#include "sockets/TCustomSslWSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "platform/SocketErrors.h"
#include "sockets/SocketErrorTexts.h"
#include "sockets/TSslContext.h"

using namespace platform;

namespace {

// The pair's buffers. Incoming: large enough that one read from the network
// takes what a fast connection has queued (several records). Outgoing:
// several full records, so that one SSL_write of a large block goes out in
// few sends.
constexpr std::size_t kIncomingBuffer = 256 * 1024;
constexpr std::size_t kOutgoingBuffer = 128 * 1024;

// A certificate name in one line, most specific part first ("CN=host,O=Org").
std::string NameText(X509_NAME* Name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return "";
    X509_NAME_print_ex(bio, Name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(std::max(len, 0L)));
    BIO_free(bio);
    return text;
}

// ALPN's wire form: each name preceded by its length.
std::string AlpnWireForm(const std::vector<std::string>& Protocols) {
    std::string wire;
    for (const auto& p : Protocols) {
        if (p.empty() || p.size() > 255)
            continue;
        wire += static_cast<char>(p.size());
        wire += p;
    }
    return wire;
}

}  // namespace

TCustomSslWSocket::TCustomSslWSocket() = default;

TCustomSslWSocket::~TCustomSslWSocket() {
    // What Send accepted still goes out, encrypted and followed by
    // close_notify, with the graceful close that the core's destructor makes.
    try {
        if (FSsl)
            WindUp(FState == wsConnected && !ResetsOnClose());
    } catch (...) {
        // Nothing may escape a destructor; the connection is closed anyway.
    }
    FreeSsl();
}

// ---- Settings ----------------------------------------------------------------

bool TCustomSslWSocket::SettingRefused(const char* Name) {
    if (FState == wsClosed)
        return false;
    ReportError(std::string("Cannot change ") + Name + " if not closed");
    return true;
}

void TCustomSslWSocket::SetSslEnable(bool Value) {
    if (Value != FSslEnable && !SettingRefused("SslEnable"))
        FSslEnable = Value;
}

void TCustomSslWSocket::SetSslServerName(const std::string& Value) {
    if (Value != FSslServerName && !SettingRefused("SslServerName"))
        FSslServerName = Value;
}

void TCustomSslWSocket::SetSslCaFile(const std::string& Value) {
    if (Value != FSslCaFile && !SettingRefused("SslCaFile"))
        FSslCaFile = Value;
}

void TCustomSslWSocket::SetSslVerifyPeer(bool Value) {
    if (Value != FSslVerifyPeer && !SettingRefused("SslVerifyPeer"))
        FSslVerifyPeer = Value;
}

void TCustomSslWSocket::SetSslAlpnProtocols(const std::vector<std::string>& Value) {
    if (Value != FSslAlpnProtocols && !SettingRefused("SslAlpnProtocols"))
        FSslAlpnProtocols = Value;
}

void TCustomSslWSocket::SetSslSessionCache(std::shared_ptr<TSslSessionCache> Value) {
    if (Value != FSslSessionCache && !SettingRefused("SslSessionCache"))
        FSslSessionCache = std::move(Value);
}

// ---- Handshake -----------------------------------------------------------------

void TCustomSslWSocket::Connect() {
    FSslAwaiting = FSslEnable;
    Base::Connect();
}

void TCustomSslWSocket::NotifySessionConnected(std::uint16_t ErrCode) {
    if (FSslAwaiting && ErrCode == 0 && FType == kSockStream)
        return StartHandshake();
    FSslAwaiting = false;  // no TLS on a datagram socket
    Base::NotifySessionConnected(ErrCode);
}

void TCustomSslWSocket::StartHandshake() {
    FreeSsl();
    FSslErrorText.clear();
    FSslVersion.clear();
    FSslCipher.clear();
    FSslAlpnSelected.clear();
    FSslPeerSubject.clear();
    FSslPeerIssuer.clear();
    FSslSessionReused = false;
    FSslAwaiting = FSslPeerEof = FSslPeerClosing = FSslFatal = FSslReadPosted = false;
    FSslFailure = 0;
    FSslState = sslHandshake;  // from here on a failure is the handshake's
    try {
        if (!FSslContext || !FSslContext->Matches(FSslCaFile, FSslVerifyPeer)) {
            FSslContext = std::make_shared<TSslContext>(FSslCaFile, FSslVerifyPeer);
            // Sessions go to the connection's cache, if it has one, never to
            // OpenSSL's own store.
            SSL_CTX* ctx = FSslContext->Get();
            SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
            SSL_CTX_sess_set_new_cb(ctx, &TCustomSslWSocket::KeepSession);
        }
    } catch (const ESocketException& e) {
        return FailSsl(sslerror::CaFile, e.what());
    }
    ERR_clear_error();
    BIO* inner = nullptr;
    FSsl = SSL_new(FSslContext->Get());
    if (!FSsl || BIO_new_bio_pair(&inner, kOutgoingBuffer, &FNetBio, kIncomingBuffer) != 1)
        return FailSsl(sslerror::HandshakeFailed, TakeSslErrorText("out of memory"));
    SSL_set_bio(FSsl, inner, inner);
    SSL_set_connect_state(FSsl);
    SSL_set_app_data(FSsl, this);
    if (FSslVerifyPeer)
        SSL_set_verify(FSsl, SSL_VERIFY_PEER, &TCustomSslWSocket::NoteCertificate);

    const std::string& name = FSslServerName.empty() ? FAddrStr : FSslServerName;
    // An address is checked against the certificate's IP entries and sent
    // without SNI, which carries host names only.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), name.c_str()) != 1) {
        ERR_clear_error();
        SSL_set_tlsext_host_name(FSsl, name.c_str());
        SSL_set_hostflags(FSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(FSsl, name.c_str());
    }
    FSslPeer = {name, FPortNum, FSslCaFile, FSslVerifyPeer};
    if (FSslSessionCache)
        FSslSessionCache->Offer(FSslPeer, FSsl);
    const std::string alpn = AlpnWireForm(FSslAlpnProtocols);
    if (!alpn.empty())
        SSL_set_alpn_protos(FSsl, reinterpret_cast<const unsigned char*>(alpn.data()),
                            static_cast<unsigned>(alpn.size()));
    if (LogOptionEnabled(loWsockInfo))
        WriteDebugLog(loWsockInfo, Identity() + " TLS handshake with " + name);
    ContinueHandshake();
}

// Runs the handshake as far as the ciphertext at hand allows; called again
// for each read notification until it is done or has failed.
void TCustomSslWSocket::ContinueHandshake() {
    for (;;) {
        ERR_clear_error();
        const int r = SSL_do_handshake(FSsl);
        // A failure to send shows as the peer's reset or close on the next read.
        FlushCiphertext();
        if (r == 1)
            return HandshakeDone();
        if (SSL_get_error(FSsl, r) != SSL_ERROR_WANT_READ) {
            std::string detail;
            const std::uint16_t code = ClassifyHandshakeFailure(detail);
            return FailSsl(code, detail);
        }
        const int got = PullCiphertext();
        if (got > 0)
            continue;
        const int error = SocketLastError();
        if (got < 0 && error == WSAEWOULDBLOCK)
            return;  // the rest comes with a later read notification
        return FailSsl(sslerror::ClosedInHandshake,
                       got == 0 ? "the peer closed the connection" : SocketErrorText(error));
    }
}

std::uint16_t TCustomSslWSocket::ClassifyHandshakeFailure(std::string& Detail) {
    const long verify = SSL_get_verify_result(FSsl);
    if (FSslVerifyPeer && verify != X509_V_OK) {
        ERR_clear_error();
        Detail = X509_verify_cert_error_string(verify);
        if (!FSslPeerSubject.empty())
            Detail += " (certificate " + FSslPeerSubject + ", issued by " + FSslPeerIssuer + ")";
        switch (verify) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return sslerror::CertExpired;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return sslerror::CertNotYetValid;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            Detail += ", not for " + (FSslServerName.empty() ? FAddrStr : FSslServerName);
            return sslerror::WrongHost;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return sslerror::UnknownCa;
        }
        return sslerror::BadCertificate;
    }
    const unsigned long e = ERR_peek_error();
    Detail = TakeSslErrorText("the peer ended the handshake");
    if (e == 0)
        return sslerror::ClosedInHandshake;  // the stream ended, nothing else went wrong
    switch (ERR_GET_REASON(e)) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_UNSUPPORTED_SSL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
        return sslerror::ProtocolVersion;
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return sslerror::ClosedInHandshake;
    }
    return sslerror::HandshakeFailed;
}

int TCustomSslWSocket::NoteCertificate(int PreverifyOk, x509_store_ctx_st* Store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(Store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<TCustomSslWSocket*>(SSL_get_app_data(ssl)) : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(Store);
    if (self && leaf && self->FSslPeerSubject.empty()) {
        self->FSslPeerSubject = NameText(X509_get_subject_name(leaf));
        self->FSslPeerIssuer = NameText(X509_get_issuer_name(leaf));
    }
    return PreverifyOk;
}

int TCustomSslWSocket::KeepSession(ssl_st* Ssl, ssl_session_st* Session) {
    auto* self = static_cast<TCustomSslWSocket*>(SSL_get_app_data(Ssl));
    if (self && self->FSslSessionCache)
        self->FSslSessionCache->Keep(self->FSslPeer, Session);
    return 0;  // OpenSSL keeps its own reference; the cache took one of its own
}

void TCustomSslWSocket::HandshakeDone() {
    FSslState = sslData;
    FSslVersion = SSL_get_version(FSsl);
    FSslCipher = SSL_get_cipher_name(FSsl);
    FSslSessionReused = SSL_session_reused(FSsl) == 1;
    const unsigned char* alpn = nullptr;
    unsigned alpnLen = 0;
    SSL_get0_alpn_selected(FSsl, &alpn, &alpnLen);
    FSslAlpnSelected.assign(reinterpret_cast<const char*>(alpn), alpn ? alpnLen : 0);
    if (X509* cert = SSL_get0_peer_certificate(FSsl)) {
        FSslPeerSubject = NameText(X509_get_subject_name(cert));
        FSslPeerIssuer = NameText(X509_get_issuer_name(cert));
    }
    if (LogOptionEnabled(loWsockInfo))
        WriteDebugLog(loWsockInfo, Identity() + " TLS established: " + FSslVersion + " " + FSslCipher +
                                       (FSslSessionReused ? ", session resumed" : ""));
    const TSocket handle = FHSocket;
    Base::NotifySessionConnected(0);
    if (FHSocket != handle || FSslState != sslData)
        return;  // the handler closed the connection
    TryToSend();  // what the application queued meanwhile
    // The first write notification tells that sending may begin; the
    // platform's own came during the handshake.
    if (bAllSent && FHSocket == handle)
        PostSelectEvent(FD_WRITE, 0);
}

// ---- Failures ----------------------------------------------------------------------

void TCustomSslWSocket::FailSsl(std::uint16_t Code, const std::string& Detail) {
    FSslErrorText = SslErrorDesc(Code) + (Detail.empty() ? "" : ": " + Detail);
    if (LogOptionEnabled(loWsockErr))
        WriteDebugLog(loWsockErr, Identity() + " " + FSslErrorText);
    const bool handshaking = FSslState == sslHandshake;
    const TSocket handle = FHSocket;
    WindUp(FState == wsConnected && !ResetsOnClose());
    if (handshaking) {
        Base::NotifySessionConnected(Code);
        if (FHSocket != handle)
            return;  // the handler closed it
    }
    DoClose(true, Code);
}

void TCustomSslWSocket::FailLater(std::uint16_t Code, const std::string& Detail) {
    FSslFatal = true;
    if (FSslFailure != 0)
        return;
    FSslFailure = Code;
    FSslErrorText = SslErrorDesc(Code) + (Detail.empty() ? "" : ": " + Detail);
    PostSelectEvent(FD_CLOSE, Code);
}

void TCustomSslWSocket::PostSelectEvent(std::uint32_t Kind, std::uint16_t Error) {
    PostToSelf(FMsg_WM_ASYNCSELECT, FHSocket, static_cast<std::intptr_t>(Kind | (std::uint32_t{Error} << 16)));
}

// ---- Ciphertext ------------------------------------------------------------------------

int TCustomSslWSocket::PullCiphertext() {
    if (FSslPeerEof)
        return 0;
    char* room = nullptr;
    const int space = BIO_nwrite0(FNetBio, &room);
    if (space <= 0) {
        SetSocketLastError(WSAEWOULDBLOCK);  // full: OpenSSL has to read first
        return -1;
    }
    const int got = Base::RecvChunk(room, space, 0);
    if (got > 0) {
        BIO_nwrite(FNetBio, &room, got);
        return got;
    }
    if (got == 0) {
        FSslPeerEof = true;
        BIO_shutdown_wr(FNetBio);
    }
    return got;
}

bool TCustomSslWSocket::FlushCiphertext() {
    char* data = nullptr;
    for (int pending; (pending = BIO_nread0(FNetBio, &data)) > 0;) {
        const int sent = Base::SendChunk(data, pending);
        if (sent <= 0) {
            if (sent == 0)
                SetSocketLastError(WSAEWOULDBLOCK);
            return false;
        }
        BIO_nread(FNetBio, &data, sent);
    }
    return true;
}

std::string TCustomSslWSocket::DrainCiphertext() {
    std::string out;
    char* data = nullptr;
    for (int pending; (pending = BIO_nread0(FNetBio, &data)) > 0;) {
        out.append(data, static_cast<std::size_t>(pending));
        BIO_nread(FNetBio, &data, pending);
    }
    return out;
}

// ---- Receiving -------------------------------------------------------------------------

bool TCustomSslWSocket::TriggerDataAvailable(std::uint16_t ErrCode) {
    if (FSslState != sslHandshake)
        return Base::TriggerDataAvailable(ErrCode);
    ContinueHandshake();
    return true;
}

// Fills Buffer with as much plaintext as the records at hand give: one call
// may span several records, and reads from the network only when OpenSSL
// has nothing left.
int TCustomSslWSocket::RecvChunk(void* Buffer, int BufferSize, int Flags) {
    if (FSslState == sslNone)
        return Base::RecvChunk(Buffer, BufferSize, Flags);
    if (FSslState == sslHandshake || BufferSize <= 0) {
        SetSocketLastError(WSAEWOULDBLOCK);
        return -1;
    }
    const bool peek = (Flags & kMsgPeek) != 0;
    auto* out = static_cast<char*>(Buffer);
    int total = 0;
    SetSocketLastError(WSAEWOULDBLOCK);
    while (total < BufferSize && !FSslFatal) {
        ERR_clear_error();
        const int n = peek ? SSL_peek(FSsl, out, BufferSize) : SSL_read(FSsl, out + total, BufferSize - total);
        if (n > 0) {
            total += n;
            if (peek)
                break;
            continue;
        }
        const int error = SSL_get_error(FSsl, n);
        if (error == SSL_ERROR_WANT_READ) {
            if (PullCiphertext() < 0)
                break;  // nothing more now; SocketLastError says why
            continue;   // more ciphertext, or the end: OpenSSL tells which
        }
        if (error == SSL_ERROR_ZERO_RETURN) {
            // close_notify: the data is complete. The peer's close follows,
            // but one that lingers must not leave the connection hanging.
            if (!FSslPeerClosing)
                PostSelectEvent(FD_CLOSE, 0);
            break;
        }
        // The end of the stream without close_notify (the close reports
        // it), or a record that cannot be read.
        const std::string reason = TakeSslErrorText("unreadable record");
        if (FSslPeerEof)
            FSslFatal = true;
        else
            FailLater(sslerror::ProtocolError, reason);
    }
    if (total > 0) {
        if (!peek)
            NoteDataConsumed();
        // The receive loop may stop before the application has read it all
        // (wsoNoReceiveLoop, a handler that reads nothing): a later read
        // notification offers the rest.
        if (!FSslReadPosted && QueuedInput() > 0) {
            FSslReadPosted = true;
            PostSelectEvent(FD_READ, 0);
        }
        return total;
    }
    if (FSslPeerEof || FSslFatal || (SSL_get_shutdown(FSsl) & SSL_RECEIVED_SHUTDOWN))
        return 0;  // the end, as a plain socket reports it
    return -1;
}

long TCustomSslWSocket::QueuedInput() {
    const long below = Base::QueuedInput();
    if (FSslState == sslNone || below < 0)
        return below;
    return below + SSL_pending(FSsl) + static_cast<long>(BIO_ctrl_pending(SSL_get_rbio(FSsl)));
}

// What Receive can return now. Records that carry no data (session
// tickets after the handshake) are read first so that they do not count.
int TCustomSslWSocket::GetRcvdCount() {
    if (FSslState == sslNone)
        return Base::GetRcvdCount();
    if (FSslState != sslData || FSslFatal)
        return 0;
    while (PullCiphertext() > 0) {
    }
    ERR_clear_error();
    char probe = 0;
    if (SSL_peek(FSsl, &probe, 1) <= 0)
        ERR_clear_error();
    // What was pulled off the socket no longer makes it readable, so its
    // read notification may never come: one of ours offers it instead.
    if (!FSslReadPosted && QueuedInput() > 0) {
        FSslReadPosted = true;
        PostSelectEvent(FD_READ, 0);
    }
    return SSL_pending(FSsl);
}

void TCustomSslWSocket::HandleReadEvent(std::uint16_t Error) {
    FSslReadPosted = false;
    Base::HandleReadEvent(Error);
}

// ---- Sending -----------------------------------------------------------------------------

int TCustomSslWSocket::SendChunk(const void* Data, int Len) {
    if (FSslState == sslNone && !HoldsPlaintext())
        return Base::SendChunk(Data, Len);
    if (FSslState != sslData || FSslFatal) {
        SetSocketLastError(WSAEWOULDBLOCK);  // held until the handshake is done (or the close)
        return -1;
    }
    // Records go out in order: what is pending first. When the pair is
    // full, SSL_write asks to be called again with the same bytes, which the
    // send chain does after the next write notification.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!FlushCiphertext())
            return -1;
        ERR_clear_error();
        const int n = SSL_write(FSsl, Data, Len);
        if (n > 0) {
            FlushCiphertext();  // a failure shows on the next call
            return n;
        }
        if (SSL_get_error(FSsl, n) != SSL_ERROR_WANT_WRITE) {
            FailLater(sslerror::ProtocolError, TakeSslErrorText("cannot encrypt"));
            break;
        }
    }
    SetSocketLastError(WSAEWOULDBLOCK);
    return -1;
}

void TCustomSslWSocket::TryToSend() {
    if (FSslState == sslNone) {
        if (!HoldsPlaintext())
            Base::TryToSend();
        return;
    }
    FlushCiphertext();
    if (FSslState == sslData)
        Base::TryToSend();
    // All is sent only once the last record has left the pair too.
    if (FSsl && BIO_ctrl_pending(FNetBio) > 0)
        bAllSent = false;
}

bool TCustomSslWSocket::ProxyNegotiating() {
    return FSslState == sslHandshake || Base::ProxyNegotiating();
}

// ---- Closing ---------------------------------------------------------------------------------

bool TCustomSslWSocket::CloseNotifyReceived() const {
    return FSsl && (SSL_get_shutdown(FSsl) & SSL_RECEIVED_SHUTDOWN);
}

void TCustomSslWSocket::HandleCloseEvent(std::uint16_t Error) {
    if (FSslState == sslNone || FHSocket == kInvalidSocket)
        return Base::HandleCloseEvent(Error);
    FSslPeerClosing = true;
    Base::HandleCloseEvent(Error);
    FSslPeerClosing = false;
}

void TCustomSslWSocket::DoClose(bool ShutdownFirst, std::uint16_t ErrCode) {
    if (FSslAwaiting) {
        FSslAwaiting = false;
        TakeUnsentData();  // never sent in the clear
    }
    if (FSslState != sslNone && FSslPeerClosing) {
        FSslPeerClosing = false;
        if (FSslState == sslHandshake)
            return FailSsl(FSslFailure != 0 ? FSslFailure : sslerror::ClosedInHandshake,
                           ErrCode != 0 ? SocketErrorText(ErrCode) : "the peer closed the connection");
        if (FSslFailure != 0) {
            ErrCode = FSslFailure;
        } else if (ErrCode == 0 && !CloseNotifyReceived()) {
            ErrCode = sslerror::Truncated;
            FSslErrorText = SslErrorDesc(ErrCode);
        }
    }
    if (FSslState != sslNone)
        WindUp(ShutdownFirst && FState == wsConnected && !ResetsOnClose());
    Base::DoClose(ShutdownFirst, ErrCode);
}

void TCustomSslWSocket::WindUp(bool Orderly) {
    if (!FSsl)
        return FreeSsl();
    // Plaintext never goes out as it is: what is not encrypted here is dropped.
    const std::string plain = TakeUnsentData();
    std::string out;
    if (Orderly && FSslState == sslData && !FSslFatal) {
        std::size_t done = 0;
        while (done < plain.size()) {
            out += DrainCiphertext();
            ERR_clear_error();
            const int n = SSL_write(FSsl, plain.data() + done,
                                    static_cast<int>(std::min<std::size_t>(plain.size() - done, 1u << 30)));
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (SSL_get_error(FSsl, n) != SSL_ERROR_WANT_WRITE)
                break;
        }
        out += DrainCiphertext();
        ERR_clear_error();
        SSL_shutdown(FSsl);  // queues close_notify
    }
    out += DrainCiphertext();  // also the alert of a failed handshake
    ERR_clear_error();
    FreeSsl();
    if (Orderly && !out.empty())
        PutDataInSendBuffer(out.data(), static_cast<int>(out.size()));
}

void TCustomSslWSocket::FreeSsl() {
    if (FSsl)
        SSL_free(FSsl);  // with the pair's inner end
    if (FNetBio)
        BIO_free(FNetBio);
    FSsl = nullptr;
    FNetBio = nullptr;
    FSslState = sslNone;
}
