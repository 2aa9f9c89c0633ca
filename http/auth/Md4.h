// MD4 (RFC 1320), as NTLM needs it for the password hash. A context that
// was not started refuses to be fed or finished (MD4Exception).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "http/auth/MdBlocks.h"

class MD4Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TMd4Context {
    TMdBlocks Blocks;
    bool Started = false;
};

void Md4Start(TMd4Context& Context);
void Md4Feed(TMd4Context& Context, const void* Data, std::size_t Count);
// The digest of everything fed; the context is cleared (and must be started again).
std::array<std::uint8_t, 16> Md4Finish(TMd4Context& Context);
std::array<std::uint8_t, 16> Md4Of(std::string_view Bytes);
