#include "net/wifiblue/eapol/eapol.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"
#include "base/encoding.h"

namespace zelko::eapol {
namespace {

std::string unhex(std::string_view text) {
    return base::HexDecode(text).value();
}

std::string hex(std::string_view bytes) {
    return base::HexEncode(bytes);
}

TEST(PRF, PublishedVectors) {
    struct vector {
        std::string key, label, data;
        size_t bits;
        std::string want;
    };
    const vector cases[] = {
        {std::string(20, '\x0b'), "prefix", "Hi There", 192,
         "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606"},
        {"Jefe", "prefix-2", "what do ya want for nothing?", 256,
         "47c4908e30c947521ad20be9053450ecbea23d3aa604b77326d8b3825ff7475c"},
        {std::string(80, '\xaa'), "prefix-3",
         "Test Using Larger Than Block-Size Key - Hash Key First", 384,
         "0ab6c33ccf70d0d736f4b04c8a7373255511abc5073713163bd0b8c9eeb7e195"
         "6fa066820a73ddee3f6d3bd407e0682a"},
        {std::string(20, '\x0b'), "prefix-4", "Hi There Again", 512,
         "248cfbc532ab38ffa483c8a2e40bf170eb542a2e0916d7bf6d97da2c4c5ca877"
         "736c53a65b03fa4b3745ce7613f6ad68e0e4a798b7cf691c96176fd634a59a49"},
    };
    for (const auto& c : cases) {
        auto got = prf(c.key, c.label, c.data, c.bits);
        ASSERT_TRUE(got.ok()) << got.error().Message();
        EXPECT_EQ(hex(*got), c.want) << c.label;
    }
}

TEST(DerivePTK, EitherOrderOfAddressesAndNoncesGivesTheSameKeys) {
    const std::string pmk(32, '\x42');
    const std::string aa = unhex("a0a1a1a3a4a5"), spa = unhex("b0b1b2b3b4b5");
    std::string anonce, snonce;
    for (int i = 0; i < 32; ++i) {
        anonce.push_back(static_cast<char>(0xe0 + i));
        snonce.push_back(static_cast<char>(0xc0 + i));
    }
    auto ptk = derivePTK(pmk, aa, spa, anonce, snonce);
    ASSERT_TRUE(ptk.ok()) << ptk.error().Message();
    EXPECT_EQ(ptk->KCK.size(), 16u);
    EXPECT_EQ(ptk->KEK.size(), 16u);
    EXPECT_EQ(ptk->TK.size(), 16u);
    for (const auto& other :
         {derivePTK(pmk, spa, aa, anonce, snonce), derivePTK(pmk, aa, spa, snonce, anonce),
          derivePTK(pmk, spa, aa, snonce, anonce)}) {
        ASSERT_TRUE(other.ok());
        EXPECT_EQ(hex(other->KCK + other->KEK + other->TK), hex(ptk->KCK + ptk->KEK + ptk->TK));
    }
    // The three keys are the PRF's 48 bytes in order.
    const std::string data = aa + spa + snonce + anonce;
    EXPECT_EQ(hex(ptk->KCK + ptk->KEK + ptk->TK),
              hex(prf(pmk, "Pairwise key expansion", data, 384).value()));
    EXPECT_FALSE(derivePTK(pmk, "short", spa, anonce, snonce).ok());
}

eapolKeyFrame sampleFrame() {
    eapolKeyFrame f;
    f.descType = 2;
    f.keyInfo = kKeyInfoVersion2 | kKeyInfoPairwise | kKeyInfoMIC;
    f.keyLength = 16;
    f.replayCounter = 0x0102030405060708;
    for (size_t i = 0; i < f.nonce.size(); ++i) f.nonce[i] = static_cast<uint8_t>(i + 1);
    f.rsc[0] = 9;
    f.keyData = std::string(
        "\x30\x14\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x04\x01\x00"
        "\x00\x0f\xac\x02\x00\x00",
        22);
    return f;
}

TEST(EAPOLKey, MarshalAndParse) {
    const eapolKeyFrame f = sampleFrame();
    const std::string wire = f.marshal();
    ASSERT_EQ(wire.size(), 121u);
    EXPECT_EQ(hex(wire.substr(0, 4)), "02030075");
    auto back = parseEAPOLKey(wire);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(back->version, 2);
    EXPECT_EQ(back->descType, 2);
    EXPECT_EQ(back->keyInfo, f.keyInfo);
    EXPECT_EQ(back->keyLength, 16);
    EXPECT_EQ(back->replayCounter, f.replayCounter);
    EXPECT_EQ(back->nonce, f.nonce);
    EXPECT_EQ(back->rsc, f.rsc);
    EXPECT_EQ(back->keyData, f.keyData);
    // Bytes after the key data are ignored.
    auto padded = parseEAPOLKey(wire + "trailing");
    ASSERT_TRUE(padded.ok());
    EXPECT_EQ(padded->keyData, f.keyData);
}

TEST(EAPOLKey, MalformedFrames) {
    std::string minimal = eapolKeyFrame{}.marshal();
    ASSERT_EQ(minimal.size(), 99u);
    auto empty = parseEAPOLKey(minimal);
    ASSERT_TRUE(empty.ok()) << empty.error().Message();
    EXPECT_EQ(empty->keyData, "");

    std::string eap = minimal;
    eap[1] = 0;
    std::string huge = minimal;
    huge[97] = '\xff';
    huge[98] = '\xff';
    struct badCase {
        std::string frame, want;
    };
    const badCase cases[] = {
        {minimal.substr(0, 98), "eapol: frame too short (98 bytes)"},
        {"", "eapol: frame too short (0 bytes)"},
        {eap, "eapol: not an EAPOL-Key frame (type=0)"},
        {huge + std::string(100, 'x'), "eapol: key data length 65535 exceeds frame"},
    };
    for (const auto& c : cases) {
        auto got = parseEAPOLKey(c.frame);
        ASSERT_FALSE(got.ok()) << c.want;
        EXPECT_EQ(got.error().Message(), c.want);
    }
}

TEST(EAPOLKey, MICCoversEveryByteButItself) {
    const std::string kck = unhex("00112233445566778899aabbccddeeff");
    eapolKeyFrame f = sampleFrame();
    f.mic = computeMIC(kck, f).value();
    const std::string wire = f.marshal();
    EXPECT_TRUE(verifyMIC(kck, wire));
    EXPECT_FALSE(verifyMIC(unhex("ff112233445566778899aabbccddeeff"), wire));
    for (size_t i = 0; i < wire.size(); ++i) {
        if (i >= kMICOffset && i < kMICOffset + kMICLen) continue;
        std::string changed = wire;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(verifyMIC(kck, changed)) << "byte " << i;
    }
    // The MIC is the first 16 bytes of HMAC-SHA1 over the frame with a zero MIC field.
    eapolKeyFrame zeroed = f;
    zeroed.mic = {};
    const auto digest = base::crypto::HmacSha1(kck, zeroed.marshal()).value();
    EXPECT_TRUE(std::equal(f.mic.begin(), f.mic.end(), digest.begin()));
    EXPECT_FALSE(verifyMIC(kck, wire.substr(0, 98)));
}

TEST(KeyUnwrap, RFC3394Vectors) {
    const std::string kek = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string wrapped = unhex("1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    auto got = aesKeyUnwrap(kek, wrapped);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(hex(*got), "00112233445566778899aabbccddeeff");

    // Longer key data, wrapped by the platform's own implementation.
    const std::string data = unhex("00112233445566778899aabbccddeeff0001020304050607");
    auto libWrapped = base::crypto::AesKeyWrap(kek, data);
    ASSERT_TRUE(libWrapped.ok());
    EXPECT_EQ(hex(aesKeyUnwrap(kek, *libWrapped).value()), hex(data));

    for (size_t i = 0; i < wrapped.size(); ++i) {
        std::string changed = wrapped;
        changed[i] = static_cast<char>(changed[i] ^ 0x80);
        auto bad = aesKeyUnwrap(kek, changed);
        ASSERT_FALSE(bad.ok()) << i;
        EXPECT_EQ(bad.error().Message(), "eapol: AES key unwrap integrity check failed");
    }
    for (size_t len : {0, 8, 17, 23}) {
        auto bad = aesKeyUnwrap(kek, std::string(len, 'x'));
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error().Message(),
                  "eapol: wrapped key data length " + std::to_string(len) + " invalid");
    }
    EXPECT_FALSE(aesKeyUnwrap("short", wrapped).ok());
}

TEST(KeyData, GTKAndKDESearch) {
    const std::string rsn = unhex("30140100000fac040100000fac040100000fac020000");
    const std::string gtk = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string gtkKDE = unhex("dd16000fac01") + std::string("\x01\x00", 2) + gtk;
    const std::string padding = unhex("dd00");

    auto found = gtkFromKeyData(rsn + gtkKDE + padding);
    ASSERT_TRUE(found.ok()) << found.error().Message();
    EXPECT_EQ(hex(found->Key), hex(gtk));
    EXPECT_EQ(found->KeyID, 1);

    struct missCase {
        std::string keyData;
        std::string why;
    };
    const missCase misses[] = {
        {rsn, "no KDE at all"},
        {rsn + padding, "only padding"},
        {rsn + gtkKDE.substr(0, 10), "a truncated GTK KDE"},
        {unhex("dd05000fac0101"), "a GTK KDE shorter than six bytes"},
        {unhex("dd16000fac02") + std::string(18, '\0'), "another data type"},
        {unhex("dd"), "one byte"},
    };
    for (const auto& m : misses) {
        auto got = gtkFromKeyData(m.keyData);
        ASSERT_FALSE(got.ok()) << m.why;
        EXPECT_EQ(got.error().Message(), "eapol: no GTK KDE found in key data") << m.why;
    }
    EXPECT_EQ(findKDE(rsn + gtkKDE.substr(0, 10), 1, 6).error().Message(), "eapol: truncated KDE");
    EXPECT_EQ(findKDE(rsn, 1, 6).error().Message(), "eapol: KDE subtype 1 not present");
    // A zero byte and a padding element are skipped like any other element.
    EXPECT_TRUE(gtkFromKeyData(unhex("0000") + padding + gtkKDE).ok());
}

}  // namespace
}  // namespace zelko::eapol
