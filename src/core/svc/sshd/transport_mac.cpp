// libssh's HMAC functions, by way of the link's --wrap. libssh's own versions look the digest
// up by name and key a fresh context for every packet, which costs more than the MAC itself.
// Here the HMAC algorithm is fetched once, each thread keeps the keyed contexts of its last
// few keys, and a packet's context is a copy of the keyed one.
#include "core/svc/sshd/transport_mac.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <string>

namespace zelko::svc::internal {
namespace {

const char* digestName(int type) {
    switch (type) {
        case kMACSHA1:
            return "SHA1";
        case kMACSHA256:
            return "SHA256";
        case kMACSHA512:
            return "SHA512";
        case kMACMD5:
            return "MD5";
        default:
            return nullptr;
    }
}

EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

// A connection's thread MACs with two keys, one a direction, and with the next two after a
// key exchange.
constexpr size_t kKeysPerThread = 4;

// The keyed contexts of one thread's last keys, least recently used replaced first.
class keyCache {
  public:
    keyCache() = default;
    ~keyCache() {
        for (entry& e : entries_) clear(e);
    }
    keyCache(const keyCache&) = delete;
    keyCache& operator=(const keyCache&) = delete;

    // A new context keyed with `key`; null for an unknown digest or when OpenSSL fails.
    EVP_MAC_CTX* New(int type, const void* key, size_t len) {
        const entry* e = find(type, key, len);
        if (e == nullptr) e = add(type, key, len);
        if (e == nullptr) return nullptr;
        return EVP_MAC_CTX_dup(e->ctx);
    }

  private:
    struct entry {
        int type = 0;
        std::string key;
        EVP_MAC_CTX* ctx = nullptr;  // keyed, never updated: packets take copies
        uint64_t used = 0;
    };

    entry* find(int type, const void* key, size_t len) {
        for (entry& e : entries_) {
            if (e.ctx == nullptr || e.type != type || e.key.size() != len) continue;
            if (len != 0 && CRYPTO_memcmp(e.key.data(), key, len) != 0) continue;
            e.used = ++clock_;
            return &e;
        }
        return nullptr;
    }

    entry* add(int type, const void* key, size_t len) {
        const char* digest = digestName(type);
        EVP_MAC* mac = hmacAlgorithm();
        if (digest == nullptr || mac == nullptr) return nullptr;
        EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
        if (ctx == nullptr) return nullptr;
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
            OSSL_PARAM_construct_end()};
        if (EVP_MAC_init(ctx, static_cast<const unsigned char*>(key), len, params) != 1) {
            EVP_MAC_CTX_free(ctx);
            return nullptr;
        }
        entry* oldest = entries_.data();
        for (entry& e : entries_)
            if (e.used < oldest->used) oldest = &e;
        clear(*oldest);
        oldest->type = type;
        oldest->key.assign(static_cast<const char*>(key), len);
        oldest->ctx = ctx;
        oldest->used = ++clock_;
        return oldest;
    }

    // Forgets an entry; the key is a secret, so its bytes are overwritten first.
    static void clear(entry& e) {
        EVP_MAC_CTX_free(e.ctx);
        OPENSSL_cleanse(e.key.data(), e.key.size());
        e = entry{};
    }

    std::array<entry, kKeysPerThread> entries_;
    uint64_t clock_ = 0;
};

thread_local keyCache tKeys;

}  // namespace

void EnsureTransportMAC() {
    (void)hmacAlgorithm();
}

}  // namespace zelko::svc::internal

// The names the link gives libssh's calls (--wrap=hmac_init and so on).
extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void* __wrap_hmac_init(const void* key, size_t len, int type) {
    return zelko::svc::internal::tKeys.New(type, key, len);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __wrap_hmac_update(void* ctx, const void* data, size_t len) {
    return EVP_MAC_update(static_cast<EVP_MAC_CTX*>(ctx), static_cast<const unsigned char*>(data),
                          len);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __wrap_hmac_final(void* ctx, unsigned char* out, size_t* len) {
    auto* mac = static_cast<EVP_MAC_CTX*>(ctx);
    size_t written = 0;
    const int ok = EVP_MAC_final(mac, out, &written, *len);
    EVP_MAC_CTX_free(mac);
    if (ok == 1) *len = written;
    return ok == 1 ? 1 : 0;
}

}  // extern "C"
