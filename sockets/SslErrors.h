// Error codes and texts of the TLS layer (TCustomSslWSocket).
//
// They travel in the same 16-bit codes as socket errors, in a range of
// their own: 22001 .. 22011. Each failure a user must tell apart (an
// unknown CA, an expired certificate, the wrong host, an old protocol
// version, a peer that hangs up) has its own code.
#pragma once

#include <cstdint>
#include <string>

namespace sslerror {
// The handshake failed for another reason (an alert, no common cipher, a
// peer that does not speak TLS).
constexpr std::uint16_t HandshakeFailed = 22001;
// The peer offers no protocol version in common: TLS 1.2 and 1.3 only.
constexpr std::uint16_t ProtocolVersion = 22002;
// The certificate chain does not lead to a trusted CA (self-signed, or
// issued by a CA that is not in the trust store).
constexpr std::uint16_t UnknownCa = 22003;
constexpr std::uint16_t CertExpired = 22004;
constexpr std::uint16_t CertNotYetValid = 22005;
// The certificate is valid, but for another host name or address.
constexpr std::uint16_t WrongHost = 22006;
// Any other reason to refuse the certificate (bad signature, wrong purpose...).
constexpr std::uint16_t BadCertificate = 22007;
// The peer closed or reset the connection before the handshake was done.
constexpr std::uint16_t ClosedInHandshake = 22008;
// The peer closed the connection without close_notify: whatever came last
// may have been cut off by somebody in between.
constexpr std::uint16_t Truncated = 22009;
// A damaged or unexpected record after the handshake.
constexpr std::uint16_t ProtocolError = 22010;
// The CA file given for verification cannot be read or holds no certificate.
constexpr std::uint16_t CaFile = 22011;
}  // namespace sslerror

bool IsSslError(int Code);
// The short text of a TLS error code, "Not a TLS error" for any other.
std::string SslErrorDesc(int Code);
