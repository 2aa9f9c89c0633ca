// Wiping secrets (passwords, the keys derived from them) from memory once
// they are no longer needed, so that they do not linger in freed blocks,
// core dumps or swap. The writes cannot be optimised away.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

void WipeBytes(void* aData, std::size_t aCount);

// Overwrites every byte the string holds, its unused capacity included,
// and leaves it empty (the capacity is kept, so the wiped block is what a
// later assignment reuses).
void WipeString(std::string& aText);

// Wipes aSecret, then gives it aValue (nothing happens when they are the
// same string).
void ReplaceSecret(std::string& aSecret, const std::string& aValue);

}  // namespace platform
