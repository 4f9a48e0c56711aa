#pragma once

// Thin wrappers over OpenSSL: hashes, HMAC, AES modes, PBKDF2, Ed25519, RSA and the random
// source. Byte strings are std::string. Errors read "crypto: <what>: <OpenSSL's reason>".

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::base::crypto {

using Sha1Digest = std::array<uint8_t, 20>;
using Sha256Digest = std::array<uint8_t, 32>;

Sha1Digest Sha1(std::string_view data);
Sha256Digest Sha256(std::string_view data);

// Incremental hashing; a copy carries on from the same state. Sum() does not reset.
class Sha1Hasher {
  public:
    Sha1Hasher();
    void Update(std::string_view data);
    Sha1Digest Sum() const;

  private:
    alignas(8) unsigned char state_[96];
};

class Sha256Hasher {
  public:
    Sha256Hasher();
    void Update(std::string_view data);
    Sha256Digest Sum() const;

  private:
    alignas(8) unsigned char state_[112];
};

Result<Sha256Digest> HmacSha256(std::string_view key, std::string_view data);
Result<Sha1Digest> HmacSha1(std::string_view key, std::string_view data);

// AES with a 16-, 24- or 32-byte key. A wrong key or IV length is InvalidArgument.

// GCM with a 16-byte tag appended to the ciphertext. Open fails with Malformed ("crypto:
// message authentication failed") when the key, nonce, data or aad do not match.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce,
                               std::string_view plaintext, std::string_view aad = {});
Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce,
                               std::string_view sealed, std::string_view aad = {});
// CTR with a 16-byte initial counter block; the same call encrypts and decrypts.
Result<std::string> AesCtr(std::string_view key, std::string_view iv, std::string_view data);
// CBC with PKCS#7 padding and a 16-byte IV; bad padding on decryption is Malformed.
Result<std::string> AesCbcEncrypt(std::string_view key, std::string_view iv,
                                  std::string_view plaintext);
Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv,
                                  std::string_view ciphertext);
// One raw 16-byte block.
Result<std::string> AesEncryptBlock(std::string_view key, std::string_view block);
Result<std::string> AesDecryptBlock(std::string_view key, std::string_view block);
// RFC 3394 key wrap with the default IV; `key` is a multiple of 8 bytes, at least 16.
// Unwrapping with the wrong key-encryption key fails with Malformed.
Result<std::string> AesKeyWrap(std::string_view kek, std::string_view key);
Result<std::string> AesKeyUnwrap(std::string_view kek, std::string_view wrapped);

// PBKDF2 with HMAC; `iterations` is at least 1.
Result<std::string> Pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations,
                                   size_t length);
Result<std::string> Pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                     int iterations, size_t length);

// Ed25519 (plain: no pre-hash, no context). Public keys are 32 bytes; private keys are 64
// bytes, the 32-byte seed followed by the public key.
inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519PrivateKeySize = 64;
inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

struct Ed25519KeyPair {
    std::string public_key;
    std::string private_key;
};

Result<Ed25519KeyPair> Ed25519Generate();
Result<Ed25519KeyPair> Ed25519FromSeed(std::string_view seed);
// The private key may be given as 64 bytes or as its 32-byte seed.
Result<std::string> Ed25519Sign(std::string_view private_key, std::string_view message);
// False for a bad signature and for a malformed key or signature.
bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature);
// PEM "PRIVATE KEY" (PKCS#8) and "PUBLIC KEY" (SubjectPublicKeyInfo).
Result<std::string> Ed25519PrivateKeyToPem(std::string_view private_key);
Result<Ed25519KeyPair> Ed25519PrivateKeyFromPem(std::string_view pem);
Result<std::string> Ed25519PublicKeyToPem(std::string_view public_key);
Result<std::string> Ed25519PublicKeyFromPem(std::string_view pem);

// An RSA private key. Sign is PKCS#1 v1.5 over SHA-256.
class RsaPrivateKey {
  public:
    static Result<RsaPrivateKey> Generate(int bits = 2048);
    // PKCS#8 "PRIVATE KEY" or PKCS#1 "RSA PRIVATE KEY"; another key type is InvalidArgument.
    static Result<RsaPrivateKey> FromPem(std::string_view pem);
    RsaPrivateKey(RsaPrivateKey&&) noexcept;
    RsaPrivateKey& operator=(RsaPrivateKey&&) noexcept;
    ~RsaPrivateKey();

    // PKCS#8 "PRIVATE KEY".
    Result<std::string> ToPem() const;
    // SubjectPublicKeyInfo "PUBLIC KEY".
    Result<std::string> PublicKeyPem() const;
    Result<std::string> Sign(std::string_view message) const;
    int Bits() const;

    struct Impl;

  private:
    explicit RsaPrivateKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Checks a PKCS#1 v1.5 SHA-256 signature against a "PUBLIC KEY" PEM; false for a bad
// signature, an unreadable key or a key that is not RSA.
bool RsaVerify(std::string_view public_key_pem, std::string_view message,
               std::string_view signature);

// `n` bytes from the cryptographic random source; fails (never aborts) when it is not ready.
Result<std::string> RandomBytes(size_t n);

// Compares in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace zelko::base::crypto
