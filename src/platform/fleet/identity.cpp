// The device identity: an Ed25519 key pair kept in the state directory.

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/strconv.h"
#include "platform/fleet/fleet.h"

namespace zelko::fleet {

namespace {

constexpr size_t kMaxKeyFile = 4096;

}  // namespace

std::string DeviceID(std::string_view pub) {
    const base::crypto::Sha256Digest sum = base::crypto::Sha256(pub);
    return base::HexEncode(sum).substr(0, 16);
}

base::Result<Identity> NewIdentity() {
    base::crypto::Ed25519KeyPair pair = TRY(base::crypto::Ed25519Generate());
    return Identity{std::move(pair.private_key), std::move(pair.public_key)};
}

base::Result<Identity> LoadPrivateKey(std::string_view path) {
    const std::string text = TRY(base::ReadFile(path, kMaxKeyFile));
    std::string priv = TRY(base::Base64Decode(base::strconv::TrimSpace(text)));
    if (priv.size() != base::crypto::kEd25519PrivateKeySize) {
        return base::Error::New("fleet: not an Ed25519 private key",
                                base::ErrorCode::InvalidArgument);
    }
    std::string pub = priv.substr(base::crypto::kEd25519SeedSize);
    return Identity{std::move(priv), std::move(pub)};
}

base::Result<Identity> LoadIdentity(std::string_view prefix) {
    return LoadPrivateKey(std::string(prefix) + ".key");
}

base::Result<void> WriteIdentity(std::string_view prefix, const Identity& id) {
    // The temporary of a durable write is created 0600, so the key is never readable by
    // others, not even for a moment.
    TRY(base::WriteFileDurable(std::string(prefix) + ".key", base::Base64Encode(id.Priv) + "\n",
                               0600));
    TRY(base::WriteFileDurable(std::string(prefix) + ".pub", base::Base64Encode(id.Pub) + "\n",
                               0644));
    return {};
}

}  // namespace zelko::fleet
