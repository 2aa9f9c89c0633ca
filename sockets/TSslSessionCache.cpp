#include "sockets/TSslSessionCache.h"

#include <openssl/ssl.h>

#include <algorithm>

TSslSessionCache::TSslSessionCache(std::size_t MaxPeers) : FMaxPeers(std::max<std::size_t>(MaxPeers, 1)) {}

TSslSessionCache::~TSslSessionCache() {
    for (const TEntry& e : FEntries)
        SSL_SESSION_free(e.Session);
}

void TSslSessionCache::Keep(const TPeer& Peer, ssl_session_st* Session) {
    if (!Session || SSL_SESSION_is_resumable(Session) != 1)
        return;
    SSL_SESSION_up_ref(Session);
    const std::lock_guard<std::mutex> lock(FLock);
    const auto same = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.Peer == Peer; });
    if (same != FEntries.end()) {
        SSL_SESSION_free(same->Session);
        FEntries.erase(same);
    } else if (FEntries.size() >= FMaxPeers) {
        SSL_SESSION_free(FEntries.front().Session);
        FEntries.erase(FEntries.begin());
    }
    FEntries.push_back({Peer, Session});
}

bool TSslSessionCache::Offer(const TPeer& Peer, ssl_st* Ssl) const {
    SSL_SESSION* copy = nullptr;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        const auto same =
            std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.Peer == Peer; });
        if (same == FEntries.end() || SSL_SESSION_is_resumable(same->Session) != 1)
            return false;
        // Each connection gets a copy: OpenSSL writes to the session a
        // connection uses (a TLS 1.3 client marks it spent once resumed),
        // and the kept one must stay good for the others, on any thread.
        copy = SSL_SESSION_dup(same->Session);
    }
    const bool offered = copy && SSL_set_session(Ssl, copy) == 1;
    SSL_SESSION_free(copy);  // the connection holds its own reference
    return offered;
}

std::size_t TSslSessionCache::Count() const {
    const std::lock_guard<std::mutex> lock(FLock);
    return FEntries.size();
}
