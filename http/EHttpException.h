// The HTTP client's exception: a message and a 16-bit code (1 busy, 2
// nothing to post or put, 5 unsupported version, otherwise the request's
// error code or the HTTP status).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class EHttpException : public std::runtime_error {
public:
    EHttpException(const std::string& Msg, std::uint16_t Code) : std::runtime_error(Msg), ErrorCode(Code) {}
    std::uint16_t ErrorCode;
};

// Error codes of a request besides the socket's and the HTTP status.
namespace httperror {
constexpr std::uint16_t Busy = 1;
constexpr std::uint16_t NothingToSend = 2;
constexpr std::uint16_t Aborted = 3;
constexpr std::uint16_t UnsupportedVersion = 5;
constexpr std::uint16_t Timeout = 8;
constexpr std::uint16_t NoStatus = 9;
// The connection closed before the document was complete.
constexpr std::uint16_t BodyIncomplete = 10;
// A header line over 64 KiB, or a header over 1 MiB.
constexpr std::uint16_t HeaderTooLarge = 11;
// A chunked body whose framing cannot be read.
constexpr std::uint16_t BadChunk = 12;
// A header property that contains a line break or NUL.
constexpr std::uint16_t BadHeaderValue = 13;
// The received data could not be handled: the receiving stream refused a
// write (a full disk), or an event handler failed.
constexpr std::uint16_t DataNotHandled = 14;
// The URL, a relocation target or the proxy names a port that cannot be
// connected to (not a number from 1 to 65535).
constexpr std::uint16_t InvalidPort = 15;
// Content-Length values that disagree, or one too large to be true.
constexpr std::uint16_t BadContentLength = 16;
// A server's or proxy's challenge in the middle of an NTLM handshake that
// cannot be read.
constexpr std::uint16_t AuthChallengeUnreadable = 17;
// The body cannot be decoded from its content coding (damaged, cut short,
// or expanding more than a thousandfold).
constexpr std::uint16_t ContentDecoding = 18;
// A relocation from https to http, refused (THttpCli::AllowInsecureRelocation).
constexpr std::uint16_t InsecureRelocation = 19;
// The URL or a relocation target names a host with blanks or control bytes.
constexpr std::uint16_t InvalidHost = 20;
}  // namespace httperror
