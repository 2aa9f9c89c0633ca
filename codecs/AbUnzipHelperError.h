// The failure of the legacy zip decoders (Shrink, Reduce, Implode) on
// damaged data: a code, tree, follower set or distance that the format
// does not allow, or data that ends before the item is complete.
#pragma once

#include <stdexcept>
#include <string>

namespace codecs {

class EAbUnzipHelperError : public std::runtime_error {
public:
    explicit EAbUnzipHelperError(const std::string& aCause)
        : std::runtime_error("Damaged compressed data: " + aCause) {}
};

}  // namespace codecs
