// A scripted TCP peer on 127.0.0.1 for tests: it listens on a free port,
// accepts one connection on its own thread and runs a script on it with
// plain blocking calls.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

// A listening socket on 127.0.0.1 at a free port, which goes to port.
inline int ListenOnLoopback(int backlog, int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(sin.sin_port);
    return fd;
}

class LoopbackPeer {
public:
    using Script = std::function<void(int fd)>;

    explicit LoopbackPeer(Script script) {
        listener_ = ListenOnLoopback(4, port_);
        thread_ = std::thread([this, script = std::move(script)] {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            script(fd);
            close(fd);
        });
    }

    ~LoopbackPeer() {
        shutdown(listener_, SHUT_RDWR);  // ends an accept that never got a connection
        Join();
        close(listener_);
    }

    // Waits until the script has finished.
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }

    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }

    // Script helpers.
    static void SendAll(int fd, const std::string& data) {
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Reads until the connection ends or count bytes arrived.
    static std::string ReadAll(int fd, std::size_t count = std::string::npos, int chunkDelayMs = 0) {
        std::string data;
        char buffer[16384];
        while (data.size() < count) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            data.append(buffer, static_cast<std::size_t>(n));
            if (chunkDelayMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(chunkDelayMs));
        }
        return data;
    }
    // Closes with a reset instead of an orderly close.
    static void Reset(int fd) {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A port on which nothing listens (bound, then released).
inline int ClosedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    close(fd);
    return ntohs(sin.sin_port);
}

}  // namespace testsupport
