// The exceptions of the inflater. None of them belongs to the archive
// exception family: they derive from the runtime's base directly.
#pragma once

#include <stdexcept>
#include <string>

namespace codecs {

// What a caller of Inflate sees when the compressed data is damaged.
// Cause() is the decoder's own description of the fault.
class EAbInflateError : public std::runtime_error {
public:
    explicit EAbInflateError(const std::string& aCause);
    const std::string& Cause() const { return cause_; }

private:
    std::string cause_;
};

// Raised inside the decoder with a cause text; Inflate turns it into
// EAbInflateError, so it never reaches a caller.
class EAbInternalInflateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by a progress handler to abandon the work. Inflate ends quietly on it.
class EAbAbortProgress : public std::runtime_error {
public:
    EAbAbortProgress() : std::runtime_error("Process aborted by user") {}
    using std::runtime_error::runtime_error;
};

}  // namespace codecs
