// Blocking name lookups of the socket layer: host names, addresses,
// services, protocols and the local host name.
//
// Every lookup goes through the process's current resolver, so tests can
// install a fake one that answers, fails or blocks on purpose (this machine
// has no name service beyond its local files). The default resolver asks
// the system's resolver, IPv4 only.
//
// Failures are socket error numbers (platform/SocketErrors.h): 11001 host
// not found, 11002 try again, 11003 non-recoverable, 11004 no data, or the
// number of the system error behind the failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What a host or address lookup finds.
struct HostRecord {
    std::string name;
    std::vector<std::string> aliases;
    // IPv4 addresses in network byte order, in the order the resolver gave them.
    std::vector<std::uint32_t> addresses;
};

class HostResolver {
public:
    virtual ~HostResolver() = default;

    // Each returns 0 and fills its result, or a socket error number and
    // leaves the result unspecified. All may block; all may be called from
    // any thread at the same time.

    // Forward lookup of a host name (a dotted address text resolves to itself).
    virtual int LookupHost(const std::string& name, HostRecord& out) = 0;
    // Reverse lookup of an IPv4 address (network order): name and aliases.
    virtual int LookupAddress(std::uint32_t address, HostRecord& out) = 0;
    // The port of a service name for a protocol name ("http", "tcp"), in host order.
    virtual int LookupService(const std::string& name, const std::string& proto, std::uint16_t& port) = 0;
    // The number of a protocol name ("icmp").
    virtual int LookupProtocol(const std::string& name, int& number) = 0;
    virtual int LocalHostName(std::string& name) = 0;

    // The process's resolver; the system's one unless a test installed another.
    // Callers keep the pointer for the duration of their lookup, so a resolver
    // replaced meanwhile stays alive until every lookup using it has finished.
    static std::shared_ptr<HostResolver> Current();
    // Installs resolver as the process's resolver; nullptr restores the system's.
    static void SetCurrent(std::shared_ptr<HostResolver> resolver);
};

}  // namespace platform
