// A file opened for reading and appending by one writer at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class LockedFile {
public:
    // Opens path for reading and appending, creating it empty (readable by
    // its owner only: logs may hold credentials) when it does not exist.
    // Other writers are denied with an exclusive advisory lock: a second
    // LockedFile on the same file, in this process or another, fails with
    // "Device or resource busy". Throws std::system_error whose code
    // carries the system's message.
    explicit LockedFile(const std::string& path);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // The first count bytes of the file, fewer when it is shorter.
    std::string ReadHead(std::size_t count);
    // Cuts the file to length 0.
    void Truncate();
    // The file's length in bytes. Throws std::system_error.
    std::uint64_t Size();
    // Writes bytes at the end of the file. Throws std::system_error.
    void Append(std::string_view bytes);

private:
    int fd_ = -1;
};

}  // namespace platform
