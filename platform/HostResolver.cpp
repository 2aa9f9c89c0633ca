#include "platform/HostResolver.h"

#include "platform/SocketErrors.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// The reentrant lookups write their strings into a caller's buffer and say
// ERANGE when it is too small; a record never needs more than this.
constexpr std::size_t kFirstScratchSize = 1024;
constexpr std::size_t kMaxScratchSize = 1024 * 1024;

// Runs call(buffer, size) until it stops asking for a larger buffer.
// call must copy what it found out of the buffer before it returns.
template <typename Call>
int WithScratchBuffer(Call call) {
    std::vector<char> buffer(kFirstScratchSize);
    for (;;) {
        const int rc = call(buffer.data(), buffer.size());
        if (rc != ERANGE || buffer.size() >= kMaxScratchSize)
            return rc;
        buffer.resize(buffer.size() * 2);
    }
}

// The socket error for a failed host lookup: hostError is the resolver's
// own code, systemErrno the cause when that code says "system error".
int HostErrorToSocketError(int hostError, int systemErrno) {
    switch (hostError) {
    case HOST_NOT_FOUND:
        return WSAHOST_NOT_FOUND;
    case TRY_AGAIN:
        return WSATRY_AGAIN;
    case NO_DATA:
        return WSANO_DATA;
    case NETDB_INTERNAL:
        return systemErrno != 0 ? ErrnoToSocketError(systemErrno) : WSANO_RECOVERY;
    default:
        return WSANO_RECOVERY;
    }
}

void CopyHostEntry(const hostent& entry, HostRecord& out) {
    out = HostRecord{};
    out.name = entry.h_name ? entry.h_name : "";
    for (char** alias = entry.h_aliases; alias && *alias; ++alias)
        out.aliases.emplace_back(*alias);
    if (entry.h_addrtype != AF_INET || entry.h_length != sizeof(std::uint32_t))
        return;
    for (char** address = entry.h_addr_list; address && *address; ++address) {
        std::uint32_t value;
        std::memcpy(&value, *address, sizeof value);
        out.addresses.push_back(value);
    }
}

// Runs one of the reentrant host lookups; query(entry, buffer, size, found,
// hostError) has the shape they share after their key arguments.
template <typename Query>
int QueryHost(Query query, HostRecord& out) {
    hostent entry{};
    hostent* found = nullptr;
    int hostError = 0;
    const int rc = WithScratchBuffer([&](char* buffer, std::size_t size) {
        found = nullptr;
        const int result = query(&entry, buffer, size, &found, &hostError);
        if (result == 0 && found)
            CopyHostEntry(*found, out);
        return result;
    });
    if (rc == 0 && found)
        return 0;
    if (hostError == 0)
        return rc != 0 ? ErrnoToSocketError(rc) : WSAHOST_NOT_FOUND;
    return HostErrorToSocketError(hostError, rc);
}

// Service and protocol lookups report "not found" as an empty result, which
// the socket layer knows as "no data".
int EntryResult(int rc, bool found) {
    if (rc != 0)
        return ErrnoToSocketError(rc);
    return found ? 0 : WSANO_DATA;
}

// The system calls take C strings: a name with a NUL byte inside would be
// looked up cut short, as some other name.
bool HasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

class SystemHostResolver final : public HostResolver {
public:
    int LookupHost(const std::string& name, HostRecord& out) override {
        if (HasNul(name))
            return WSAHOST_NOT_FOUND;
        return QueryHost(
            [&](hostent* entry, char* buffer, std::size_t size, hostent** found, int* hostError) {
                return gethostbyname2_r(name.c_str(), AF_INET, entry, buffer, size, found, hostError);
            },
            out);
    }

    int LookupAddress(std::uint32_t address, HostRecord& out) override {
        return QueryHost(
            [&](hostent* entry, char* buffer, std::size_t size, hostent** found, int* hostError) {
                return gethostbyaddr_r(&address, sizeof address, AF_INET, entry, buffer, size, found, hostError);
            },
            out);
    }

    int LookupService(const std::string& name, const std::string& proto, std::uint16_t& port) override {
        if (HasNul(name) || HasNul(proto))
            return WSANO_DATA;
        servent entry{};
        servent* found = nullptr;
        const int rc = WithScratchBuffer([&](char* buffer, std::size_t size) {
            return getservbyname_r(name.c_str(), proto.c_str(), &entry, buffer, size, &found);
        });
        if (rc == 0 && found)
            port = ntohs(static_cast<std::uint16_t>(found->s_port));
        return EntryResult(rc, found != nullptr);
    }

    int LookupProtocol(const std::string& name, int& number) override {
        if (HasNul(name))
            return WSANO_DATA;
        protoent entry{};
        protoent* found = nullptr;
        const int rc = WithScratchBuffer([&](char* buffer, std::size_t size) {
            return getprotobyname_r(name.c_str(), &entry, buffer, size, &found);
        });
        if (rc == 0 && found)
            number = found->p_proto;
        return EntryResult(rc, found != nullptr);
    }

    int LocalHostName(std::string& name) override {
        char buffer[256] = {};
        if (gethostname(buffer, sizeof buffer - 1) != 0)
            return ErrnoToSocketError(errno);
        name = buffer;
        return 0;
    }
};

struct CurrentResolver {
    std::mutex mutex;
    std::shared_ptr<HostResolver> system = std::make_shared<SystemHostResolver>();
    std::shared_ptr<HostResolver> current = system;
};

// Never destroyed: lookup workers may still run while the process exits.
CurrentResolver& State() {
    static CurrentResolver* state = new CurrentResolver;
    return *state;
}

}  // namespace

std::shared_ptr<HostResolver> HostResolver::Current() {
    CurrentResolver& state = State();
    std::lock_guard lock(state.mutex);
    return state.current;
}

void HostResolver::SetCurrent(std::shared_ptr<HostResolver> resolver) {
    CurrentResolver& state = State();
    std::lock_guard lock(state.mutex);
    state.current = resolver ? std::move(resolver) : state.system;
}

}  // namespace platform
