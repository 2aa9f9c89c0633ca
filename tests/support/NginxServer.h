// A real nginx for end-to-end tests. It runs in the foreground as a single
// process, a child of the test, on a free loopback port, with its
// configuration, pid file, temporary files and logs in a TempDir of its own,
// and serves a given document root. It needs no privileges: as root it
// keeps running as root (a single nginx process never changes user), so a
// document root inside a TempDir is readable. The destructor stops it.
//
//   if (!NginxServer::Installed()) GTEST_SKIP() << "nginx is not installed";
//   NginxServer nginx(www.str(), "location = /old { return 302 /new; }");
//   ... fetch nginx.Url("/old") ...
//   nginx.WaitForAccessLog(2);  // nginx logs each request after answering it
//
// Access log lines read: connection-serial request status body-bytes
// "user-agent", e.g. 3 GET /a.txt HTTP/1.0 200 6 "kt-get". The serial number
// tells which requests shared a kept-alive connection.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

extern char** environ;

namespace testsupport {

// A loopback port that nothing listens on at the moment of the call.
inline int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0;
    close(fd);
    if (!ok)
        throw std::runtime_error("no free loopback port");
    return ntohs(sin.sin_port);
}

class NginxServer {
public:
    // The nginx program, or "" when it is not installed.
    static std::string Program() {
        if (const char* path = std::getenv("PATH")) {
            std::string dirs = path;
            for (std::size_t start = 0; start <= dirs.size();) {
                const std::size_t end = std::min(dirs.find(':', start), dirs.size());
                const std::string candidate = dirs.substr(start, end - start) + "/nginx";
                if (end > start && access(candidate.c_str(), X_OK) == 0)
                    return candidate;
                start = end + 1;
            }
        }
        return access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "";
    }
    static bool Installed() { return !Program().empty(); }

    // Starts nginx on documentRoot; serverConfig goes inside the server
    // block (locations and the like), listenParameters after the address
    // ("ssl" serves https; serverConfig then names the certificate). Throws
    // std::runtime_error with nginx's own error text when it does not come up.
    explicit NginxServer(const std::string& documentRoot, const std::string& serverConfig = "",
                         const std::string& listenParameters = "")
        : scheme_(listenParameters.find("ssl") != std::string::npos ? "https" : "http") {
        std::filesystem::create_directories(dir_ / "tmp");
        std::string failure;
        // The port is free when chosen but may be taken before nginx binds it.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreeLoopbackPort();
            WriteConfig(documentRoot, serverConfig, listenParameters);
            if (Start(failure))
                return;
        }
        throw std::runtime_error("nginx did not start: " + failure);
    }

    ~NginxServer() { Stop(); }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The folder that holds the configuration, the logs and the temporary files.
    std::string Folder() const { return dir_.str(); }

    std::vector<std::string> AccessLog() const { return Lines(dir_ / "access.log"); }
    // Waits until at least count requests are logged, then returns the log.
    std::vector<std::string> WaitForAccessLog(std::size_t count,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::vector<std::string> lines = AccessLog();
        while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lines = AccessLog();
        }
        return lines;
    }
    std::string ErrorLog() const { return ReadFile(dir_ / "error.log"); }

private:
    void WriteConfig(const std::string& documentRoot, const std::string& serverConfig,
                     const std::string& listenParameters) {
        const std::string d = dir_.str();
        WriteFile(dir_ / "nginx.conf",
                  "daemon off;\n"
                  "master_process off;\n"
                  "worker_processes 1;\n"
                  "pid " + d + "/nginx.pid;\n"
                  "error_log " + d + "/error.log notice;\n"
                  "events { worker_connections 64; }\n"
                  "http {\n"
                  "  types { text/html html htm; text/plain txt ini; application/zip zip; }\n"
                  "  default_type application/octet-stream;\n"
                  "  log_format kt '$connection $request $status $body_bytes_sent \"$http_user_agent\"';\n"
                  "  access_log " + d + "/access.log kt;\n"
                  "  client_body_temp_path " + d + "/tmp/body;\n"
                  "  proxy_temp_path " + d + "/tmp/proxy;\n"
                  "  fastcgi_temp_path " + d + "/tmp/fastcgi;\n"
                  "  uwsgi_temp_path " + d + "/tmp/uwsgi;\n"
                  "  scgi_temp_path " + d + "/tmp/scgi;\n"
                  "  sendfile on;\n"
                  "  server {\n"
                  "    listen 127.0.0.1:" + std::to_string(port_) + " " + listenParameters + ";\n"
                  "    server_name localhost;\n"
                  "    root " + documentRoot + ";\n" +
                  serverConfig +
                  "\n  }\n"
                  "}\n");
    }

    bool Start(std::string& failure) {
        const std::string program = Program(), d = dir_.str(), out = d + "/nginx.out";
        const std::vector<std::string> args = {program, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"};
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            failure = "cannot run " + program;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                failure = ErrorLog() + ReadFile(out);
                return false;
            }
            if (Accepts())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        failure = "no answer within 10 seconds; " + ErrorLog();
        Stop();
        return false;
    }

    bool Accepts() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(static_cast<std::uint16_t>(port_));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
        close(fd);
        return ok;
    }

    // A fast shutdown; a process that does not end within 5 seconds is killed.
    void Stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

    static std::vector<std::string> Lines(const std::filesystem::path& path) {
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string scheme_;
    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testsupport
