#pragma once

// The transport's packet MAC. The link points libssh's own HMAC functions here (see
// CMakeLists.txt): where libssh is linked from its archive, as in the static tarmun, every SSH
// packet's MAC goes through these. They are declared under libssh's names for the tests,
// whose calls the same link reaches here. (A shared libssh keeps its calls to itself.)

#include <cstddef>

namespace zelko::svc::internal {

// libssh's numbers for the digests of its MACs, the `type` of hmac_init.
constexpr int kMACSHA1 = 1;
constexpr int kMACSHA256 = 2;
constexpr int kMACSHA512 = 3;
constexpr int kMACMD5 = 4;

// Fetches the HMAC algorithm before the first packet needs it. The SSH server calls it, which
// also brings this file into every program that serves SSH.
void EnsureTransportMAC();

}  // namespace zelko::svc::internal

extern "C" {
// A new context for libssh's digest number `type` (kMACSHA1 and the others above), keyed
// with the `len` bytes at `key`; null for another number or when OpenSSL fails.
void* hmac_init(const void* key, size_t len, int type);
// Adds `len` bytes to the MAC; 1 on success, 0 when OpenSSL fails.
int hmac_update(void* ctx, const void* data, size_t len);
// Writes the MAC to `out`, which has room for `*len` bytes, sets `*len` to its length and
// frees the context; 1 on success, 0 when OpenSSL fails or the room is too small.
int hmac_final(void* ctx, unsigned char* out, size_t* len);
}
