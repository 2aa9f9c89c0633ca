// The process-wide random source of the authentication code (Digest
// cnonce, NTLM client challenges): xorshift32, seeded once from the
// system's random source and the clock. Not for keys: these values only
// need to differ between requests.
#pragma once

#include <cstdint>

// A number from 0 to N - 1 (0 when N is 0). Safe to call from any thread.
std::uint32_t RandomBelow(std::uint32_t N);
