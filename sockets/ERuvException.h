// The exceptions of the message-driven component base; both carry only
// their message.
#pragma once

#include <stdexcept>

class ERuvException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ERuvTimerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A programming error (wrong call order, exhausted ids); ordinary input
// never leads here.
class EAssertionFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};
