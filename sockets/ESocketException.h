// The socket layer's exception: raised by ReportError when no OnError
// handler takes the failure, and by the synchronous name resolution.
#pragma once

#include <stdexcept>

class ESocketException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
