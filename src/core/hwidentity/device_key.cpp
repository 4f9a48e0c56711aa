/*
 * Loads the device's key pair from the state directory, or makes and stores one when no usable
 * private key is there. EnsureDeviceKeypair asks readKeypair first; only an empty optional leads
 * on to a new seed, the PEM text and the two durable writes, while an error from it ends the call
 * with the files untouched. The PEM functions wrap OpenSSL's and report its failures as base
 * errors. Strings under a Wiped are cleansed when their scope ends.
 */
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/crypto.h"
#include "base/file.h"
#include "core/hwidentity/hwidentity.h"

namespace zelko::hwidentity {

namespace {

constexpr std::string_view kPrivateKeyType = "ED25519 PRIVATE KEY";
// A key file is a few hundred bytes; a larger one is not ours.
constexpr size_t kMaxKeyFileSize = 64 << 10;

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Overwrites key material before its memory is given back.
class Wiped {
  public:
    explicit Wiped(std::string& s) : s_(s) {}
    // Clears the bytes the string holds at this moment, so a Wiped must be declared after its
    // string and ahead of the returns it is to cover. A plain memset before a free may be dropped
    // as a dead store; OPENSSL_cleanse is not.
    ~Wiped() { OPENSSL_cleanse(s_.data(), s_.size()); }

  private:
    std::string& s_;
};

// 32 bytes from /dev/urandom, or "" when it does not open or comes up short.
std::string urandomSeed() {
    base::Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return "";
    std::string seed(base::crypto::kEd25519SeedSize, '\0');
    size_t got = 0;
    while (got < seed.size()) {
        ssize_t n = ::read(fd.get(), seed.data() + got, seed.size() - got);
        // A signal may interrupt the read before any byte arrives; that is no failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            OPENSSL_cleanse(seed.data(), seed.size());
            return "";
        }
        got += static_cast<size_t>(n);
    }
    return seed;
}

base::Result<base::crypto::Ed25519KeyPair> generateDeviceKey() {
    std::string seed = urandomSeed();
    // Bound by reference before the fallback, so it also clears a seed that comes from
    // RandomBytes.
    Wiped wipeSeed(seed);
    if (seed.empty()) seed = TRY(base::crypto::RandomBytes(base::crypto::kEd25519SeedSize));
    return base::crypto::Ed25519FromSeed(seed);
}

// The stored pair, or nullopt when "device_key.pem" is missing or malformed. Any other read
// failure is an error: a passing I/O fault must not replace the device's key.
base::Result<std::optional<DeviceKeypair>> readKeypair(std::string_view dir) {
    base::Result<std::string> pem =
        base::ReadFile(base::JoinPath(dir, kPrivateKeyFile), kMaxKeyFileSize);
    if (!pem.ok()) {
        if (base::IsNotFound(pem.error()) || pem.error().Code() == base::ErrorCode::OutOfRange)
            return std::optional<DeviceKeypair>();
        return pem.error();
    }
    Wiped wipePem(*pem);
    base::Result<internal::PEMBlock> block = internal::decodePEM(*pem);
    if (!block.ok()) return std::nullopt;
    Wiped wipeBlock(block->bytes);
    // The size is checked here because the public half may be cut off at byte 32 below.
    if (block->type != kPrivateKeyType ||
        block->bytes.size() != base::crypto::kEd25519PrivateKeySize)
        return std::nullopt;
    DeviceKeypair pair;
    pair.Private = block->bytes;
    base::Result<std::string> pub =
        base::ReadFile(base::JoinPath(dir, kPublicKeyFile), base::crypto::kEd25519PublicKeySize);
    if (pub.ok() && pub->size() == base::crypto::kEd25519PublicKeySize) {
        pair.Public = std::move(*pub);
    } else {
        // The private key is 32 bytes of seed followed by 32 of public key, so a missing or
        // wrongly sized public file can be made good from it.
        pair.Public = pair.Private.substr(base::crypto::kEd25519SeedSize);
    }
    return pair;
}

}  // namespace

namespace internal {

base::Result<std::string> encodePEM(std::string_view type, std::string_view bytes) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return base::Error::New("hwidentity: out of memory", base::ErrorCode::NoMemory);
    std::string name(type);
    if (PEM_write_bio(bio.get(), name.c_str(), "",
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<long>(bytes.size())) <= 0) {
        ERR_clear_error();
        return base::Error::New("hwidentity: encoding the key failed", base::ErrorCode::Internal);
    }
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    // The pointer leads into the BIO's own buffer, so the text is copied out before that buffer is
    // cleansed and freed.
    std::string out(data, static_cast<size_t>(n));
    OPENSSL_cleanse(data, static_cast<size_t>(n));
    return out;
}

base::Result<PEMBlock> decodePEM(std::string_view text) {
    // The limit also keeps the size within the int that BIO_new_mem_buf takes.
    if (text.size() > kMaxKeyFileSize)
        return base::Error::New("hwidentity: PEM text too large", base::ErrorCode::OutOfRange);
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return base::Error::New("hwidentity: out of memory", base::ErrorCode::NoMemory);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Lines before the BEGIN line are skipped. On success the three buffers belong to this
    // function, which has to free them.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
        ERR_clear_error();
        return base::Error::New("hwidentity: no PEM block", base::ErrorCode::Malformed);
    }
    PEMBlock block{name,
                   std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))};
    OPENSSL_cleanse(data, static_cast<size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return block;
}

}  // namespace internal

base::Result<DeviceKeypair> EnsureDeviceKeypair(std::string_view dir) {
    TRY(base::MkdirAll(dir, 0700));
    std::optional<DeviceKeypair> stored = TRY(readKeypair(dir));
    if (stored) return std::move(*stored);

    base::crypto::Ed25519KeyPair made = TRY(generateDeviceKey());
    Wiped wipePrivate(made.private_key);
    std::string pem = TRY(internal::encodePEM(kPrivateKeyType, made.private_key));
    Wiped wipePem(pem);
    // The private key goes first: the public half can be had from it, but not the other way round.
    TRY(base::WriteFileDurable(base::JoinPath(dir, kPrivateKeyFile), pem, 0600));
    TRY(base::WriteFileDurable(base::JoinPath(dir, kPublicKeyFile), made.public_key, 0644));
    return DeviceKeypair{made.public_key, made.private_key};
}

}  // namespace zelko::hwidentity
