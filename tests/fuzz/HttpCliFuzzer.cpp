// The response side of the HTTP client: a scripted peer on loopback answers
// each request with the next response of the input, so every byte the
// client reads (status line, header lines, framing, chunks, relocations,
// challenges, coded bodies) comes from the fuzzer. The request must end,
// with a result or a clean EHttpException, long before its time-out.
//
// Input: a settings byte, then the responses, separated by "|NEXT|". The
// peer closes the connection after each response (a request without a
// response left gets the close alone) and writes its port for "@PORT@",
// so relocations may name it. Every host name resolves to 127.0.0.1.
//
// Settings bits: 0 HEAD instead of GET, 1 HTTP/1.1, 2 content coding,
// 3 credentials, 4 through the peer as proxy, 5 relocations not followed,
// 6 at most one relocation, 7 "Connection: Keep-Alive".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/ContentDecoders.h"
#include "http/THttpCli.h"
#include "platform/HostResolver.h"
#include "platform/MemoryStream.h"

namespace {

// Every name is 127.0.0.1: relocations to any host reach the peer (or a
// closed port) and never the network.
class LoopbackResolver : public platform::HostResolver {
public:
    int LookupHost(const std::string& aName, platform::HostRecord& aOut) override {
        aOut = platform::HostRecord{aName, {}, {htonl(INADDR_LOOPBACK)}};
        return 0;
    }
    int LookupAddress(std::uint32_t, platform::HostRecord& aOut) override {
        aOut = platform::HostRecord{"localhost", {}, {htonl(INADDR_LOOPBACK)}};
        return 0;
    }
    int LookupService(const std::string&, const std::string&, std::uint16_t&) override { return 11004; }
    int LookupProtocol(const std::string&, int&) override { return 11004; }
    int LocalHostName(std::string& aName) override {
        aName = "fuzzhost";
        return 0;
    }
};

// The scripted peer: one thread, connections served as their requests
// arrive. Run hands it the responses of one input; Finish closes every
// connection once the client is gone, so each input starts afresh.
class ScriptedPeer {
public:
    ScriptedPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sin;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &length) != 0)
            std::abort();
        port_ = ntohs(sin.sin_port);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread([this] { Serve(); }).detach();
    }

    int Port() const { return port_; }

    void Start(std::vector<std::string> aResponses) {
        std::lock_guard lock(mutex_);
        responses_ = std::move(aResponses);
        next_ = 0;
    }

    // Closes every connection and waits until the peer has done so.
    void Finish() {
        std::unique_lock lock(mutex_);
        finishing_ = true;
        const std::uint64_t one = 1;
        if (write(wake_, &one, sizeof one) != sizeof one)
            std::abort();
        finished_.wait(lock, [&] { return !finishing_; });
    }

private:
    struct Connection {
        int fd;
        std::string request;
        bool answered = false;  // the response went out: the rest is read and dropped
    };

    void Serve() {
        for (;;) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
            for (const Connection& c : connections_)
                fds.push_back({c.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[1].revents) {
                CloseAll();
                continue;
            }
            for (std::size_t i = fds.size() - 2; i-- > 0;)
                if (fds[2 + i].revents && !Read(connections_[i])) {
                    close(connections_[i].fd);
                    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            if (fds[0].revents)
                Accept();
        }
    }

    void Accept() {
        for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            connections_.push_back(Connection{fd, {}, false});
    }

    // False once the client closed its side.
    bool Read(Connection& aConnection) {
        char buffer[16384];
        const ssize_t got = recv(aConnection.fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        if (aConnection.answered)
            return true;
        aConnection.request.append(buffer, static_cast<std::size_t>(got));
        if (aConnection.request.find("\r\n\r\n") == std::string::npos)
            return true;
        Answer(aConnection.fd);
        aConnection.answered = true;
        return true;
    }

    void Answer(int aFd) {
        std::string response;
        {
            std::lock_guard lock(mutex_);
            if (next_ < responses_.size())
                response = responses_[next_++];
        }
        for (std::size_t at; (at = response.find("@PORT@")) != std::string::npos;)
            response.replace(at, 6, std::to_string(port_));
        for (std::size_t sent = 0; sent < response.size();) {
            const ssize_t n = send(aFd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        shutdown(aFd, SHUT_WR);
    }

    void CloseAll() {
        std::uint64_t count;
        if (read(wake_, &count, sizeof count) < 0)
            std::abort();
        Accept();
        for (const Connection& c : connections_)
            close(c.fd);
        connections_.clear();
        std::lock_guard lock(mutex_);
        finishing_ = false;
        finished_.notify_all();
    }

    int listener_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::vector<Connection> connections_;  // the peer thread's own
    std::mutex mutex_;
    std::condition_variable finished_;
    bool finishing_ = false;
    std::vector<std::string> responses_;
    std::size_t next_ = 0;
};

std::vector<std::string> Responses(std::string_view aText) {
    static constexpr std::string_view kSeparator = "|NEXT|";
    std::vector<std::string> responses;
    for (;;) {
        const std::size_t at = aText.find(kSeparator);
        responses.emplace_back(aText.substr(0, at));
        if (at == std::string_view::npos)
            return responses;
        aText.remove_prefix(at + kSeparator.size());
    }
}

void RunRequest(ScriptedPeer& aPeer, std::uint8_t aSettings) {
    platform::TMemoryStream received;
    THttpCli cli;
    cli.RcvdStream = &received;
    cli.Timeout = 30;
    const std::string peer = "127.0.0.1:" + std::to_string(aPeer.Port());
    cli.URL = "http://" + peer + "/dir/doc.txt";
    if (aSettings & 2)
        cli.SetRequestVer("1.1");
    if (aSettings & 4)
        cli.SetOptions(cli.Options().Include(httpoEnableContentCoding));
    if (aSettings & 8) {
        cli.Username = "user";
        cli.Password = "password";
    }
    if (aSettings & 16) {
        cli.URL = "http://fuzz.example/dir/doc.txt";
        cli.Proxy = "127.0.0.1";
        cli.ProxyPort = std::to_string(aPeer.Port());
        if (aSettings & 8) {
            cli.ProxyUsername = "proxyuser";
            cli.ProxyPassword = "proxypassword";
        }
    }
    cli.FollowRelocation = !(aSettings & 32);
    if (aSettings & 64)
        cli.LocationChangeMaxCount = 1;
    if (aSettings & 128)
        cli.Connection = "Keep-Alive";
    try {
        if (aSettings & 1)
            cli.Head();
        else
            cli.Get();
    } catch (const EHttpException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    static ScriptedPeer* peer = [] {
        platform::HostResolver::SetCurrent(std::make_shared<LoopbackResolver>());
        RegisterContentDecoders();
        return new ScriptedPeer;
    }();
    if (aSize < 1)
        return 0;
    peer->Start(Responses(std::string_view(reinterpret_cast<const char*>(aData) + 1, aSize - 1)));
    RunRequest(*peer, aData[0]);
    peer->Finish();
    return 0;
}
