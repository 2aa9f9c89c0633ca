// A stream held in memory: it grows as it is written, and the position may
// be set past the end (a later write fills the gap with zero bytes).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Stream.h"

namespace platform {

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    // A stream holding a copy of aBytes, positioned at its start.
    explicit TMemoryStream(std::string_view aBytes);

    std::size_t Read(void* aBuffer, std::size_t aCount) override;
    std::size_t Write(const void* aBuffer, std::size_t aCount) override;
    std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

    // Cuts or extends (with zero bytes) the stream; the position stays.
    void SetSize(std::int64_t aSize) override;
    // Reserves room for aCapacity bytes so that writes up to it do not move the data.
    void Reserve(std::size_t aCapacity) { data_.reserve(aCapacity); }

    const std::uint8_t* Memory() const { return data_.data(); }
    std::string_view Bytes() const {
        return {reinterpret_cast<const char*>(data_.data()), data_.size()};
    }

private:
    std::vector<std::uint8_t> data_;
    std::size_t position_ = 0;
};

}  // namespace platform
