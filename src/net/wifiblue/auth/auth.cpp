#include "net/wifiblue/auth/auth.h"

#include "base/crypto.h"

namespace zelko::auth {

base::Result<std::string> pbkdf2HMACSHA1(std::string_view password, std::string_view salt,
                                         int iterations, size_t length) {
    if (iterations < 1)
        return base::Error::New("auth: PBKDF2 needs at least one iteration",
                                base::ErrorCode::InvalidArgument);
    std::string out;
    out.reserve(length + 20);
    std::string message(salt);
    message.resize(salt.size() + 4);
    for (uint32_t block = 1; out.size() < length; ++block) {
        for (int b = 0; b < 4; ++b)
            message[salt.size() + static_cast<size_t>(b)] =
                static_cast<char>(block >> (24 - 8 * b));
        auto u = TRY(base::crypto::HmacSha1(password, message));
        auto sum = u;
        for (int round = 1; round < iterations; ++round) {
            u = TRY(base::crypto::HmacSha1(
                password, std::string_view(reinterpret_cast<const char*>(u.data()), u.size())));
            for (size_t i = 0; i < sum.size(); ++i) sum[i] ^= u[i];
        }
        out.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    }
    out.resize(length);
    return out;
}

base::Result<std::string> DerivePMK(std::string_view passphrase, std::string_view ssid) {
    return pbkdf2HMACSHA1(passphrase, ssid, 4096, 32);
}

}  // namespace zelko::auth
