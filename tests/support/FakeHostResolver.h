// A name resolver for tests: answers from tables, fails on demand, and can
// hold lookups of chosen names until the test releases them, so that a
// lookup can be caught while it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/HostResolver.h"

namespace testsupport {

// The IPv4 address a.b.c.d in network order.
inline std::uint32_t Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

class FakeHostResolver : public platform::HostResolver {
public:
    // Unknown hosts and addresses fail with 11001 (host not found), unknown
    // services and protocols with 11004 (no data).
    static constexpr int kUnknownHost = 11001;
    static constexpr int kUnknownEntry = 11004;

    void AddHost(const std::string& name, platform::HostRecord record) {
        std::lock_guard lock(mutex_);
        hosts_[name] = std::move(record);
    }
    void AddAddress(std::uint32_t address, platform::HostRecord record) {
        std::lock_guard lock(mutex_);
        addresses_[address] = std::move(record);
    }
    void AddService(const std::string& name, const std::string& proto, std::uint16_t port) {
        std::lock_guard lock(mutex_);
        services_[{name, proto}] = port;
    }
    void AddProtocol(const std::string& name, int number) {
        std::lock_guard lock(mutex_);
        protocols_[name] = number;
    }
    // The local host name lookup fails with error when it is not 0.
    void SetLocalHostName(const std::string& name, int error = 0) {
        std::lock_guard lock(mutex_);
        localName_ = name;
        localError_ = error;
    }
    // Lookups of name throw instead of answering.
    void ThrowOn(const std::string& name) {
        std::lock_guard lock(mutex_);
        throwing_.insert(name);
    }

    // Lookups of name wait inside the resolver until Release.
    void Hold(const std::string& name) {
        std::lock_guard lock(mutex_);
        held_.insert(name);
    }
    void Release() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }
    // Waits until count lookups are waiting in Hold; false after timeout.
    bool WaitForHeld(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
    }

    // Every name and query asked so far, in order ("service:proto" for services).
    std::vector<std::string> Asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    int LookupHost(const std::string& name, platform::HostRecord& out) override {
        std::unique_lock lock(mutex_);
        Enter(lock, name);
        return Answer(hosts_, name, out, kUnknownHost);
    }
    int LookupAddress(std::uint32_t address, platform::HostRecord& out) override {
        std::unique_lock lock(mutex_);
        asked_.push_back("address:" + std::to_string(address));
        return Answer(addresses_, address, out, kUnknownHost);
    }
    int LookupService(const std::string& name, const std::string& proto, std::uint16_t& port) override {
        std::lock_guard lock(mutex_);
        asked_.push_back(name + ":" + proto);
        return Answer(services_, std::make_pair(name, proto), port, kUnknownEntry);
    }
    int LookupProtocol(const std::string& name, int& number) override {
        std::lock_guard lock(mutex_);
        asked_.push_back(name);
        return Answer(protocols_, name, number, kUnknownEntry);
    }
    int LocalHostName(std::string& name) override {
        std::lock_guard lock(mutex_);
        if (localError_ == 0)
            name = localName_;
        return localError_;
    }

private:
    void Enter(std::unique_lock<std::mutex>& lock, const std::string& name) {
        asked_.push_back(name);
        if (throwing_.count(name))
            throw std::runtime_error("resolver failure for " + name);
        if (!held_.count(name))
            return;
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_.count(name); });
        --waiting_;
    }

    template <typename Map, typename Key, typename Value>
    static int Answer(const Map& table, const Key& key, Value& out, int missing) {
        auto it = table.find(key);
        if (it == table.end())
            return missing;
        out = it->second;
        return 0;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, platform::HostRecord> hosts_;
    std::map<std::uint32_t, platform::HostRecord> addresses_;
    std::map<std::pair<std::string, std::string>, std::uint16_t> services_;
    std::map<std::string, int> protocols_;
    std::string localName_ = "testhost";
    int localError_ = 0;
    std::set<std::string> throwing_;
    std::set<std::string> held_;
    int waiting_ = 0;
    std::vector<std::string> asked_;
};

// Installs a fresh fake as the process's resolver for its lifetime.
class ScopedFakeResolver {
public:
    ScopedFakeResolver() { platform::HostResolver::SetCurrent(fake_); }
    ~ScopedFakeResolver() {
        fake_->Release();  // never leave a lookup waiting on a fake nobody controls
        platform::HostResolver::SetCurrent(nullptr);
    }
    ScopedFakeResolver(const ScopedFakeResolver&) = delete;
    ScopedFakeResolver& operator=(const ScopedFakeResolver&) = delete;

    FakeHostResolver* operator->() const { return fake_.get(); }
    std::weak_ptr<FakeHostResolver> Weak() const { return fake_; }

private:
    std::shared_ptr<FakeHostResolver> fake_ = std::make_shared<FakeHostResolver>();
};

}  // namespace testsupport
