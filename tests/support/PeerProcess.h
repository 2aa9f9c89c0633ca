// A server program run as a test's peer (apache2, lighttpd, squid): a
// child process in the foreground that listens on a loopback port and is
// stopped (SIGTERM, then SIGKILL after 5 seconds) when the object goes.
//
//   PeerProcess squid({"squid", "-N", "-f", conf}, port, dir / "out.log");
//   if (!squid.Started()) ... squid.Failure() says why ...
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

extern char** environ;

namespace testsupport {

// The program found on PATH (or in /usr/sbin), or "" when it is not installed.
inline std::string FindProgram(const std::string& name) {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string path = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(path.c_str(), X_OK) == 0)
            return path;
        start = end + 1;
    }
    return "";
}

// Whether something accepts connections on the loopback port.
inline bool LoopbackAccepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

class PeerProcess {
public:
    // Runs argv (argv[0] found on PATH) with its output in outputFile and
    // waits up to 20 seconds for it to accept connections on port.
    PeerProcess(std::vector<std::string> argv, int port, const std::string& outputFile) {
        argv[0] = FindProgram(argv[0]);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        const bool spawned = !argv[0].empty() && posix_spawn(&pid_, argv[0].c_str(), &files, nullptr, args.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&files);
        if (!spawned) {
            pid_ = -1;
            failure_ = "cannot run " + argv[0];
            return;
        }
        for (int waited = 0; waited < 2000; ++waited) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                failure_ = ReadFile(outputFile);
                return;
            }
            if (LoopbackAccepts(port))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        failure_ = "not listening after 20 seconds: " + ReadFile(outputFile);
    }

    ~PeerProcess() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int waited = 0; waited < 500; ++waited) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return failure_.empty(); }
    const std::string& Failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::string failure_;
};

}  // namespace testsupport
