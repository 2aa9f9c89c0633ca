// A scripted proxy for the proxy-layer tests: it listens on a free loopback
// port and runs its script on each of up to `connections` connections, one
// after the other, with plain blocking calls. Plus a fixture that records a
// socket's events while it goes through the proxy.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "LoopbackPeer.h"
#include "SocketTestSupport.h"

namespace sockettest {

class ScriptedProxy {
public:
    // index: 0 for the first connection, 1 for the second, ...
    using Script = std::function<void(int fd, int index)>;

    ScriptedProxy(Script script, int connections = 1) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(sin.sin_port);
        thread_ = std::thread([this, connections, script = std::move(script)] {
            for (int i = 0; i < connections; ++i) {
                const int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                ++accepted_;
                script(fd, i);
                close(fd);
            }
        });
    }

    ~ScriptedProxy() {
        Finish();
        close(listener_);
    }

    // Accepts no more connections and waits for the script to end: what it
    // recorded may be read after this.
    void Finish() {
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
    }

    std::string PortText() const { return std::to_string(port_); }
    int Accepted() const { return accepted_; }

    // Reads up to and including the first Marker (or until the end).
    static std::string ReadUntil(int fd, const std::string& Marker) {
        std::string data;
        char c;
        while (data.size() < Marker.size() || data.compare(data.size() - Marker.size(), Marker.size(), Marker) != 0) {
            if (recv(fd, &c, 1, 0) != 1)
                break;
            data += c;
        }
        return data;
    }
    static std::string ReadExactly(int fd, std::size_t Count) {
        return testsupport::LoopbackPeer::ReadAll(fd, Count);
    }
    static void Send(int fd, const std::string& Data) { testsupport::LoopbackPeer::SendAll(fd, Data); }
    // One byte per send, with a pause between: every cut a reader can meet.
    static void SendSlowly(int fd, const std::string& Data) {
        for (char c : Data) {
            Send(fd, std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A socket with its events recorded; the proxy events go into the same log.
struct ProxySocketTest {
    TWSocket socket;
    EventLog log;

    ProxySocketTest() {
        log.Attach(socket);
        socket.OnHttpTunnelConnected = [this](void*, std::uint16_t e) { log.Add("HttpTunnelConnected", e); };
        socket.OnHttpTunnelError = [this](void*, std::uint16_t e, THttpTunnelServerAuthTypes, const std::string&) {
            log.Add("HttpTunnelError", e);
        };
        socket.OnSocksConnected = [this](void*, std::uint16_t e) { log.Add("SocksConnected", e); };
        socket.OnSocksError = [this](void*, int e, const std::string&) { log.Add("SocksError", e); };
        socket.OnSocksAuthState = [this](void*, TSocksAuthState s) { log.Add("SocksAuthState", s); };
    }

    // The destination as the application names it.
    void Destination(const std::string& Addr = "dest.example", const std::string& Port = "8080") {
        socket.SetAddr(Addr);
        socket.SetPort(Port);
    }
    bool WaitClosed() {
        return PumpUntil([&] { return AnyClosed(); }, 20000);
    }
    bool AnyClosed() const {
        for (const auto& e : log.events)
            if (e.rfind("SessionClosed(", 0) == 0)
                return true;
        return false;
    }
    // The events without the state changes and data events, in order.
    std::vector<std::string> Outline() const {
        std::vector<std::string> out;
        for (const auto& e : log.events)
            if (e.rfind("ChangeState", 0) != 0 && e.rfind("DataAvailable", 0) != 0 && e.rfind("DataSent", 0) != 0 &&
                e.rfind("SendData", 0) != 0)
                out.push_back(e);
        return out;
    }
};

}  // namespace sockettest
