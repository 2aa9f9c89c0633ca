// The authentication of one side of an HTTP request: the origin server
// (status 401, WWW-Authenticate, Authorization) or a proxy (status 407,
// Proxy-Authenticate, Proxy-Authorization). It knows the schemes NTLM,
// Digest and Basic, which scheme is in use and how far it got, and what
// header value the next request carries. It does no input or output: the
// HTTP client (or a proxy tunnel) asks it for header values and hands it
// each answer.
//
// Life of a request, for one side:
//   Start               at the start of a request (a pre-emptive scheme
//                       may send credentials with the first request)
//   Authorization       the header value for each request sent, or ""
//   NewConnection       before a request goes out on a new connection
//   Update              when an answer has ended, with its status
//   Answer              when the answer is this side's challenge: Retry
//                       means the request is to be sent again
//
// States of the scheme in use: None (nothing sent) → Msg1 (credentials, or
// NTLM's negotiate message, go with the request) → Msg3 (NTLM only: the
// authenticate message goes with it) → Done (an answer other than the
// challenge came back). A challenge in Msg1 or Msg3 means the credentials
// were refused: the request ends with the challenge as its answer, except
// for NTLM's own challenge after the negotiate message and a Digest
// challenge that says the nonce was stale.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/auth/DigestAuth.h"
#include "http/auth/NtlmMessages.h"

enum THttpAuthType { httpAuthNone, httpAuthBasic, httpAuthNtlm, httpAuthDigest };

// Whether a challenge of that scheme may be answered (the challenge text
// as received is given); true unless the handler says otherwise.
using THttpAuthAllow = std::function<bool(THttpAuthType Scheme, const std::string& Challenge)>;

struct THttpCredentials {
    std::string User, Password;
    bool Given() const { return !User.empty() && !Password.empty(); }
};

class THttpAuthSession {
public:
    enum class TState { None, Msg1, Msg3, Done };
    enum class TOutcome {
        Retry,      // send the request again: it will carry the answer
        Refused,    // nothing to answer with: the challenge is the result
        Unreadable  // the challenge of the scheme in progress cannot be read: Error() says why
    };

    // Proxy: the side of a proxy (its states follow the connection).
    explicit THttpAuthSession(bool Proxy) : proxy_(Proxy) {}

    // Settings.
    bool AllowBasic = true, AllowDigest = true, AllowNtlm = true;
    std::uint32_t LmCompatLevel = 0;
    std::string Workstation;  // sent in NTLM's authenticate message
    THttpAuthAllow OnBeforeAuth;

    // A new request: everything starts over. With credentials, Preemptive
    // Basic or NTLM sends them (or the negotiate message) at once; a
    // proxy's scheme counts as done on a connection that carried it before.
    void Start(const THttpCredentials& Credentials, THttpAuthType Preemptive, bool SameConnection);

    // The value of the authorization header for a request with this method
    // and request target (as sent), or "" for none.
    std::string Authorization(const THttpCredentials& Credentials, const std::string& Method, const std::string& Uri);

    // The next request goes out on a new connection: NTLM, which
    // authenticates a connection, starts over, and a proxy's credentials go
    // with the request again.
    void NewConnection();

    // An answer ended. Challenged: its status is this side's challenge;
    // Passed: it is no challenge of either side.
    void Update(bool Challenged, bool Passed);

    // The answer was this side's challenge; Challenges are the values of
    // this side's challenge header lines, in the order received.
    TOutcome Answer(const THttpCredentials& Credentials, const std::vector<std::string>& Challenges);

    // Whether the negotiate message goes with the next request (which then
    // carries no body), and whether an NTLM handshake is under way (the
    // connection must stay open).
    bool NegotiatePending() const { return scheme_ == httpAuthNtlm && state_ == TState::Msg1; }
    bool NtlmInProgress() const { return scheme_ == httpAuthNtlm && (state_ == TState::Msg1 || state_ == TState::Msg3); }

    THttpAuthType Scheme() const { return scheme_; }
    TState State() const { return state_; }
    const TAuthDigestResponseInfo& DigestInfo() const { return digest_; }
    const TNTLM_Msg2_Info& NtlmChallenge() const { return ntlm_; }
    const std::string& Error() const { return error_; }

private:
    bool Allowed(THttpAuthType Scheme) const;
    bool Allow(THttpAuthType Scheme, const std::string& Challenge) const;
    // Starts the strongest allowed scheme that the challenges offer.
    bool Begin(const std::vector<std::string>& Challenges);
    TOutcome ContinueNtlm(const std::vector<std::string>& Challenges);
    TOutcome RetryStaleDigest(const std::vector<std::string>& Challenges);

    bool proxy_;
    THttpAuthType scheme_ = httpAuthNone;
    TState state_ = TState::None;
    TAuthDigestResponseInfo digest_;
    std::string cnonce_;
    TNTLM_Msg2_Info ntlm_;
    std::string error_;
};
