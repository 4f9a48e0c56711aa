#include "net/wifiblue/auth/auth.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"
#include "base/encoding.h"

namespace zelko::auth {
namespace {

std::string hex(const std::string& bytes) {
    return base::HexEncode(bytes);
}

TEST(PBKDF2, PublishedVectors) {
    struct vector {
        std::string password, salt;
        int iterations;
        size_t length;
        std::string want;
    };
    using namespace std::string_literals;
    const vector cases[] = {
        // RFC 6070.
        {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"pass\0word"s, "sa\0lt"s, 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        auto got = pbkdf2HMACSHA1(c.password, c.salt, c.iterations, c.length);
        ASSERT_TRUE(got.ok()) << got.error().Message();
        EXPECT_EQ(hex(*got), c.want) << c.password << " " << c.iterations;
    }
    EXPECT_FALSE(pbkdf2HMACSHA1("p", "s", 0, 20).ok());
}

TEST(PBKDF2, AgreesWithTheLibraryAtEveryLength) {
    // Lengths around the 20-byte block edges, against the platform's own PBKDF2.
    for (size_t length : {1, 19, 20, 21, 40, 41, 64}) {
        auto ours = pbkdf2HMACSHA1("secret words", "network-name", 3, length);
        auto lib = base::crypto::Pbkdf2HmacSha1("secret words", "network-name", 3, length);
        ASSERT_TRUE(ours.ok() && lib.ok());
        EXPECT_EQ(hex(*ours), hex(*lib)) << length;
    }
}

TEST(DerivePMK, PassphraseToPSKVectors) {
    struct vector {
        std::string passphrase, ssid, want;
    };
    const vector cases[] = {
        {"password", "IEEE", "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
        {"ThisIsAPassword", "ThisIsASSID",
         "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
    };
    for (const auto& c : cases) {
        auto pmk = DerivePMK(c.passphrase, c.ssid);
        ASSERT_TRUE(pmk.ok()) << pmk.error().Message();
        EXPECT_EQ(hex(*pmk), c.want) << c.passphrase;
    }
}

}  // namespace
}  // namespace zelko::auth
