// The client settings that TLS connections share: protocol versions (TLS
// 1.2 and 1.3 only), the trust anchors and whether the peer's certificate
// is verified at all. One context serves any number of connections, from
// any thread (OpenSSL counts its references); a socket keeps the one it
// made until its settings change.
#pragma once

#include <string>

struct ssl_ctx_st;

class TSslContext {
public:
    // CaFile empty: the system's trust store (/etc/ssl/certs, or what
    // SSL_CERT_FILE and SSL_CERT_DIR name). Raises ESocketException with the
    // reason when CaFile cannot be read or holds no certificate.
    TSslContext(const std::string& CaFile, bool VerifyPeer);
    ~TSslContext();
    TSslContext(const TSslContext&) = delete;
    TSslContext& operator=(const TSslContext&) = delete;

    ssl_ctx_st* Get() const { return FCtx; }
    bool Matches(const std::string& CaFile, bool VerifyPeer) const {
        return CaFile == FCaFile && VerifyPeer == FVerifyPeer;
    }

private:
    ssl_ctx_st* FCtx = nullptr;
    std::string FCaFile;
    bool FVerifyPeer = true;
};

// The text of the oldest error in OpenSSL's queue of this thread, which is
// then emptied; Default when there is none.
std::string TakeSslErrorText(const std::string& Default);
