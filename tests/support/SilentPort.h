// A loopback port that never answers a connect: its listener never accepts
// and its backlog is full, so the system drops further SYNs. Where the
// system answers them all the same, Silent() is false (tests skip).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SilentPort {
public:
    SilentPort() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        listen(listener_, 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len);
        port_ = ntohs(sin.sin_port);
        // Fill the backlog, then see whether one more connection goes
        // unanswered.
        for (int i = 0; i < 2; ++i)
            fillers_.push_back(Dial(sin));
        const int probe = Dial(sin);
        pollfd p{probe, POLLOUT, 0};
        silent_ = poll(&p, 1, 300) == 0;
        close(probe);
    }
    ~SilentPort() {
        for (int fd : fillers_)
            close(fd);
        close(listener_);
    }
    bool Silent() const { return silent_; }
    std::string PortText() const { return std::to_string(port_); }

private:
    static int Dial(const sockaddr_in& sin) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fd;
    }
    int listener_ = -1;
    int port_ = 0;
    bool silent_ = false;
    std::vector<int> fillers_;
};

}  // namespace testsupport
