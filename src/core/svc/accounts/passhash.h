#pragma once

// Password hashes of the accounts: the salted, stretched "v1$" form, and the unsalted legacy
// SHA-256 form that is still accepted and upgraded at the next login.

#include <string>
#include <string_view>

#include "base/crypto.h"

namespace zelko::svc {

// The stored text for `password`: "v1$" + hex salt + "$" + hex digest, empty for an empty
// password, the legacy form when the random source fails.
std::string hashPass(std::string_view password);

// Whether `password` matches `stored`; an empty stored text never matches. Digests are
// compared in constant time.
bool verifyPass(std::string_view stored, std::string_view password);

// The 64 lowercase hex digits of SHA-256 of the password's bytes.
std::string legacyHashPass(std::string_view password);

// The digest of the current form: SHA-256 of salt and password, then 120 000 rounds of
// SHA-256 over salt, digest and password.
base::crypto::Sha256Digest stretchPass(std::string_view salt, std::string_view password);

// True for a non-empty text that does not begin with "v1$".
bool isLegacyHash(std::string_view stored);

}  // namespace zelko::svc
