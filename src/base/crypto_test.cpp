#include "base/crypto.h"

#include <string>

#include "base/encoding.h"
#include "base/testing.h"

namespace zelko::base::crypto {
namespace {

using testing::HasError;
using testing::HasErrorText;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::IsOkAndHolds;
using ::testing::StartsWith;

std::string unhex(std::string_view hex) {
    return MUST(HexDecode(hex));
}

template <size_t N>
std::string hex(const std::array<uint8_t, N>& digest) {
    return HexEncode(digest);
}

const std::string kMillionA(1000000, 'a');
constexpr const char* kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(ShaTest, Fips180Vectors) {
    const struct {
        std::string in;
        const char* sha1;
        const char* sha256;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 10));
        EXPECT_EQ(hex(Sha1(c.in)), c.sha1);
        EXPECT_EQ(hex(Sha256(c.in)), c.sha256);
    }
}

TEST(ShaTest, IncrementalMatchesOneShotAndCopiesFork) {
    Sha256Hasher h256;
    Sha1Hasher h1;
    for (size_t i = 0; i < kMillionA.size(); i += 999) {  // chunks that straddle blocks
        h256.Update(std::string_view(kMillionA).substr(i, 999));
        h1.Update(std::string_view(kMillionA).substr(i, 999));
    }
    EXPECT_EQ(h256.Sum(), Sha256(kMillionA));
    EXPECT_EQ(h1.Sum(), Sha1(kMillionA));
    EXPECT_EQ(h256.Sum(), h256.Sum());  // Sum does not disturb the state

    Sha256Hasher ab;
    ab.Update("ab");
    Sha256Hasher fork = ab;
    ab.Update("c");
    fork.Update("x");
    EXPECT_EQ(ab.Sum(), Sha256("abc"));
    EXPECT_EQ(fork.Sum(), Sha256("abx"));
}

TEST(HmacTest, Rfc4231AndRfc2202Vectors) {
    const std::string key1(20, '\x0b');
    const std::string key6(131, '\xaa');
    EXPECT_EQ(hex(MUST(HmacSha256(key1, "Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex(MUST(HmacSha256("Jefe", "what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(MUST(HmacSha256(key6, "Test Using Larger Than Block-Size Key - Hash Key First"))),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    EXPECT_EQ(hex(MUST(HmacSha1(key1, "Hi There"))), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(hex(MUST(HmacSha1("Jefe", "what do ya want for nothing?"))),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

// The published GCM test cases 2, 3, 4 and 16 (AES-256 with aad).
TEST(AesGcmTest, PublishedVectors) {
    const std::string p60 = unhex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
        "49a6b525b16aedf5aa0de657ba637b39");
    const std::string p64 = p60 + unhex("1aafd255");
    const std::string aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const std::string k128 = unhex("feffe9928665731c6d6a8f9467308308");
    const std::string iv = unhex("cafebabefacedbaddecaf888");
    const struct {
        const char* name;
        std::string key, nonce, plain, aad;
        const char* sealed;
    } cases[] = {
        {"2", std::string(16, '\0'), std::string(12, '\0'), std::string(16, '\0'), "",
         "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
        {"3", k128, iv, p64, "",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5a"
         "ac84aa051ba30b396a0aac973d58e091473f59854d5c2af327cd64a62cf35abd2ba6fab4"},
        {"4", k128, iv, p60, aad,
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5a"
         "ac84aa051ba30b396a0aac973d58e0915bc94fbc3221a5db94fae95ae7121a47"},
        {"16", k128 + k128, iv, p60, aad,
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
         "56828838c5f61e6393ba7a0abcc9f662"
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_OK_AND_ASSIGN(std::string sealed, AesGcmSeal(c.key, c.nonce, c.plain, c.aad));
        EXPECT_EQ(HexEncode(sealed), c.sealed);
        EXPECT_THAT(AesGcmOpen(c.key, c.nonce, sealed, c.aad), IsOkAndHolds(c.plain));
    }
}

TEST(AesGcmTest, OpenRefusesAnyChange) {
    const std::string key(32, 'k'), nonce(12, 'n');
    ASSERT_OK_AND_ASSIGN(std::string sealed, AesGcmSeal(key, nonce, "secret", "hdr"));
    std::string flipped = sealed;
    flipped[0] ^= 1;
    const auto failed = HasErrorText("crypto: message authentication failed");
    EXPECT_THAT(AesGcmOpen(key, nonce, flipped, "hdr"), failed);
    EXPECT_THAT(AesGcmOpen(key, nonce, sealed, "HDR"), failed);
    EXPECT_THAT(AesGcmOpen(key, std::string(12, 'm'), sealed, "hdr"), failed);
    EXPECT_THAT(AesGcmOpen(key, nonce, sealed.substr(0, 15), "hdr"), failed);
    EXPECT_THAT(AesGcmOpen(key, nonce, sealed, "hdr"), IsOkAndHolds(std::string("secret")));
    EXPECT_THAT(AesGcmSeal(std::string(15, 'k'), nonce, "x"),
                HasErrorText("crypto: aes: key must be 16, 24 or 32 bytes, not 15"));
    EXPECT_THAT(AesGcmSeal(key, "", "x"), HasError(ErrorCode::InvalidArgument));
}

// NIST SP 800-38A and FIPS 197 vectors.
TEST(AesTest, CtrCbcAndBlockVectors) {
    const std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string plain =
        unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");

    const std::string ctrIv = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    ASSERT_OK_AND_ASSIGN(std::string ctr, AesCtr(key, ctrIv, plain));
    EXPECT_EQ(HexEncode(ctr), "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff");
    EXPECT_THAT(AesCtr(key, ctrIv, ctr), IsOkAndHolds(plain));
    EXPECT_THAT(AesCtr(key, ctrIv, plain.substr(0, 5)), IsOkAndHolds(ctr.substr(0, 5)));

    const std::string cbcIv = unhex("000102030405060708090a0b0c0d0e0f");
    ASSERT_OK_AND_ASSIGN(std::string cbc, AesCbcEncrypt(key, cbcIv, plain));
    ASSERT_EQ(cbc.size(), 48u);  // a whole block of padding after two full blocks
    EXPECT_EQ(HexEncode(cbc.substr(0, 32)),
              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    EXPECT_THAT(AesCbcDecrypt(key, cbcIv, cbc), IsOkAndHolds(plain));
    ASSERT_OK_AND_ASSIGN(std::string shortCbc, AesCbcEncrypt(key, cbcIv, "abc"));
    EXPECT_EQ(shortCbc.size(), 16u);
    EXPECT_THAT(AesCbcDecrypt(key, cbcIv, shortCbc), IsOkAndHolds(std::string("abc")));
    auto badPad = AesCbcDecrypt(std::string(16, 'w'), cbcIv, cbc);
    EXPECT_THAT(badPad, HasError(ErrorCode::Malformed));
    EXPECT_THAT(badPad, HasErrorText("crypto: aes-cbc: bad decrypt"));
    EXPECT_THAT(AesCbcDecrypt(key, cbcIv, cbc.substr(0, 20)),
                HasErrorText("crypto: aes-cbc: ciphertext is not a whole number of blocks"));
    EXPECT_THAT(AesCbcEncrypt(key, "short", plain),
                HasErrorText("crypto: aes-cbc: iv must be 16 bytes, not 5"));

    const std::string fipsKey =
        unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::string block = unhex("00112233445566778899aabbccddeeff");
    const std::pair<std::string, const char*> blocks[] = {
        {fipsKey.substr(0, 16), "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {fipsKey.substr(0, 24), "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {fipsKey, "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& [k, want] : blocks) {
        ASSERT_OK_AND_ASSIGN(std::string enc, AesEncryptBlock(k, block));
        EXPECT_EQ(HexEncode(enc), want);
        EXPECT_THAT(AesDecryptBlock(k, enc), IsOkAndHolds(block));
    }
    EXPECT_THAT(AesEncryptBlock(key, "0123456789abcdefX"),
                HasErrorText("crypto: aes: block must be 16 bytes, not 17"));
}

TEST(AesTest, KeyWrapRfc3394) {
    const std::string kek = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string key = unhex("00112233445566778899aabbccddeeff");
    ASSERT_OK_AND_ASSIGN(std::string wrapped, AesKeyWrap(kek, key));
    EXPECT_EQ(HexEncode(wrapped), "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    EXPECT_THAT(AesKeyUnwrap(kek, wrapped), IsOkAndHolds(key));
    // 4.6: a 256-bit key under a 256-bit KEK.
    const std::string kek256 =
        unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    ASSERT_OK_AND_ASSIGN(
        std::string w256,
        AesKeyWrap(kek256,
                   unhex("00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f")));
    EXPECT_EQ(HexEncode(w256),
              "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21");

    EXPECT_THAT(AesKeyUnwrap(std::string(16, 'x'), wrapped),
                HasErrorText("crypto: key unwrap: integrity check failed"));
    EXPECT_THAT(AesKeyUnwrap(kek, wrapped.substr(0, 20)), HasError(ErrorCode::Malformed));
    EXPECT_THAT(AesKeyWrap(kek, "12345678"), HasError(ErrorCode::InvalidArgument));
}

TEST(Pbkdf2Test, Rfc6070AndSha256Vectors) {
    EXPECT_EQ(HexEncode(MUST(Pbkdf2HmacSha1("password", "salt", 1, 20))),
              "0c60c80f961f0e71f3a9b524af6012062fe037a6");
    EXPECT_EQ(HexEncode(MUST(Pbkdf2HmacSha1("password", "salt", 2, 20))),
              "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
    EXPECT_EQ(HexEncode(MUST(Pbkdf2HmacSha1("password", "salt", 4096, 20))),
              "4b007901b765489abead49d926f721d065a429c1");
    EXPECT_EQ(HexEncode(MUST(Pbkdf2HmacSha1(std::string("pass\0word", 9), std::string("sa\0lt", 5),
                                            4096, 16))),
              "56fa6aa75548099dcc37d7f03425e0c3");
    EXPECT_EQ(HexEncode(MUST(Pbkdf2HmacSha256("password", "salt", 1, 32))),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(HexEncode(MUST(Pbkdf2HmacSha256("password", "salt", 4096, 32))),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    EXPECT_THAT(Pbkdf2HmacSha256("p", "s", 0, 32),
                HasErrorText("crypto: pbkdf2: iterations must be at least 1"));
}

// RFC 8032 section 7.1, test 1.
TEST(Ed25519Test, Rfc8032Test1) {
    const std::string seed =
        unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const std::string pub =
        unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string sig = unhex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
        "1cf9b46bd25bf5f0595bbe24655141438e7a100b");
    ASSERT_OK_AND_ASSIGN(Ed25519KeyPair pair, Ed25519FromSeed(seed));
    EXPECT_EQ(pair.public_key, pub);
    EXPECT_EQ(pair.private_key, seed + pub);
    EXPECT_THAT(Ed25519Sign(pair.private_key, ""), IsOkAndHolds(sig));
    EXPECT_THAT(Ed25519Sign(seed, ""), IsOkAndHolds(sig));
    EXPECT_TRUE(Ed25519Verify(pub, "", sig));
    EXPECT_FALSE(Ed25519Verify(pub, "x", sig));
    std::string bad = sig;
    bad[10] ^= 0x40;
    EXPECT_FALSE(Ed25519Verify(pub, "", bad));
    EXPECT_FALSE(Ed25519Verify(pub.substr(1), "", sig));
    EXPECT_FALSE(Ed25519Verify(pub, "", sig.substr(1)));
    EXPECT_THAT(Ed25519Sign("short", "m"), HasErrorText("crypto: not an Ed25519 private key"));
}

TEST(Ed25519Test, GenerateAndPemRoundTrip) {
    ASSERT_OK_AND_ASSIGN(Ed25519KeyPair pair, Ed25519Generate());
    ASSERT_EQ(pair.public_key.size(), kEd25519PublicKeySize);
    ASSERT_EQ(pair.private_key.size(), kEd25519PrivateKeySize);
    EXPECT_EQ(pair.private_key.substr(32), pair.public_key);
    ASSERT_OK_AND_ASSIGN(std::string sig, Ed25519Sign(pair.private_key, "heartbeat"));
    EXPECT_TRUE(Ed25519Verify(pair.public_key, "heartbeat", sig));

    ASSERT_OK_AND_ASSIGN(std::string privPem, Ed25519PrivateKeyToPem(pair.private_key));
    EXPECT_THAT(privPem, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
    ASSERT_OK_AND_ASSIGN(Ed25519KeyPair back, Ed25519PrivateKeyFromPem(privPem));
    EXPECT_EQ(back.private_key, pair.private_key);
    EXPECT_EQ(back.public_key, pair.public_key);

    ASSERT_OK_AND_ASSIGN(std::string pubPem, Ed25519PublicKeyToPem(pair.public_key));
    EXPECT_THAT(pubPem, StartsWith("-----BEGIN PUBLIC KEY-----\n"));
    EXPECT_THAT(Ed25519PublicKeyFromPem(pubPem), IsOkAndHolds(pair.public_key));

    EXPECT_THAT(Ed25519PrivateKeyFromPem("not pem"), HasError(ErrorCode::InvalidArgument));
    EXPECT_THAT(Ed25519PublicKeyFromPem(privPem), HasError(ErrorCode::InvalidArgument));
}

TEST(RsaTest, SignVerifyAndPem) {
    ASSERT_OK_AND_ASSIGN(RsaPrivateKey key, RsaPrivateKey::Generate(2048));
    EXPECT_EQ(key.Bits(), 2048);
    ASSERT_OK_AND_ASSIGN(std::string pub, key.PublicKeyPem());
    EXPECT_THAT(pub, StartsWith("-----BEGIN PUBLIC KEY-----\n"));
    ASSERT_OK_AND_ASSIGN(std::string sig, key.Sign("manifest"));
    EXPECT_EQ(sig.size(), 256u);
    EXPECT_TRUE(RsaVerify(pub, "manifest", sig));
    EXPECT_FALSE(RsaVerify(pub, "manifesto", sig));
    std::string bad = sig;
    bad[100] ^= 1;
    EXPECT_FALSE(RsaVerify(pub, "manifest", bad));
    EXPECT_FALSE(RsaVerify("garbage", "manifest", sig));
    // PKCS#1 v1.5 is deterministic: the same key signs the same bytes the same way.
    EXPECT_THAT(key.Sign("manifest"), IsOkAndHolds(sig));

    ASSERT_OK_AND_ASSIGN(std::string pem, key.ToPem());
    EXPECT_THAT(pem, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
    ASSERT_OK_AND_ASSIGN(RsaPrivateKey again, RsaPrivateKey::FromPem(pem));
    EXPECT_THAT(again.Sign("manifest"), IsOkAndHolds(sig));

    ASSERT_OK_AND_ASSIGN(Ed25519KeyPair ed, Ed25519Generate());
    ASSERT_OK_AND_ASSIGN(std::string edPem, Ed25519PrivateKeyToPem(ed.private_key));
    EXPECT_THAT(RsaPrivateKey::FromPem(edPem), HasErrorText("crypto: not an RSA private key"));
    ASSERT_OK_AND_ASSIGN(std::string edPub, Ed25519PublicKeyToPem(ed.public_key));
    EXPECT_FALSE(RsaVerify(edPub, "manifest", sig));
    EXPECT_THAT(RsaPrivateKey::Generate(512), HasError(ErrorCode::InvalidArgument));
}

TEST(RandomTest, BytesAndConstantTimeEqual) {
    ASSERT_OK_AND_ASSIGN(std::string a, RandomBytes(32));
    ASSERT_OK_AND_ASSIGN(std::string b, RandomBytes(32));
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_THAT(RandomBytes(0), IsOkAndHolds(std::string()));

    EXPECT_TRUE(ConstantTimeEqual("", ""));
    EXPECT_TRUE(ConstantTimeEqual("token", "token"));
    EXPECT_FALSE(ConstantTimeEqual("token", "tokex"));
    EXPECT_FALSE(ConstantTimeEqual("token", "token2"));
}

}  // namespace
}  // namespace zelko::base::crypto
