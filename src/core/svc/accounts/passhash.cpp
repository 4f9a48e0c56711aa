/*
 * Makes and checks the stored form of account passwords. The current form is "v1$", the salt in
 * hex, "$" and the stretched digest in hex; a non-empty string without that prefix is treated as a
 * plain SHA-256 in hex. verifyPass picks the form by prefix and recomputes the digest with the
 * same helpers that produced it.
 */
#include "core/svc/accounts/passhash.h"

#include <span>
#include <vector>

#include "base/encoding.h"

namespace zelko::svc {

namespace {

constexpr std::string_view kCurrentPrefix = "v1$";
constexpr size_t kSaltSize = 16;
// The count is not stored in the hash, so changing it under the same prefix would make every
// existing "v1$" hash fail.
constexpr int kStretchRounds = 120000;

// The view borrows the digest's bytes, so `d` must outlive it.
std::string_view digestBytes(const base::crypto::Sha256Digest& d) {
    return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// Empty fields are kept: "v1$ab$" gives "v1", "ab" and "", so the caller's field count stays
// exact.
std::vector<std::string_view> splitDollar(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t at = text.find('$', start);
        if (at == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::string legacyHashPass(std::string_view password) {
    auto d = base::crypto::Sha256(password);
    return base::HexEncode(std::span<const uint8_t>(d));
}

base::crypto::Sha256Digest stretchPass(std::string_view salt, std::string_view password) {
    base::crypto::Sha256Hasher first;
    first.Update(salt);
    first.Update(password);
    auto d = first.Sum();
    // Every round starts with the salt: hash it once and copy that state.
    base::crypto::Sha256Hasher salted;
    salted.Update(salt);
    for (int i = 0; i < kStretchRounds; ++i) {
        base::crypto::Sha256Hasher round = salted;
        round.Update(digestBytes(d));
        round.Update(password);
        d = round.Sum();
    }
    return d;
}

std::string hashPass(std::string_view password) {
    if (password.empty()) return "";
    auto salt = base::crypto::RandomBytes(kSaltSize);
    if (!salt.ok()) return legacyHashPass(password);
    auto d = stretchPass(salt.value(), password);
    return std::string(kCurrentPrefix) + base::HexEncode(salt.value()) + "$" +
           base::HexEncode(std::span<const uint8_t>(d));
}

// An empty stored hash matches nothing, not even the empty password, for which hashPass returns
// "".
bool verifyPass(std::string_view stored, std::string_view password) {
    if (stored.empty()) return false;
    if (!stored.starts_with(kCurrentPrefix)) {
        return base::crypto::ConstantTimeEqual(stored, legacyHashPass(password));
    }
    auto fields = splitDollar(stored);
    if (fields.size() != 3) return false;
    auto salt = base::HexDecode(fields[1]);
    auto want = base::HexDecode(fields[2]);
    // Bad hex or a digest that is not 32 bytes is refused before the costly stretching starts.
    if (!salt.ok() || !want.ok() || want.value().size() != 32) return false;
    auto got = stretchPass(salt.value(), password);
    return base::crypto::ConstantTimeEqual(digestBytes(got), want.value());
}

bool isLegacyHash(std::string_view stored) {
    return !stored.empty() && !stored.starts_with(kCurrentPrefix);
}

}  // namespace zelko::svc
