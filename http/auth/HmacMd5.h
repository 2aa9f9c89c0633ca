// HMAC-MD5 (RFC 2104), for the NTLMv2 responses.
#pragma once

#include <string_view>

#include "http/auth/Md5.h"

TMd5Digest HmacMd5(std::string_view Key, std::string_view Data);
