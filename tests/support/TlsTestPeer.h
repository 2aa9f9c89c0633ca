// A scripted TLS server on 127.0.0.1 for tests: it listens on a free port
// and, on its own thread, takes connections one after another, makes the
// TLS handshake with the certificate given and runs a script on each with
// OpenSSL's plain blocking calls. A connection whose handshake fails (the
// client refused the certificate) is closed without running the script.
// Reads time out after 10 seconds, so no script waits for ever. SIGPIPE is
// ignored from then on: a write to a client that has gone fails instead.
// Sessions: the server issues TLS 1.2 session IDs and tickets and TLS 1.3
// tickets, and resumes them, unless told to forget them after each
// connection; Resumptions counts the handshakes that resumed one.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "LoopbackPeer.h"

namespace testsupport {

class TlsTestPeer {
public:
    struct Options {
        std::string cert, key;
        // 0: TLS 1.2 and 1.3; TLS1_VERSION: a server stuck at TLS 1.0.
        int maxVersion = 0;
        int connections = 1;
        // Runs on the plain connection before the handshake (a proxy's part).
        std::function<void(int fd)> beforeHandshake;
        // 80 bytes: the keys that protect the tickets, so that two servers
        // take each other's; empty: random ones of this server.
        std::string ticketKeys;
        // A new context for each connection (an empty session cache, new
        // ticket keys): every offered session is refused.
        bool forgetSessions = false;
    };
    using Script = std::function<void(SSL* ssl, int fd)>;

    TlsTestPeer(const Options& options, Script script) {
        // Writing to a client that has gone must fail, not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        ctx_ = NewContext(options);
        listener_ = ListenOnLoopback(16, port_);
        thread_ = std::thread([this, options, script = std::move(script)] {
            for (int i = 0; i < options.connections; ++i) {
                const int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                timeval timeout{10, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                if (options.beforeHandshake)
                    options.beforeHandshake(fd);
                if (options.forgetSessions && i > 0) {
                    SSL_CTX_free(ctx_);
                    ctx_ = NewContext(options);
                }
                SSL* ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) == 1) {
                    ++handshakes_;
                    resumptions_ += SSL_session_reused(ssl) == 1;
                    script(ssl, fd);
                }
                SSL_free(ssl);
                ERR_clear_error();
                close(fd);
            }
        });
    }

    ~TlsTestPeer() {
        shutdown(listener_, SHUT_RDWR);  // ends an accept that never got a connection
        Join();
        close(listener_);
        SSL_CTX_free(ctx_);
    }
    TlsTestPeer(const TlsTestPeer&) = delete;
    TlsTestPeer& operator=(const TlsTestPeer&) = delete;

    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    int Handshakes() const { return handshakes_; }
    int Resumptions() const { return resumptions_; }

    // Script helpers.
    static void WriteAll(SSL* ssl, const std::string& data) {
        for (std::size_t done = 0; done < data.size();) {
            const int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Reads until count bytes came or the stream ended; closeNotify tells
    // whether it ended with close_notify.
    static std::string ReadAll(SSL* ssl, std::size_t count = std::string::npos, bool* closeNotify = nullptr) {
        std::string data;
        char buffer[16384];
        while (data.size() < count) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                if (closeNotify)
                    *closeNotify = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
                break;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
        return data;
    }
    // Reads an HTTP request header: up to the empty line.
    static std::string ReadHeader(SSL* ssl) {
        std::string data;
        char c = 0;
        while (data.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1)
            data += c;
        return data;
    }

private:
    static SSL_CTX* NewContext(const Options& options) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, options.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            throw std::runtime_error("cannot load the test certificate " + options.cert);
        }
        if (options.maxVersion != 0) {
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
            SSL_CTX_set_max_proto_version(ctx, options.maxVersion);
        }
        if (!options.ticketKeys.empty() &&
            SSL_CTX_set_tlsext_ticket_keys(ctx, const_cast<char*>(options.ticketKeys.data()),
                                           static_cast<long>(options.ticketKeys.size())) != 1) {
            SSL_CTX_free(ctx);
            throw std::runtime_error("the ticket keys are not 80 bytes");
        }
        SSL_CTX_set_alpn_select_cb(ctx, SelectHttp11, nullptr);
        return ctx;
    }

    static int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                            unsigned inlen, void*) {
        static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
        unsigned char* selected = nullptr;
        if (SSL_select_next_proto(&selected, outlen, http11, sizeof http11, in, inlen) != OPENSSL_NPN_NEGOTIATED)
            return SSL_TLSEXT_ERR_NOACK;
        *out = selected;
        return SSL_TLSEXT_ERR_OK;
    }

    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> handshakes_{0};
    std::atomic<int> resumptions_{0};
    std::thread thread_;
};

}  // namespace testsupport
