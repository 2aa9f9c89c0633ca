// A store of TLS client sessions that connections share, so that the
// connections after the first to a server resume its session instead of
// making a full handshake (no certificate exchange, no key exchange of its
// own). Hand one store (by std::shared_ptr) to every socket that should
// share; a socket without one keeps nothing.
//
// A resumed handshake checks no certificate: the peer's was checked when
// the session was made. So a session is offered only to a connection that
// would have accepted that peer itself: the same server name (the name the
// certificate was checked against and sent as SNI), the same port, and the
// same trust settings (CA file, verification on or off). A session made
// for host A, or with verification off, is never offered for host B or
// with verification on.
//
// Per peer the store keeps the latest resumable session: TLS 1.3 servers
// send their tickets after the handshake, often several, and each replaces
// the one before. One session may be offered to several connections; a
// server that takes each ticket once only answers the second offer with a
// full handshake, which is all that is lost. At most MaxPeers peers are
// kept; a new one pushes out the peer whose session was stored longest ago.
//
// Thread-safe: sockets on different threads may share one store. It holds
// a reference of its own on each session (OpenSSL counts them); the
// destructor drops them.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

struct ssl_st;
struct ssl_session_st;

class TSslSessionCache {
public:
    // Everything that must match for a session to be offered.
    struct TPeer {
        std::string ServerName;
        int Port = 0;
        std::string CaFile;
        bool VerifyPeer = true;
        bool operator==(const TPeer&) const = default;
    };

    static constexpr std::size_t kDefaultMaxPeers = 32;

    explicit TSslSessionCache(std::size_t MaxPeers = kDefaultMaxPeers);
    ~TSslSessionCache();
    TSslSessionCache(const TSslSessionCache&) = delete;
    TSslSessionCache& operator=(const TSslSessionCache&) = delete;

    // Makes Session Peer's latest, taking a reference of its own; a session
    // that cannot be resumed is not kept (the one before stays).
    void Keep(const TPeer& Peer, ssl_session_st* Session);
    // Sets Peer's session on Ssl, before its handshake, for the handshake
    // to offer; false when there is none.
    bool Offer(const TPeer& Peer, ssl_st* Ssl) const;
    // The number of peers with a session.
    std::size_t Count() const;

private:
    struct TEntry {
        TPeer Peer;
        ssl_session_st* Session;
    };

    std::size_t FMaxPeers;
    mutable std::mutex FLock;
    std::vector<TEntry> FEntries;  // the session stored longest ago first
};
