// An update server for the launcher's tests: files by path, each with the
// "Last-Modified" line it reports and its body; HEAD and GET as a real
// server answers them, 404 for anything else. Files may change between runs,
// and between requests of a run through OnRequest.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ScriptedHttpServer.h"

namespace launchertest {

class FakeUpdateServer {
public:
    struct File {
        std::string lastModified;  // the whole header line's value
        std::string body;
        int status = 200;
        bool reset = false;  // the connection is reset instead of answered
    };

    // Called with each request line ("GET /x") before it is answered, on the
    // server's thread.
    std::function<void(const std::string& request)> OnRequest;

    FakeUpdateServer()
        : server_([this](const std::string& request, int) { return Answer(request); }) {}

    void Put(const std::string& path, File file) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(file);
    }
    // "host:port" for KORVANE_UPDATE_HOST.
    std::string Host() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
    std::string Url(const std::string& path) const { return "http://" + Host() + path; }
    // The request lines seen so far, like an access log: "GET /x".
    std::vector<std::string> Log() {
        std::vector<std::string> lines;
        for (const auto& r : server_.Requests()) {
            const auto blank = r.find(' ', r.find(' ') + 1);
            lines.push_back(r.substr(0, blank));
        }
        return lines;
    }
    void ClearLog() { logStart_ = server_.Requests().size(); }
    std::vector<std::string> NewLog() {
        auto all = Log();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(logStart_, all.size())), all.end());
    }

private:
    testsupport::ScriptedHttpServer::Reply Answer(const std::string& request) {
        const bool head = request.rfind("HEAD ", 0) == 0;
        const auto pathStart = request.find(' ') + 1;
        const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
        if (OnRequest)
            OnRequest(request.substr(0, request.find(' ', pathStart)));
        std::lock_guard lock(mutex_);
        auto it = files_.find(path);
        std::string reply;
        if (it == files_.end() || it->second.status == 404) {
            const std::string body = "<html>not here</html>";
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    (head ? "" : body);
        } else if (it->second.reset) {
            return testsupport::ScriptedHttpServer::Reply{"", true, true};
        } else {
            const File& f = it->second;
            reply = "HTTP/1.1 " + std::to_string(f.status) + " OK\r\n";
            if (!f.lastModified.empty())
                reply += "Last-Modified: " + f.lastModified + "\r\n";
            reply += "Content-Length: " + std::to_string(f.body.size()) + "\r\n\r\n";
            if (!head)
                reply += f.body;
        }
        return testsupport::ScriptedHttpServer::Reply{reply};
    }

    std::mutex mutex_;
    std::map<std::string, File> files_;
    std::size_t logStart_ = 0;
    testsupport::ScriptedHttpServer server_;
};

}  // namespace launchertest
