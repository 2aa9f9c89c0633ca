// Exception types shared by every subsystem.
#pragma once

#include <stdexcept>

namespace platform {

// A silent abort: handlers that catch exceptions to report them let this
// one pass without a word.
class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
    using std::runtime_error::runtime_error;
};

}  // namespace platform
