#pragma once

// Base64 (standard and URL alphabets, padded and raw) and lower-case hex. Decoders skip
// "\r" and "\n" in base64 input, and name the first bad byte's offset in their errors
// ("illegal base64 data at input byte 4", "encoding/hex: invalid byte: U+0067 'g'").

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::base {

std::string Base64Encode(std::string_view bytes);
std::string Base64Encode(std::span<const uint8_t> bytes);
Result<std::string> Base64Decode(std::string_view text);

std::string Base64URLEncode(std::string_view bytes);
Result<std::string> Base64URLDecode(std::string_view text);

// Without "=" padding; the decoders refuse it.
std::string Base64RawEncode(std::string_view bytes);
Result<std::string> Base64RawDecode(std::string_view text);
std::string Base64RawURLEncode(std::string_view bytes);
Result<std::string> Base64RawURLDecode(std::string_view text);

std::string HexEncode(std::string_view bytes);
std::string HexEncode(std::span<const uint8_t> bytes);
// Either case is accepted.
Result<std::string> HexDecode(std::string_view text);

}  // namespace zelko::base
