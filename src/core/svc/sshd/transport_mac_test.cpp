#include "core/svc/sshd/transport_mac.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "base/encoding.h"

namespace zelko::svc {
namespace {

using internal::kMACMD5;
using internal::kMACSHA1;
using internal::kMACSHA256;
using internal::kMACSHA512;

struct Vector {
    const char* name;
    int type;
    std::string key;
    std::string data;
    std::string mac;  // hex
};

const std::string kLongKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";

// The published HMAC test vectors for SHA-1 and MD5 (RFC 2202) and for SHA-256 and SHA-512
// (RFC 4231): short keys, a key shorter than the digest, keys longer than a block.
std::vector<Vector> vectors() {
    return {
        {"sha1 1", kMACSHA1, std::string(20, '\x0b'), "Hi There",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"sha1 2", kMACSHA1, "Jefe", "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"sha1 3", kMACSHA1, std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"sha1 6", kMACSHA1, std::string(80, '\xaa'), kLongKeyText,
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"md5 1", kMACMD5, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"md5 2", kMACMD5, "Jefe", "what do ya want for nothing?",
         "750c783e6ab0b503eaa86e310a5db738"},
        {"md5 6", kMACMD5, std::string(80, '\xaa'), kLongKeyText,
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"sha256 1", kMACSHA256, std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"sha256 2", kMACSHA256, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"sha256 6", kMACSHA256, std::string(131, '\xaa'), kLongKeyText,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"sha512 1", kMACSHA512, std::string(20, '\x0b'), "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"sha512 2", kMACSHA512, "Jefe", "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {"sha512 6", kMACSHA512, std::string(131, '\xaa'), kLongKeyText,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
}

void* begin(const Vector& v) {
    return hmac_init(v.key.data(), v.key.size(), v.type);
}

// Feeds the data in two pieces, as libssh feeds a packet's sequence number and then its
// bytes, and returns the MAC in hex.
std::string end(void* ctx, const Vector& v) {
    const size_t half = v.data.size() / 2;
    EXPECT_EQ(hmac_update(ctx, v.data.data(), half), 1) << v.name;
    EXPECT_EQ(hmac_update(ctx, v.data.data() + half, v.data.size() - half), 1) << v.name;
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = sizeof out;
    EXPECT_EQ(hmac_final(ctx, out, &len), 1) << v.name;
    return base::HexEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

TEST(TransportMAC, PublishedVectorsThroughLibsshsNames) {
    for (const Vector& v : vectors()) {
        void* ctx = begin(v);
        ASSERT_NE(ctx, nullptr) << v.name;
        // The link sends libssh's name here: the context is one of OpenSSL's HMAC contexts.
        EXPECT_TRUE(EVP_MAC_is_a(EVP_MAC_CTX_get0_mac(static_cast<EVP_MAC_CTX*>(ctx)), "HMAC"))
            << v.name;
        EXPECT_EQ(end(ctx, v), v.mac) << v.name;
    }
}

// More keys than a thread keeps keyed, all live at once, some under two digests and some
// twice: every context keeps its own key and state while others come and go.
TEST(TransportMAC, ContextsOutliveTheKeysKeptAndStayApart) {
    const std::vector<Vector> all = vectors();
    for (int round = 0; round < 2; ++round) {
        std::vector<void*> open;
        for (const Vector& v : all) open.push_back(begin(v));
        for (const Vector& v : all) open.push_back(begin(v));
        for (size_t i = 0; i < open.size(); ++i) {
            const Vector& v = all[i % all.size()];
            ASSERT_NE(open[i], nullptr) << v.name;
            EXPECT_EQ(end(open[i], v), v.mac) << v.name << " round " << round;
        }
    }
}

TEST(TransportMAC, UnknownDigestsAndShortRoom) {
    // 0 is no digest; 5 and 6 are the AEAD ciphers' own tags; none is an HMAC.
    for (int type : {0, 5, 6, 7, -1}) EXPECT_EQ(hmac_init("key", 3, type), nullptr) << type;
    const Vector v = vectors()[7];  // sha256 1
    void* ctx = begin(v);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(hmac_update(ctx, v.data.data(), v.data.size()), 1);
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 31;  // one byte short: refused, and the context is freed all the same
    EXPECT_EQ(hmac_final(ctx, out, &len), 0);
    EXPECT_EQ(len, 31u);
    // The key is still kept and keyed as before.
    EXPECT_EQ(end(begin(v), v), v.mac);
}

}  // namespace
}  // namespace zelko::svc
