#include "sockets/WSocketResolve.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/HostResolver.h"
#include "platform/SocketErrors.h"
#include "platform/StringList.h"
#include "sockets/ESocketException.h"
#include "sockets/SocketErrorTexts.h"
#include "sockets/WSocketLibrary.h"

namespace {

constexpr const char* kInvalidPort = "Winsock Resolve Port: Invalid Port.";
constexpr const char* kInvalidProtocol = "Winsock Resolve Proto: Invalid Protocol.";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t SkipBlanks(const std::string& text, std::size_t pos) {
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    return pos;
}

std::string Trim(const std::string& text) {
    const auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

// Reads the decimal digits at text[pos...] and moves pos past them. The
// value stops growing at limit + 1, so a caller can tell "too large" from
// any in-range value however many digits follow, and nothing overflows.
std::uint64_t ReadDecimal(const std::string& text, std::size_t& pos, std::uint64_t limit) {
    std::uint64_t value = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos)
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(text[pos] - '0'), limit + 1);
    return value;
}

// Runs one lookup on the process's resolver. Name lookups belong to the
// socket library, so the first one starts it, and the call holds a
// reference so that no other thread unloads it meanwhile.
template <typename Lookup>
int WithResolver(Lookup lookup) {
    TSocketLibraryRef reference;
    LoadSocketLibrary();
    return lookup(*platform::HostResolver::Current());
}

[[noreturn]] void RaiseLookupFailure(const std::string& what, int error) {
    throw ESocketException(what + " - " + SocketErrorText(error));
}

}  // namespace

bool ParseDottedAddress(const std::string& Text, std::uint32_t& Address) {
    std::uint8_t parts[4];
    std::size_t pos = SkipBlanks(Text, 0);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= Text.size() || Text[pos] != '.')
                return false;
            ++pos;
        }
        // Every part needs a digit: this refuses a leading dot, two dots in
        // a row and a trailing dot.
        if (pos >= Text.size() || !IsDigit(Text[pos]))
            return false;
        const std::uint64_t value = ReadDecimal(Text, pos, 255);
        if (value > 255)
            return false;
        parts[i] = static_cast<std::uint8_t>(value);
    }
    if (SkipBlanks(Text, pos) != Text.size())
        return false;
    // Network order is the order of the parts in memory.
    std::memcpy(&Address, parts, sizeof Address);
    return true;
}

bool IsDottedAddress(const std::string& Text) {
    std::uint32_t ignored;
    return ParseDottedAddress(Text, ignored);
}

std::string DottedAddressText(std::uint32_t Address) {
    std::uint8_t parts[4];
    std::memcpy(parts, &Address, sizeof parts);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

std::uint32_t ResolveHost(const std::string& Text) {
    if (Text.empty())
        throw ESocketException("Winsock Resolve Host: '" + Text + "' Invalid Hostname.");
    // Our own reading of a dotted text cannot fail, so 255.255.255.255 (the
    // broadcast address) needs no special case.
    std::uint32_t address;
    if (ParseDottedAddress(Text, address))
        return address;
    platform::HostRecord record;
    int error = WithResolver([&](platform::HostResolver& r) { return r.LookupHost(Text, record); });
    if (error == 0 && record.addresses.empty())
        error = platform::WSANO_DATA;
    if (error != 0)
        RaiseLookupFailure("Winsock Resolve Host: Cannot convert host address '" + Text + "'", error);
    return record.addresses.front();
}

std::uint16_t ResolvePort(const std::string& Port, const std::string& Proto) {
    if (Port.empty())
        throw ESocketException(kInvalidPort);
    if (Proto.empty())
        throw ESocketException("Winsock Resolve Port: Invalid Proto.");
    std::size_t pos = SkipBlanks(Port, 0);
    if (pos < Port.size() && IsDigit(Port[pos])) {
        const std::uint64_t value = ReadDecimal(Port, pos, 65535);
        // Refused rather than cut to 16 bits, which would quietly name
        // another port.
        if (value > 65535)
            throw ESocketException(kInvalidPort);
        return static_cast<std::uint16_t>(value);
    }
    std::uint16_t port = 0;
    const int error = WithResolver([&](platform::HostResolver& r) { return r.LookupService(Port, Proto, port); });
    if (error != 0)
        RaiseLookupFailure("Winsock Resolve Port: Cannot convert port '" + Port + "'", error);
    return port;
}

int ResolveProto(const std::string& Proto) {
    if (Proto.empty())
        throw ESocketException(kInvalidProtocol);
    const std::string name = platform::LowerCaseAscii(Trim(Proto));
    if (!name.empty() && IsDigit(name[0])) {
        std::size_t pos = 0;
        const std::uint64_t value = ReadDecimal(name, pos, INT_MAX);
        if (value > INT_MAX)
            throw ESocketException(kInvalidProtocol);
        return static_cast<int>(value);
    }
    if (name == "tcp")
        return 6;
    if (name == "udp")
        return 17;
    if (name == "raw")
        return 255;
    int number = 0;
    const int error = WithResolver([&](platform::HostResolver& r) { return r.LookupProtocol(name, number); });
    if (error != 0)
        RaiseLookupFailure("Winsock Resolve Proto: Cannot convert protocol '" + Proto + "'", error);
    return number;
}

std::string LocalHostName() {
    std::string name;
    if (WithResolver([&](platform::HostResolver& r) { return r.LocalHostName(name); }) != 0)
        throw ESocketException("Winsock Get Host Name failed");
    return name;
}
