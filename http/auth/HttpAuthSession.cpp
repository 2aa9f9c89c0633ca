/*
 * Runs one side's authentication as a state machine over scheme_ and state_. Answer turns the
 * challenge values into the next scheme and state, and Authorization turns that pair into the
 * header value. Update and NewConnection move the state as answers end and connections change.
 * Challenges are looked at last-received first, and the Digest parameters and NTLM challenge read
 * from them are kept for the requests that follow.
 */
#include "http/auth/HttpAuthSession.h"

#include <algorithm>

#include "http/auth/Base64.h"
#include "http/auth/HttpChallenge.h"
#include "platform/StringList.h"

namespace {

struct TFound {
    THttpChallenge challenge;
    std::string line;  // the header value it came from
};

// Every challenge in the values, the last one received first.
std::vector<TFound> ChallengesLastFirst(const std::vector<std::string>& values) {
    // Values are walked from the end, and each value's challenges from its end: "Basic, NTLM"
    // followed by a line "Digest" gives Digest, NTLM, Basic.
    std::vector<TFound> found;
    for (auto v = values.rbegin(); v != values.rend(); ++v) {
        auto challenges = ParseChallenges(*v);
        for (auto c = challenges.rbegin(); c != challenges.rend(); ++c)
            found.push_back({std::move(*c), *v});
    }
    return found;
}

const char* SchemeName(THttpAuthType scheme) {
    switch (scheme) {
    case httpAuthBasic: return "Basic";
    case httpAuthNtlm: return "NTLM";
    case httpAuthDigest: return "Digest";
    default: return "";
    }
}

}  // namespace

void THttpAuthSession::Start(const THttpCredentials& Credentials, THttpAuthType Preemptive, bool SameConnection) {
    scheme_ = httpAuthNone;
    state_ = TState::None;
    error_.clear();
    if (!Credentials.Given() || Preemptive == httpAuthNone || !Allowed(Preemptive))
        return;
    scheme_ = Preemptive;
    // A proxy connection that already carried the credentials counts as authenticated, so nothing
    // is sent until a challenge resets the state. A pre-emptive Digest keeps state None, so
    // Authorization gives "" until Answer has read a challenge.
    if (proxy_ && SameConnection)
        state_ = TState::Done;
    else if (Preemptive != httpAuthDigest)  // Digest needs a challenge first
        state_ = TState::Msg1;
}

std::string THttpAuthSession::Authorization(const THttpCredentials& Credentials, const std::string& Method,
                                            const std::string& Uri) {
    if (!Credentials.Given())
        return "";
    if (scheme_ == httpAuthBasic && state_ == TState::Msg1)
        return "Basic " + Base64FromBytes(Credentials.User + ":" + Credentials.Password);
    // Digest answers a challenge it has read (a pre-emptive one waits for it).
    if (scheme_ == httpAuthDigest && state_ == TState::Msg1 && !digest_.Nonce.empty())
        return "Digest " + DigestCredentialsText(Credentials.User, Credentials.Password, Method, Uri, digest_, cnonce_);
    if (scheme_ == httpAuthNtlm && state_ == TState::Msg1)
        return "NTLM " + NtlmNegotiateMessage("", "", LmCompatLevel);
    if (scheme_ == httpAuthNtlm && state_ == TState::Msg3) {
        std::string domain, user;
        NtlmSplitUser(Credentials.User, domain, user);
        return "NTLM " + NtlmAuthenticateMessage(domain, Workstation, user, LmCompatLevel, ntlm_, Credentials.Password);
    }
    return "";
}

void THttpAuthSession::NewConnection() {
    // NTLM restarts from the negotiate message in every state but None, Done included, since its
    // handshake belongs to the connection; a proxy's finished Basic or Digest sends its
    // credentials again.
    if ((scheme_ == httpAuthNtlm && state_ != TState::None) || (proxy_ && state_ == TState::Done))
        state_ = TState::Msg1;
}

void THttpAuthSession::Update(bool Challenged, bool Passed) {
    // NTLM's Msg1 carries only the negotiate message, so an answer that passes it does not make
    // the scheme Done. A challenge after Done drops back to None, so the next Answer picks a
    // scheme afresh.
    const bool sent = (state_ == TState::Msg1 && scheme_ != httpAuthNtlm) || state_ == TState::Msg3;
    if (sent && Passed)
        state_ = TState::Done;
    else if (state_ == TState::Done && Challenged)
        state_ = TState::None;
}

THttpAuthSession::TOutcome THttpAuthSession::Answer(const THttpCredentials& Credentials,
                                                    const std::vector<std::string>& Challenges) {
    error_.clear();
    if (!Credentials.Given())
        return TOutcome::Refused;
    if (state_ == TState::None)
        return Begin(Challenges) ? TOutcome::Retry : TOutcome::Refused;
    if (scheme_ == httpAuthNtlm && state_ == TState::Msg1)
        return ContinueNtlm(Challenges);
    // A Digest refusal is retried only when the server marks the nonce stale.
    if (scheme_ == httpAuthDigest && state_ == TState::Msg1)
        return RetryStaleDigest(Challenges);
    // The credentials went out and came back refused: give up.
    state_ = TState::None;
    return TOutcome::Refused;
}

bool THttpAuthSession::Allowed(THttpAuthType Scheme) const {
    return (Scheme == httpAuthBasic && AllowBasic) || (Scheme == httpAuthDigest && AllowDigest) ||
           (Scheme == httpAuthNtlm && AllowNtlm);
}

bool THttpAuthSession::Allow(THttpAuthType Scheme, const std::string& Challenge) const {
    return !OnBeforeAuth || OnBeforeAuth(Scheme, Challenge);
}

bool THttpAuthSession::Begin(const std::vector<std::string>& Challenges) {
    const std::vector<TFound> found = ChallengesLastFirst(Challenges);
    // Schemes are tried strongest first, and within a scheme the latest challenge first. A
    // challenge the handler refuses, or a Digest one that cannot be answered, passes to the next.
    for (THttpAuthType scheme : {httpAuthNtlm, httpAuthDigest, httpAuthBasic}) {
        if (!Allowed(scheme))
            continue;
        for (const TFound& f : found) {
            if (!f.challenge.IsScheme(SchemeName(scheme)) || !Allow(scheme, f.line))
                continue;
            if (scheme == httpAuthDigest) {
                // digest_ is overwritten even by a challenge that fails the check; one that passes
                // later overwrites it again.
                DigestChallengeRead(f.challenge, digest_);
                if (!DigestChallengeCheck(digest_))
                    continue;
                cnonce_ = DigestNewCnonce();
            }
            scheme_ = scheme;
            state_ = TState::Msg1;
            return true;
        }
    }
    return false;
}

THttpAuthSession::TOutcome THttpAuthSession::ContinueNtlm(const std::vector<std::string>& Challenges) {
    // Resetting first leaves the state None for every outcome but Retry.
    state_ = TState::None;
    bool damaged = false;
    // Only the first NTLM challenge in last-first order is read: the loop returns or breaks on it.
    for (const TFound& f : ChallengesLastFirst(Challenges)) {
        if (!f.challenge.IsScheme("NTLM"))
            continue;
        if (f.challenge.Token68.empty())
            return TOutcome::Refused;  // a bare "NTLM": the negotiate message was not taken up
        ntlm_ = NtlmReadChallenge(f.challenge.Token68);
        if (ntlm_.SrvRespOk) {
            state_ = TState::Msg3;
            return TOutcome::Retry;
        }
        damaged = true;
        break;
    }
    // "NTLM" followed by something that is no message at all.
    for (const std::string& value : Challenges)
        damaged = damaged || (ParseChallenges(value).empty() &&
                              platform::SameText(std::string_view(value).substr(0, 5), "NTLM "));
    // A value such as "NTLM abc!def" parses to no challenge at all, yet starts with "NTLM ", so it
    // counts as damaged rather than absent.
    if (!damaged)
        return TOutcome::Refused;  // NTLM is not offered (any more)
    error_ = proxy_ ? "the proxy's NTLM challenge cannot be read" : "the server's NTLM challenge cannot be read";
    return TOutcome::Unreadable;
}

THttpAuthSession::TOutcome THttpAuthSession::RetryStaleDigest(const std::vector<std::string>& Challenges) {
    // A fresh Info is read for each challenge, so a retried nonce starts again from Nc 0; state_
    // stays Msg1, so the retry carries credentials at once.
    for (const TFound& f : ChallengesLastFirst(Challenges)) {
        if (!f.challenge.IsScheme("Digest"))
            continue;
        TAuthDigestResponseInfo info;
        DigestChallengeRead(f.challenge, info);
        if (info.Stale && DigestChallengeCheck(info) && Allow(httpAuthDigest, f.line)) {
            digest_ = info;
            cnonce_ = DigestNewCnonce();
            return TOutcome::Retry;
        }
    }
    state_ = TState::None;
    return TOutcome::Refused;
}
