// A scripted HTTP server on 127.0.0.1 for tests: it accepts connections one
// after another on its own thread, reads each request header and answers
// with whatever the test's handler returns, sent in pieces of a chosen size
// so that the client sees the bytes arrive split anywhere.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ScriptedHttpServer {
public:
    // What to do with one request.
    struct Reply {
        std::string bytes;          // sent as they are
        bool close = true;          // close the connection after the reply
        bool reset = false;         // close with a reset instead
        bool silent = false;        // send nothing and keep the connection open until the end
        std::string late = {};      // sent lateDelayMs after the reply, before the next request is read
        int lateDelayMs = 0;
    };
    using Handler = std::function<Reply(const std::string& request, int index)>;

    explicit ScriptedHttpServer(Handler handler, std::size_t pieceSize = 0)
        : handler_(std::move(handler)), pieceSize_(pieceSize) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(sin.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~ScriptedHttpServer() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int Connections() const { return connections_; }

private:
    void Serve() {
        while (!stop_) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            ++connections_;
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ServeConnection(fd);
        }
    }

    void ServeConnection(int fd) {
        std::string pending;
        for (;;) {
            const std::string request = ReadRequest(fd, pending);
            if (request.empty())
                break;
            int index;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                index = static_cast<int>(requests_.size()) - 1;
            }
            const Reply reply = handler_(request, index);
            if (reply.silent) {
                while (!stop_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                break;
            }
            SendInPieces(fd, reply.bytes);
            if (!reply.late.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.lateDelayMs));
                SendInPieces(fd, reply.late);
            }
            if (reply.reset) {
                linger l{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                break;
            }
            if (reply.close)
                break;
        }
        close(fd);
    }

    // The request header (and a body announced by Content-Length); empty
    // when the client closed the connection.
    std::string ReadRequest(int fd, std::string& pending) {
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadSome(fd, pending))
                return "";
        }
        std::size_t total = end + 4;
        const auto cl = pending.find("Content-Length: ");
        if (cl != std::string::npos && cl < end)
            total += std::stoull(pending.substr(cl + 16));
        while (pending.size() < total)
            if (!ReadSome(fd, pending))
                break;
        std::string request = pending.substr(0, total);
        pending.erase(0, total);
        return request;
    }

    bool ReadSome(int fd, std::string& into) {
        pollfd p{fd, POLLIN, 0};
        while (!stop_) {
            if (poll(&p, 1, 50) > 0) {
                char buffer[65536];
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return false;
                into.append(buffer, static_cast<std::size_t>(n));
                return true;
            }
        }
        return false;
    }

    void SendInPieces(int fd, const std::string& bytes) {
        const std::size_t piece = pieceSize_ ? pieceSize_ : bytes.size();
        for (std::size_t done = 0; done < bytes.size(); done += piece) {
            const std::string part = bytes.substr(done, piece);
            if (send(fd, part.data(), part.size(), MSG_NOSIGNAL) < 0)
                return;
            if (pieceSize_)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    Handler handler_;
    std::size_t pieceSize_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace testsupport
