#include "platform/SecureWipe.h"

#include <string.h>

namespace platform {

void WipeBytes(void* aData, std::size_t aCount) { explicit_bzero(aData, aCount); }

void WipeString(std::string& aText) {
    // Growing to the capacity does not move the data, and makes the whole
    // block addressable.
    aText.resize(aText.capacity());
    WipeBytes(aText.data(), aText.size());
    aText.clear();
}

void ReplaceSecret(std::string& aSecret, const std::string& aValue) {
    if (&aSecret == &aValue)
        return;
    WipeString(aSecret);
    aSecret = aValue;
}

}  // namespace platform
