#pragma once

// WPA2-Personal's passphrase to pairwise master key: PBKDF2 with HMAC-SHA1, built here on the
// platform's HMAC. Pure computation: no state, no locks.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::auth {

// PBKDF2 (RFC 8018) with HMAC-SHA1 as its function: `length` bytes derived from `password`
// and `salt` over `iterations` rounds (at least 1).
base::Result<std::string> pbkdf2HMACSHA1(std::string_view password, std::string_view salt,
                                         int iterations, size_t length);

// The 32-byte PMK of a WPA2-Personal network: 4096 rounds over the passphrase's bytes with
// the SSID's bytes, as they are, for salt.
base::Result<std::string> DerivePMK(std::string_view passphrase, std::string_view ssid);

}  // namespace zelko::auth
