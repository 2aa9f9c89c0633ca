// Loopback counterparts for the fuzz targets that talk over sockets: a
// resolver that sends every name to 127.0.0.1, and a scripted peer that
// answers with the responses a fuzz input holds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/HostResolver.h"

namespace fuzz {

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

// The responses of an input: its text split at each "|NEXT|".
inline std::vector<std::string> Responses(std::string_view aText) {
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

// The scripted peer: one thread, connections served as their requests
// arrive. Start hands it the responses of one input; Finish closes every
// connection once the client is gone, so each input starts afresh.
//
// An HTTP peer answers a connection once, when its request's header is
// complete, and then closes its side; bytes that stay without a header's end
// for a while (a TLS handshake after a relocation to https) get the answer
// too, so the client reads the peer's bytes instead of waiting for its
// time-out. A conversation peer answers every
// burst the client writes with the next response, on the same connection,
// as a proxy does during its negotiation; it closes its side once the
// responses have run out, or when the client stays silent for a while after
// a response (it is waiting for more, as for the rest of a cut reply: the
// close then ends the wait at once instead of at the client's time-out).
class ScriptedPeer {
public:
    enum Mode { kHttp, kConversation };

    explicit ScriptedPeer(Mode aMode = kHttp) : mode_(aMode) {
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

    // One fuzz input: a settings byte, then the responses separated by
    // "|NEXT|". aRun makes the client's request with the settings byte.
    template <class Run>
    void Play(const std::uint8_t* aData, std::size_t aSize, Run aRun) {
        if (aSize < 1)
            return;
        Start(Responses(std::string_view(reinterpret_cast<const char*>(aData) + 1, aSize - 1)));
        aRun(aData[0]);
        Finish();
    }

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
        bool answered = false;  // the sending side is closed: the rest is read and dropped
        std::chrono::steady_clock::time_point answeredAt{};  // conversation: the last response
        std::chrono::steady_clock::time_point heardAt{};     // HTTP: the last bytes of an unanswered request
    };

    // A client on loopback answers within microseconds; the silence ends an
    // input that waits for more, and so bounds what each such input costs.
    static constexpr std::chrono::milliseconds kSilence{30};

    void Serve() {
        for (;;) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
            for (const Connection& c : connections_)
                fds.push_back({c.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), mode_ == kConversation || Waiting() ? 10 : -1) < 0)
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
            if (mode_ == kConversation)
                CloseSilent();
            else
                AnswerSilent();
        }
    }

    // HTTP: whether a connection sent bytes that have not been answered.
    bool Waiting() const {
        for (const Connection& c : connections_)
            if (!c.answered && !c.request.empty())
                return true;
        return false;
    }

    void AnswerSilent() {
        const auto now = std::chrono::steady_clock::now();
        for (Connection& c : connections_)
            if (!c.answered && !c.request.empty() && now - c.heardAt > kSilence) {
                Answer(c.fd, true);
                c.answered = true;
            }
    }

    void CloseSilent() {
        const auto now = std::chrono::steady_clock::now();
        for (Connection& c : connections_)
            if (!c.answered && c.answeredAt != std::chrono::steady_clock::time_point{} &&
                now - c.answeredAt > kSilence) {
                shutdown(c.fd, SHUT_WR);
                c.answered = true;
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
        if (mode_ == kConversation) {
            aConnection.answered = !Answer(aConnection.fd, false);
            aConnection.answeredAt = std::chrono::steady_clock::now();
            return true;
        }
        aConnection.request.append(buffer, static_cast<std::size_t>(got));
        aConnection.heardAt = std::chrono::steady_clock::now();
        if (aConnection.request.find("\r\n\r\n") == std::string::npos)
            return true;
        Answer(aConnection.fd, true);
        aConnection.answered = true;
        return true;
    }

    // Sends the next response, and closes the sending side after it when
    // aLast or when it was the script's last. True while the side is open.
    bool Answer(int aFd, bool aLast) {
        std::string response;
        {
            std::lock_guard lock(mutex_);
            if (next_ < responses_.size())
                response = responses_[next_++];
            aLast = aLast || next_ >= responses_.size();
        }
        for (std::size_t at; (at = response.find("@PORT@")) != std::string::npos;)
            response.replace(at, 6, std::to_string(port_));
        for (std::size_t sent = 0; sent < response.size();) {
            const ssize_t n = send(aFd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        if (aLast)
            shutdown(aFd, SHUT_WR);
        return !aLast;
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

    Mode mode_;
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

}  // namespace fuzz
