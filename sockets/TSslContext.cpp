/*
 * Builds the TLS client context that connections share: only TLS 1.2 and 1.3, no renegotiation or
 * compression, the chosen verification mode, and trust anchors from CaFile or the system defaults.
 * A failure frees the context and raises ESocketException with OpenSSL's reason.
 */
#include "sockets/TSslContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "sockets/ESocketException.h"

std::string TakeSslErrorText(const std::string& Default) {
    const unsigned long e = ERR_get_error();
    // Empties the whole queue, not only the error taken, so a later failure on this thread reports
    // its own reason.
    ERR_clear_error();
    if (e == 0)
        return Default;
    const char* reason = ERR_reason_error_string(e);
    return reason ? reason : Default;
}

TSslContext::TSslContext(const std::string& CaFile, bool VerifyPeer) : FCaFile(CaFile), FVerifyPeer(VerifyPeer) {
    // Errors left by earlier calls would otherwise be reported as this constructor's reason.
    ERR_clear_error();
    FCtx = SSL_CTX_new(TLS_client_method());
    if (!FCtx)
        throw ESocketException("Cannot create a TLS context: " + TakeSslErrorText("out of memory"));
    SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(FCtx, TLS1_3_VERSION);
    SSL_CTX_set_options(FCtx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Records are written as far as the BIO pair has room; the send chain
    // offers the same bytes again, perhaps at a new address, after a would-block.
    SSL_CTX_set_mode(FCtx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(FCtx, VerifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    const bool loaded = CaFile.empty() ? SSL_CTX_set_default_verify_paths(FCtx) == 1
                                       : SSL_CTX_load_verify_locations(FCtx, CaFile.c_str(), nullptr) == 1;
    if (!loaded) {
        const std::string reason = TakeSslErrorText("no certificate found");
        // A throwing constructor never runs the destructor, so the context is freed here.
        SSL_CTX_free(FCtx);
        throw ESocketException((CaFile.empty() ? "cannot load the system trust store"
                                                : "cannot read the CA file \"" + CaFile + "\"") +
                               ": " + reason);
    }
}

TSslContext::~TSslContext() {
    SSL_CTX_free(FCtx);
}
