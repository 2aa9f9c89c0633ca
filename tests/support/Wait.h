// Waiting in tests for something another process does.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace testsupport {

// Polls condition until it holds or timeout passes; returns its last value.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitUntil([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0; }, timeout);
}

}  // namespace testsupport
