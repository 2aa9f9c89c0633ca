#include "codecs/AbInflateErrors.h"

namespace codecs {

EAbInflateError::EAbInflateError(const std::string& aCause)
    : std::runtime_error("Archive inflate error, possibly a corrupted compressed stream. (Internal cause: " +
                         aCause + ")"),
      cause_(aCause) {}

}  // namespace codecs
