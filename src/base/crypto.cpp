// NOTE: the low-level SHA contexts are deprecated in OpenSSL 3 but cannot fail, unlike EVP
// digests (which allocate and fetch providers); hashing stays infallible that way.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstring>
#include <new>

namespace zelko::base::crypto {

namespace {

// "crypto: <what>: <reason>" from OpenSSL's error queue, which is emptied so the next
// failure on this thread does not report a stale reason.
Error sslError(std::string_view what, ErrorCode code = ErrorCode::Internal) {
    std::string text = "crypto: ";
    text.append(what);
    // Looks at the newest entry without removing it; the clear at the end then empties the whole
    // queue, older entries included.
    unsigned long err = ERR_peek_last_error();
    if (err != 0) {
        const char* reason = ERR_reason_error_string(err);
        // OpenSSL has no text for some codes. The fallback writes the code in its generic form,
        // cut to fit the buffer.
        if (reason == nullptr) {
            char buf[256];
            ERR_error_string_n(err, buf, sizeof buf);
            text.append(": ").append(buf);
        } else {
            text.append(": ").append(reason);
        }
    }
    ERR_clear_error();
    return Error::New(std::move(text), code);
}

// For arguments refused before OpenSSL is asked, so its error queue is neither read nor cleared
// here.
Error argError(std::string text) {
    return Error::New("crypto: " + std::move(text), ErrorCode::InvalidArgument);
}

// OpenSSL works on unsigned char, and viewing the same bytes through that type is allowed. The
// pointer lives no longer than the viewed data and may be null for an empty view.
const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

// The free function is part of the type, so the deleter holds no state and the owning pointers
// stay as small as raw ones. It runs only for non-null pointers, on each early return as well.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
// BIO_free returns an int and so does not match the deleter's void signature; this wrapper drops
// the result.
void freeBio(BIO* b) {
    BIO_free(b);
}
using Bio = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;

// Inputs handed to OpenSSL as int lengths.
constexpr size_t kMaxInput = INT_MAX - 64;

// Call this before a length is cast to int. The limit stays 64 bytes under INT_MAX, so an output
// length that grew by a padding block still fits an int too.
Result<void> checkSize(std::string_view what, std::string_view data) {
    if (data.size() > kMaxInput) return argError(std::string(what) + ": input too large");
    return {};
}

}  // namespace

// --- hashes -----------------------------------------------------------------------------

static_assert(sizeof(SHA_CTX) <= sizeof(unsigned char[96]) && alignof(SHA_CTX) <= 8);
// The hashers build their contexts in place inside state_, so the build has to stop if a context
// outgrows the size or alignment assumed for it.
static_assert(sizeof(SHA256_CTX) <= sizeof(unsigned char[112]) && alignof(SHA256_CTX) <= 8);

Sha1Hasher::Sha1Hasher() {
    SHA1_Init(new (state_) SHA_CTX);
}
void Sha1Hasher::Update(std::string_view data) {
    SHA1_Update(reinterpret_cast<SHA_CTX*>(state_), data.data(), data.size());
}
// Finalising adds the padding and spends the context, so it is done on a copy. The hasher can go
// on: a Sum after "ab" and another after a further "c" give the digests of "ab" and "abc".
Sha1Digest Sha1Hasher::Sum() const {
    SHA_CTX copy = *reinterpret_cast<const SHA_CTX*>(state_);
    Sha1Digest out;
    SHA1_Final(out.data(), &copy);
    return out;
}

Sha256Hasher::Sha256Hasher() {
    SHA256_Init(new (state_) SHA256_CTX);
}
void Sha256Hasher::Update(std::string_view data) {
    SHA256_Update(reinterpret_cast<SHA256_CTX*>(state_), data.data(), data.size());
}
// Finalises a copy for the same reason as the SHA-1 hasher, which keeps this method const and
// repeatable.
Sha256Digest Sha256Hasher::Sum() const {
    SHA256_CTX copy = *reinterpret_cast<const SHA256_CTX*>(state_);
    Sha256Digest out;
    SHA256_Final(out.data(), &copy);
    return out;
}

Sha1Digest Sha1(std::string_view data) {
    Sha1Hasher h;
    h.Update(data);
    return h.Sum();
}

Sha256Digest Sha256(std::string_view data) {
    Sha256Hasher h;
    h.Update(data);
    return h.Sum();
}

namespace {

// Digest must be the array that fits md's output, 20 bytes for SHA-1 and 32 for SHA-256, because
// HMAC writes the full digest into it without being told its size.
template <typename Digest>
Result<Digest> hmac(const EVP_MD* md, std::string_view name, std::string_view key,
                    std::string_view data) {
    // Only the key's length is passed as an int; the data's goes as size_t and needs no limit
    // here.
    TRY(checkSize(name, key));
    Digest out;
    unsigned int len = 0;
    if (HMAC(md, key.data(), static_cast<int>(key.size()), bytes(data), data.size(), out.data(),
             &len) == nullptr ||
        len != out.size())
        return sslError(name);
    return out;
}

}  // namespace

Result<Sha256Digest> HmacSha256(std::string_view key, std::string_view data) {
    return hmac<Sha256Digest>(EVP_sha256(), "hmac-sha256", key, data);
}

Result<Sha1Digest> HmacSha1(std::string_view key, std::string_view data) {
    return hmac<Sha1Digest>(EVP_sha1(), "hmac-sha1", key, data);
}

// --- AES --------------------------------------------------------------------------------

namespace {

// The order is the row order of kCiphers in aesCipher, so a new mode needs its row at the same
// place.
enum class Mode { Gcm, Ctr, Cbc, Ecb, Wrap };

Result<const EVP_CIPHER*> aesCipher(Mode mode, std::string_view key) {
    const size_t n = key.size();
    if (n != 16 && n != 24 && n != 32)
        return argError("aes: key must be 16, 24 or 32 bytes, not " + std::to_string(n));
    using CipherFn = const EVP_CIPHER* (*)();
    // One row for each mode, one column for each key size. The table holds functions, so only the
    // chosen cipher is asked for.
    static constexpr CipherFn kCiphers[][3] = {
        {EVP_aes_128_gcm, EVP_aes_192_gcm, EVP_aes_256_gcm},
        {EVP_aes_128_ctr, EVP_aes_192_ctr, EVP_aes_256_ctr},
        {EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc},
        {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},
        {EVP_aes_128_wrap, EVP_aes_192_wrap, EVP_aes_256_wrap},
    };
    // Key sizes 16, 24 and 32 give columns 0, 1 and 2; the length check above keeps the index in
    // range.
    return kCiphers[static_cast<int>(mode)][n / 8 - 2]();
}

enum class Direction { Encrypt, Decrypt };

// What sets one non-AEAD mode apart from another in runCipher. The name is only a view, so it must
// outlive the run; the callers pass literals.
struct CipherRun {
    Mode mode;
    std::string_view name;  // for error texts
    bool padding = false;
    // Decryption sets Malformed here, so bad input is told apart from a fault inside the library.
    ErrorCode finalCode = ErrorCode::Internal;  // what a failing final step means
};

// One pass of a non-AEAD mode over `in`.
Result<std::string> runCipher(const CipherRun& run, Direction dir, std::string_view key,
                              std::string_view iv, std::string_view in) {
    const EVP_CIPHER* cipher = TRY(aesCipher(run.mode, key));
    TRY(checkSize(run.name, in));
    // The cipher itself says what it needs: 16 bytes for CTR and CBC, none for ECB, which
    // therefore takes only an empty iv. Key wrap is left out of the check because its callers pass
    // no iv and OpenSSL then uses the standard initial value.
    const size_t ivLen = static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher));
    if (run.mode != Mode::Wrap && iv.size() != ivLen)
        return argError(std::string(run.name) + ": iv must be " + std::to_string(ivLen) +
                        " bytes, not " + std::to_string(iv.size()));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return sslError(run.name, ErrorCode::NoMemory);
    // OpenSSL refuses to set up a wrap cipher without this flag, so it has to come before the init
    // call.
    if (run.mode == Mode::Wrap) EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    const int enc = dir == Direction::Encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytes(key), iv.empty() ? nullptr : bytes(iv),
                          enc) != 1)
        return sslError(run.name);
    // OpenSSL pads unless told otherwise. With padding left on, encrypting a single ECB block of
    // 16 bytes would give 32.
    EVP_CIPHER_CTX_set_padding(ctx.get(), run.padding ? 1 : 0);
    // Leaves room for what the update and the final step may add beyond the input: a padding
    // block, or the 8 bytes key wrap puts in front.
    std::string out(in.size() + 2 * EVP_MAX_BLOCK_LENGTH, '\0');
    int len = 0, tail = 0;
    // Key wrap does all its work in this call, the integrity check of an unwrap included, so a
    // failure here carries finalCode too.
    if (EVP_CipherUpdate(ctx.get(), bytes(out), &len, bytes(in), static_cast<int>(in.size())) != 1)
        return sslError(run.name, run.finalCode);
    // For CBC decryption this step checks and removes the padding.
    if (EVP_CipherFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1)
        return sslError(run.name, run.finalCode);
    // Keeps only what was written. CBC encryption of 5 bytes gives len 0 and tail 16; 16 bytes
    // give 16 and 16, as a full block is still padded.
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

constexpr size_t kGcmTagSize = 16;

// The setup shared by sealing and opening. The context it returns has the key, nonce and
// additional data taken in, so the caller goes straight on with the text.
Result<CipherCtx> gcmInit(std::string_view key, std::string_view nonce, std::string_view aad,
                          Direction dir) {
    const EVP_CIPHER* cipher = TRY(aesCipher(Mode::Gcm, key));
    if (nonce.empty() || nonce.size() > 1024) return argError("aes-gcm: bad nonce length");
    TRY(checkSize("aes-gcm", aad));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return sslError("aes-gcm", ErrorCode::NoMemory);
    const int enc = dir == Direction::Encrypt ? 1 : 0;
    int len = 0;
    // The order matters: the cipher must be chosen before its nonce length can be set, and the
    // length must be set before the nonce is read, or OpenSSL would take its default of 12 bytes.
    // The additional data follows, before any text; the null output pointer marks it as data to
    // authenticate but not encrypt.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce), enc) != 1 ||
        (!aad.empty() &&
         EVP_CipherUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1))
        return sslError("aes-gcm");
    return ctx;
}

}  // namespace

// Returns the ciphertext with the 16-byte tag behind it, the layout AesGcmOpen expects: 5 bytes of
// plaintext give 21. The caller must not use the same nonce twice with one key, since GCM loses
// its protection then.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce,
                               std::string_view plaintext, std::string_view aad) {
    TRY(checkSize("aes-gcm", plaintext));
    CipherCtx ctx = TRY(gcmInit(key, nonce, aad, Direction::Encrypt));
    std::string out(plaintext.size() + kGcmTagSize, '\0');
    int len = 0, tail = 0;
    // The tag exists only once the final step has run, so it is fetched last and written right
    // after the ciphertext.
    if (EVP_CipherUpdate(ctx.get(), bytes(out), &len, bytes(plaintext),
                         static_cast<int>(plaintext.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                            bytes(out) + len + tail) != 1)
        return sslError("aes-gcm");
    out.resize(static_cast<size_t>(len + tail) + kGcmTagSize);
    return out;
}

Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce,
                               std::string_view sealed, std::string_view aad) {
    // Built once because input too short to hold a tag and a tag that does not match give the
    // caller the same error.
    const Error authFailed =
        Error::New("crypto: message authentication failed", ErrorCode::Malformed);
    // Exactly 16 bytes is allowed: that is a sealed empty plaintext. The check also keeps the
    // subtraction below from wrapping.
    if (sealed.size() < kGcmTagSize) return authFailed;
    TRY(checkSize("aes-gcm", sealed));
    CipherCtx ctx = TRY(gcmInit(key, nonce, aad, Direction::Decrypt));
    std::string_view body = sealed.substr(0, sealed.size() - kGcmTagSize);
    // A copy, because the control call takes a pointer to writable memory.
    std::string tag(sealed.substr(body.size()));
    std::string out(body.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    int len = 0, tail = 0;
    // Decrypts before the tag has been compared, so out must not leave this function until the
    // final step succeeds. The expected tag has to be set before that step.
    if (EVP_CipherUpdate(ctx.get(), bytes(out), &len, bytes(body), static_cast<int>(body.size())) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1)
        return sslError("aes-gcm");
    if (EVP_CipherFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1) {
        // This error is not built by sslError, so the queue is emptied by hand; otherwise a later
        // failure could report a reason left over from here.
        ERR_clear_error();
        return authFailed;
    }
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

Result<std::string> AesCtr(std::string_view key, std::string_view iv, std::string_view data) {
    // CTR combines the data with a key stream by XOR, so the same call encrypts and decrypts and
    // the direction makes no difference. The output is as long as the input.
    return runCipher({Mode::Ctr, "aes-ctr"}, Direction::Encrypt, key, iv, data);
}

Result<std::string> AesCbcEncrypt(std::string_view key, std::string_view iv,
                                  std::string_view plaintext) {
    // With padding on, the result is longer than the plaintext by 1 to 16 bytes.
    return runCipher({Mode::Cbc, "aes-cbc", true}, Direction::Encrypt, key, iv, plaintext);
}

Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv,
                                  std::string_view ciphertext) {
    // Padded encryption gives at least one block, so empty input cannot be a ciphertext either.
    // Past this check, the final step is left to judge the padding.
    if (ciphertext.empty() || ciphertext.size() % 16 != 0)
        return Error::New("crypto: aes-cbc: ciphertext is not a whole number of blocks",
                          ErrorCode::Malformed);
    return runCipher({Mode::Cbc, "aes-cbc", true, ErrorCode::Malformed}, Direction::Decrypt, key,
                     iv, ciphertext);
}

namespace {

// Runs exactly one block without padding, so the result is 16 bytes as well. ECB has no iv, hence
// the empty one.
Result<std::string> ecbBlock(Direction dir, std::string_view key, std::string_view block) {
    if (block.size() != 16)
        return argError("aes: block must be 16 bytes, not " + std::to_string(block.size()));
    return runCipher({Mode::Ecb, "aes"}, dir, key, {}, block);
}

}  // namespace

Result<std::string> AesEncryptBlock(std::string_view key, std::string_view block) {
    return ecbBlock(Direction::Encrypt, key, block);
}

Result<std::string> AesDecryptBlock(std::string_view key, std::string_view block) {
    return ecbBlock(Direction::Decrypt, key, block);
}

Result<std::string> AesKeyWrap(std::string_view kek, std::string_view key) {
    // Wrapping works on 8-byte units and needs at least two of them. It adds one more, so a
    // 16-byte key comes out as 24 bytes.
    if (key.size() < 16 || key.size() % 8 != 0)
        return argError("key wrap: key must be a multiple of 8 bytes, at least 16");
    return runCipher({Mode::Wrap, "key wrap"}, Direction::Encrypt, kek, {}, key);
}

Result<std::string> AesKeyUnwrap(std::string_view kek, std::string_view wrapped) {
    // The shortest wrapped key is 24 bytes: two 8-byte units of key and the one wrapping adds. The
    // text comes from outside, so a bad length is Malformed and not InvalidArgument.
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0)
        return Error::New(
            "crypto: key unwrap: wrapped key must be a multiple of 8 bytes, at "
            "least 24",
            ErrorCode::Malformed);
    auto out = runCipher({Mode::Wrap, "key unwrap", false, ErrorCode::Malformed},
                         Direction::Decrypt, kek, {}, wrapped);
    // Past the argument checks, unwrapping fails only on the integrity check.
    if (!out.ok() && out.error().Code() == ErrorCode::Malformed)
        return Error::New("crypto: key unwrap: integrity check failed", ErrorCode::Malformed);
    // Other errors pass through unchanged, such as InvalidArgument for a kek of the wrong length.
    return out;
}

// --- PBKDF2 -----------------------------------------------------------------------------

namespace {

// Shared by both hashes. The parameters are checked first, so a bad iteration count is an error
// even when no output is asked for.
Result<std::string> pbkdf2(const EVP_MD* md, std::string_view name, std::string_view password,
                           std::string_view salt, int iterations, size_t length) {
    if (iterations < 1) return argError(std::string(name) + ": iterations must be at least 1");
    // At most 1 MiB, which also keeps the length within an int for the call below.
    if (length > (size_t{1} << 20)) return argError(std::string(name) + ": key length too large");
    TRY(checkSize(name, password));
    TRY(checkSize(name, salt));
    std::string out(length, '\0');
    // Zero bytes need no derivation, so OpenSSL is not called.
    if (length == 0) return out;
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt),
                          static_cast<int>(salt.size()), iterations, md, static_cast<int>(length),
                          bytes(out)) != 1)
        return sslError(name);
    return out;
}

}  // namespace

Result<std::string> Pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations,
                                   size_t length) {
    return pbkdf2(EVP_sha1(), "pbkdf2", password, salt, iterations, length);
}

Result<std::string> Pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                     int iterations, size_t length) {
    return pbkdf2(EVP_sha256(), "pbkdf2", password, salt, iterations, length);
}

// --- keys -------------------------------------------------------------------------------

namespace {

// Encrypted PEM is refused instead of letting OpenSSL prompt on the terminal.
int noPassphrase(char*, int, int, void*) {
    // Tells the PEM reader that getting a passphrase failed. Zero would not do, since it can stand
    // for an empty passphrase.
    return -1;
}

// The BIO reads straight from the given memory and makes no copy, so data must stay alive and
// unchanged as long as the BIO is in use.
Result<Bio> memBio(std::string_view data) {
    TRY(checkSize("pem", data));
    Bio bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!bio) return sslError("pem", ErrorCode::NoMemory);
    return bio;
}

// The memory found here still belongs to the BIO, so the text is copied out before the BIO is
// freed.
Result<std::string> bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    if (n < 0 || (n > 0 && data == nullptr)) return sslError("pem");
    return std::string(data, static_cast<size_t>(n));
}

enum class KeyPart { Private, Public };

// A private key is written without encryption, as the null cipher says, so the returned text is
// itself secret.
Result<std::string> keyToPem(EVP_PKEY* key, KeyPart part) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) return sslError("pem", ErrorCode::NoMemory);
    int ok = part == KeyPart::Private
                 ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                 : PEM_write_bio_PUBKEY(bio.get(), key);
    if (ok != 1) return sslError("pem");
    return bioText(bio.get());
}

// Parses one PEM key and insists on its algorithm. The reader accepts any key type it knows, so a
// valid RSA key reaches the type check when an Ed25519 key is wanted, and is refused there.
Result<PKey> keyFromPem(std::string_view pem, KeyPart part, int type, std::string_view what) {
    Bio bio = TRY(memBio(pem));
    PKey key(part == KeyPart::Private
                 ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr)
                 : PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassphrase, nullptr));
    const std::string text = "not " + std::string(what);
    if (!key) return sslError(text, ErrorCode::InvalidArgument);
    if (EVP_PKEY_get_id(key.get()) != type)
        return Error::New("crypto: " + text, ErrorCode::InvalidArgument);
    return key;
}

// len goes in as the room available and comes back as the bytes written. A key of another size is
// an error and not a short result.
Result<std::string> rawKey(EVP_PKEY* key, KeyPart part, size_t size) {
    std::string out(size, '\0');
    size_t len = size;
    int ok = part == KeyPart::Private ? EVP_PKEY_get_raw_private_key(key, bytes(out), &len)
                                      : EVP_PKEY_get_raw_public_key(key, bytes(out), &len);
    if (ok != 1 || len != size) return sslError("ed25519");
    return out;
}

// Builds the private key as the 32-byte seed followed by the 32-byte public key, 64 bytes in all.
// The public half is read from the OpenSSL key, so the two parts match.
Result<Ed25519KeyPair> pairOf(EVP_PKEY* key) {
    std::string seed = TRY(rawKey(key, KeyPart::Private, kEd25519SeedSize));
    std::string pub = TRY(rawKey(key, KeyPart::Public, kEd25519PublicKeySize));
    return Ed25519KeyPair{pub, seed + pub};
}

Result<PKey> ed25519Private(std::string_view privateKey) {
    // Takes either the bare seed or the long form that pairOf builds.
    if (privateKey.size() != kEd25519PrivateKeySize && privateKey.size() != kEd25519SeedSize)
        return argError("not an Ed25519 private key");
    // The seed comes first in both forms, so only its 32 bytes are passed on. OpenSSL derives the
    // public key from it and does not look at the second half of the long form.
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(privateKey),
                                          kEd25519SeedSize));
    if (!key) return sslError("ed25519");
    return key;
}

Result<PKey> ed25519Public(std::string_view publicKey) {
    if (publicKey.size() != kEd25519PublicKeySize) return argError("not an Ed25519 public key");
    PKey key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
    if (!key) return sslError("ed25519", ErrorCode::InvalidArgument);
    return key;
}

// One-shot signing; `md` is null for Ed25519, which hashes internally.
Result<std::string> signWith(EVP_PKEY* key, const EVP_MD* md, std::string_view message,
                             std::string_view name) {
    TRY(checkSize(name, message));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) return sslError(name, ErrorCode::NoMemory);
    size_t len = 0;
    // With no output buffer the second call only reports how long the signature can be. The
    // one-shot call is needed because Ed25519 cannot take a message in pieces.
    if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, bytes(message), message.size()) != 1)
        return sslError(name);
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), bytes(sig), &len, bytes(message), message.size()) != 1)
        return sslError(name);
    // The first answer is an upper limit, so the string is cut to what was really written.
    sig.resize(len);
    return sig;
}

// Answers false for every failure, a missing context included, so a caller cannot tell a wrong
// signature from an internal error. Callers check the message size themselves, as there is no
// error to return.
bool verifyWith(EVP_PKEY* key, const EVP_MD* md, std::string_view message,
                std::string_view signature) {
    MdCtx ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                               message.size()) == 1;
    // A refused signature can leave entries in the queue, which the next sslError on this thread
    // would otherwise report as its own reason.
    ERR_clear_error();
    return ok;
}

}  // namespace

Result<Ed25519KeyPair> Ed25519Generate() {
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return sslError("ed25519 key generation");
    return pairOf(key.get());
}

Result<Ed25519KeyPair> Ed25519FromSeed(std::string_view seed) {
    // Checked here because ed25519Private would also accept the 64-byte form.
    if (seed.size() != kEd25519SeedSize) return argError("ed25519: seed must be 32 bytes");
    PKey key = TRY(ed25519Private(seed));
    return pairOf(key.get());
}

Result<std::string> Ed25519Sign(std::string_view privateKey, std::string_view message) {
    PKey key = TRY(ed25519Private(privateKey));
    // The null digest selects signing of the message itself.
    return signWith(key.get(), nullptr, message, "ed25519 sign");
}

bool Ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
    // Refuses a wrong length before the key is even parsed.
    if (signature.size() != kEd25519SignatureSize || message.size() > kMaxInput) return false;
    auto key = ed25519Public(publicKey);
    if (!key.ok()) return false;
    return verifyWith(key->get(), nullptr, message, signature);
}

Result<std::string> Ed25519PrivateKeyToPem(std::string_view privateKey) {
    PKey key = TRY(ed25519Private(privateKey));
    return keyToPem(key.get(), KeyPart::Private);
}

// The PEM holds a private key only; pairOf reads the public key that belongs to it, so the caller
// gets both in raw form.
Result<Ed25519KeyPair> Ed25519PrivateKeyFromPem(std::string_view pem) {
    PKey key = TRY(keyFromPem(pem, KeyPart::Private, EVP_PKEY_ED25519, "an Ed25519 private key"));
    return pairOf(key.get());
}

Result<std::string> Ed25519PublicKeyToPem(std::string_view publicKey) {
    PKey key = TRY(ed25519Public(publicKey));
    return keyToPem(key.get(), KeyPart::Public);
}

Result<std::string> Ed25519PublicKeyFromPem(std::string_view pem) {
    PKey key = TRY(keyFromPem(pem, KeyPart::Public, EVP_PKEY_ED25519, "an Ed25519 public key"));
    return rawKey(key.get(), KeyPart::Public, kEd25519PublicKeySize);
}

// Owns the OpenSSL key behind a pointer, so the class itself need not name an OpenSSL type.
struct RsaPrivateKey::Impl {
    PKey key;
};

RsaPrivateKey::RsaPrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, with the destructor, because destroying impl_ needs the complete Impl. A
// moved-from key has a null impl_, so it may only be assigned to or destroyed; the other methods
// would dereference null.
RsaPrivateKey::RsaPrivateKey(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey& RsaPrivateKey::operator=(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey::~RsaPrivateKey() = default;

Result<RsaPrivateKey> RsaPrivateKey::Generate(int bits) {
    if (bits < 2048 || bits > 16384)
        return argError("rsa: key size must be 2048 to 16384 bits, not " + std::to_string(bits));
    // The cast is required: the function takes variable arguments and reads the size as a size_t,
    // so a plain int would be read wrongly.
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    if (!key) return sslError("rsa key generation");
    return RsaPrivateKey(std::make_unique<Impl>(Impl{std::move(key)}));
}

Result<RsaPrivateKey> RsaPrivateKey::FromPem(std::string_view pem) {
    PKey key = TRY(keyFromPem(pem, KeyPart::Private, EVP_PKEY_RSA, "an RSA private key"));
    return RsaPrivateKey(std::make_unique<Impl>(Impl{std::move(key)}));
}

Result<std::string> RsaPrivateKey::ToPem() const {
    return keyToPem(impl_->key.get(), KeyPart::Private);
}

// Writes the public part of the same key, in the form RsaVerify takes.
Result<std::string> RsaPrivateKey::PublicKeyPem() const {
    return keyToPem(impl_->key.get(), KeyPart::Public);
}

Result<std::string> RsaPrivateKey::Sign(std::string_view message) const {
    // Signs the SHA-256 digest with OpenSSL's default RSA padding, PKCS #1 v1.5. RsaVerify leaves
    // the padding at the same default, so the two must change together.
    return signWith(impl_->key.get(), EVP_sha256(), message, "rsa sign");
}

int RsaPrivateKey::Bits() const {
    return EVP_PKEY_get_bits(impl_->key.get());
}

bool RsaVerify(std::string_view publicKeyPem, std::string_view message,
               std::string_view signature) {
    if (message.size() > kMaxInput || signature.size() > kMaxInput) return false;
    // The PEM text is parsed again on each call. Text that is no RSA public key counts as a failed
    // verification.
    auto key = keyFromPem(publicKeyPem, KeyPart::Public, EVP_PKEY_RSA, "an RSA public key");
    if (!key.ok()) return false;
    return verifyWith(key->get(), EVP_sha256(), message, signature);
}

// --- random and comparison --------------------------------------------------------------

Result<std::string> RandomBytes(size_t n) {
    // The limit of 1 GiB keeps the length within an int for RAND_bytes.
    if (n > (size_t{1} << 30)) return argError("random: too many bytes requested");
    std::string out(n, '\0');
    // A failure is returned as an error, so the zero-filled buffer is not handed out as random
    // bytes.
    if (n > 0 && RAND_bytes(bytes(out), static_cast<int>(n)) != 1)
        return sslError("random", ErrorCode::Unavailable);
    return out;
}

// The time taken does not depend on where the contents differ, so it tells nothing about how many
// bytes matched. Different lengths return at once, so the length itself is not hidden.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Two empty views are equal, and answering first avoids passing pointers that may be null.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zelko::base::crypto
