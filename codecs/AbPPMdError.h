// Failures of the PPMd decoder.
#pragma once

#include <stdexcept>
#include <string>

namespace codecs {

// Damaged data, parameters the decoder does not support, or no memory for
// the model.
class EAbPPMdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The compressed data ended before the decoder found its end mark.
class EAbPPMdEndOfInput : public EAbPPMdError {
public:
    EAbPPMdEndOfInput() : EAbPPMdError("PPMd data ends before its end mark") {}
};

}  // namespace codecs
