/*
 * Checks machine ids and device keys against small file trees in the temporary directory. Both
 * fixtures are the same class: SetUp gives the running test its own empty root, and Put, Get and
 * Mode take paths that begin with a slash and are appended to it. The fingerprint tests lay out
 * files as sysfs and /etc would, and hash the expected joined text themselves to compare ids.
 * Several key tests call EnsureDeviceKeypair, change the files it left and call it again.
 */
#include "core/hwidentity/hwidentity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/testing.h"

namespace zelko::hwidentity {
namespace {

namespace fs = std::filesystem;
using base::testing::IsOk;

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's trees.
        root_ = (fs::temp_directory_path() /
                 ("hwidentity_test." + std::to_string(::getpid()) + "." +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void Put(const std::string& rel, std::string_view content) {
        fs::create_directories(fs::path(root_ + rel).parent_path());
        ASSERT_THAT(base::WriteFile(root_ + rel, content, 0644), IsOk());
    }
    std::string Get(const std::string& rel) {
        auto r = base::ReadFile(root_ + rel);
        // A marker rather than "", so that an absent file is not taken for an empty one.
        return r.ok() ? *r : "<missing>";
    }
    mode_t Mode(const std::string& rel) {
        struct stat st {};
        if (::stat((root_ + rel).c_str(), &st) != 0) return 0;
        return st.st_mode & 0777;
    }

    std::string root_;
};

// The id expected for a joined text: the first 16 digest bytes as 32 hex digits.
std::string sha256Hex16(std::string_view text) {
    auto sum = base::crypto::Sha256(text);
    return base::HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), 16));
}

using FingerprintTest = TempDir;

TEST_F(FingerprintTest, InstallDiskGUIDWins) {
    Put("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    DiskGUID guid = {0x25, 0x01, 0x02, 0x58, 0x03, 0x04, 0x05, 0x06,
                     0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
    int calls = 0;
    Identity id = Fingerprint({root_, [&] {
                                   ++calls;
                                   return std::optional<DiskGUID>(guid);
                               }});
    // The first three groups are stored little-endian: 25 01 02 58 prints as 58020125, 03 04 as
    // 0403 and 05 06 as 0605. The last eight bytes print in stored order.
    EXPECT_EQ(id.MachineID, "58020125-0403-0605-0708-090A0B0C0D0E");
    EXPECT_EQ(id.Label, "kiv-cobalt-foam");
    EXPECT_EQ(calls, 1);
}

TEST_F(FingerprintTest, HardwareValues) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string joined;  // what the id hashes; "" for no id
        std::string label;
    };
    const std::string mid = "0123456789abcdef0123456789abcdef";
    // Each label is the first value that survives, cut to 24 bytes: the 36-character UUID ends
    // after its fourth hyphen.
    const Case cases[] = {
        {"nothing", {}, "", "unknown-device"},
        {"only machine-id", {{"/etc/machine-id", " " + mid + "\n"}}, mid, mid.substr(0, 24)},
        {"dbus machine-id when etc is blank",
         {{"/etc/machine-id", "\n \n"}, {"/var/lib/dbus/machine-id", "feed\n"}},
         "feed",
         "feed"},
        {"all three in order",
         {{"/sys/class/dmi/id/product_uuid", "4C4C4544-0042-3510-8052-B4C04F4E3332\n"},
          {"/sys/class/net/eth0/address", "52:54:00:12:34:56\n"},
          {"/etc/machine-id", mid + "\n"}},
         "4C4C4544-0042-3510-8052-B4C04F4E3332|52:54:00:12:34:56|" + mid,
         "4C4C4544-0042-3510-8052-"},
        {"None product uuid stops the DMI search",
         {{"/sys/class/dmi/id/product_uuid", "None\n"},
          {"/sys/class/dmi/id/board_serial", "BOARD1\n"},
          {"/sys/class/net/eth0/address", "52:54:00:12:34:56\n"},
          {"/etc/machine-id", mid}},
         "52:54:00:12:34:56|" + mid,
         "52:54:00:12:34:56"},
        {"zero uuid is dropped",
         {{"/sys/class/dmi/id/product_uuid", "00000000-0000-0000-0000-000000000000"},
          {"/etc/machine-id", "abc"}},
         "abc",
         "abc"},
        {"blank uuid falls through to the next DMI file",
         {{"/sys/class/dmi/id/product_uuid", "  \n"},
          {"/sys/class/dmi/id/chassis_serial", "CH-9\n"}},
         "CH-9",
         "CH-9"},
        {"NONE in capitals is dropped",
         {{"/sys/class/dmi/id/board_serial", "NONE"}, {"/etc/machine-id", "m"}},
         "m",
         "m"},
    };
    for (const Case& c : cases) {
        // Files of the case before would otherwise feed this one's hash.
        fs::remove_all(root_);
        fs::create_directories(root_);
        for (const auto& [path, content] : c.files) Put(path, content);
        // No disk source at all, which is a different path from a source that returns nullopt;
        // NoInstallDiskFallsBackToHardware takes that one.
        Identity id = Fingerprint({root_, nullptr});
        EXPECT_EQ(id.MachineID, c.joined.empty() ? "" : sha256Hex16(c.joined)) << c.name;
        EXPECT_EQ(id.MachineID.size(), c.joined.empty() ? 0u : 32u) << c.name;
        EXPECT_EQ(id.Label, c.label) << c.name;
    }
}

TEST_F(FingerprintTest, NoInstallDiskFallsBackToHardware) {
    Put("/etc/machine-id", "m1");
    Identity id = Fingerprint({root_, [] { return std::optional<DiskGUID>(); }});
    EXPECT_EQ(id.MachineID, sha256Hex16("m1"));
    EXPECT_EQ(id.Label, "m1");
}

TEST_F(FingerprintTest, FirstMACSkipsVirtualAndZeroAddresses) {
    // All five are rejected: four by interface name, although their addresses are not zero, and
    // eth0 for its zero address.
    Put("/sys/class/net/lo/address", "00:00:00:00:00:01\n");
    Put("/sys/class/net/veth0/address", "aa:aa:aa:aa:aa:01\n");
    Put("/sys/class/net/docker0/address", "aa:aa:aa:aa:aa:02\n");
    Put("/sys/class/net/kivtap0/address", "aa:aa:aa:aa:aa:03\n");
    Put("/sys/class/net/eth0/address", "00:00:00:00:00:00\n");
    EXPECT_EQ(internal::firstMAC(root_), "");
    // A blank address and a missing file both read as "", so the search goes past them.
    Put("/sys/class/net/wlan0/address", "\n");
    fs::create_directories(root_ + "/sys/class/net/tap0");  // no address file
    EXPECT_EQ(internal::firstMAC(root_), "");
    Put("/sys/class/net/wlp2s0/address", " 52:54:00:00:00:02\n");
    Put("/sys/class/net/enp1s0/address", "52:54:00:00:00:01\n");
    Put("/sys/class/net/lo0/address", "52:54:00:00:00:00\n");  // only "lo" itself is skipped
    // Paths are sorted, not addresses: enp1s0 comes before lo0 and wlp2s0 although lo0's address
    // is lower.
    EXPECT_EQ(internal::firstMAC(root_), "52:54:00:00:00:01");
    EXPECT_EQ(internal::firstMAC(root_ + "/nowhere"), "");
}

TEST_F(FingerprintTest, OversizedValueIsUnreadable) {
    // 5000 bytes exceed the 4096-byte limit, so the read fails and the second machine-id path is
    // used.
    Put("/etc/machine-id", std::string(5000, 'a'));
    Put("/var/lib/dbus/machine-id", "small");
    EXPECT_EQ(Fingerprint({root_, nullptr}).Label, "small");
}

using DeviceKeyTest = TempDir;

TEST_F(DeviceKeyTest, PEMBlockIsByteExact) {
    std::string key;
    for (int i = 0; i < 64; ++i) key += static_cast<char>(i);
    ASSERT_OK_AND_ASSIGN(std::string pem, internal::encodePEM("ED25519 PRIVATE KEY", key));
    // 64 bytes make 88 base64 characters: a full line of 64 for bytes 0 to 47, then 24 with
    // padding for the last 16.
    EXPECT_EQ(pem,
              "-----BEGIN ED25519 PRIVATE KEY-----\n"
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
              "MDEyMzQ1Njc4OTo7PD0+Pw==\n"
              "-----END ED25519 PRIVATE KEY-----\n");
    ASSERT_OK_AND_ASSIGN(internal::PEMBlock block, internal::decodePEM("junk\n" + pem));
    EXPECT_EQ(block.type, "ED25519 PRIVATE KEY");
    EXPECT_EQ(block.bytes, key);
    EXPECT_THAT(internal::decodePEM("no block here"),
                base::testing::HasError(base::ErrorCode::Malformed));
}

TEST_F(DeviceKeyTest, CreatedOnceThenReused) {
    std::string dir = root_ + "/state/.zelko";
    ASSERT_OK_AND_ASSIGN(DeviceKeypair made, EnsureDeviceKeypair(dir));
    ASSERT_EQ(made.Public.size(), 32u);
    ASSERT_EQ(made.Private.size(), 64u);
    EXPECT_EQ(made.Private.substr(32), made.Public);
    // Signing with one half and checking with the other shows that the two belong together.
    ASSERT_OK_AND_ASSIGN(auto sig, base::crypto::Ed25519Sign(made.Private, "hello"));
    EXPECT_TRUE(base::crypto::Ed25519Verify(made.Public, "hello", sig));

    EXPECT_EQ(Mode("/state/.zelko"), 0700u);
    EXPECT_EQ(Mode("/state/.zelko/device_key.pem"), 0600u);
    EXPECT_EQ(Mode("/state/.zelko/device_key.pub"), 0644u);
    EXPECT_EQ(Get("/state/.zelko/device_key.pub"), made.Public);
    ASSERT_OK_AND_ASSIGN(internal::PEMBlock block,
                         internal::decodePEM(Get("/state/.zelko/device_key.pem")));
    EXPECT_EQ(block.type, "ED25519 PRIVATE KEY");
    EXPECT_EQ(block.bytes, made.Private);

    // The second call must read, not write: the same pair comes back and the PEM text stays the
    // same.
    std::string pemBefore = Get("/state/.zelko/device_key.pem");
    ASSERT_OK_AND_ASSIGN(DeviceKeypair again, EnsureDeviceKeypair(dir));
    EXPECT_EQ(again.Private, made.Private);
    EXPECT_EQ(again.Public, made.Public);
    EXPECT_EQ(Get("/state/.zelko/device_key.pem"), pemBefore);
    EXPECT_FALSE(fs::exists(dir + "/.device_key.pem.tmp"));
}

TEST_F(DeviceKeyTest, AnUnreadableKeyIsAnErrorNotANewKey) {
    // A read that fails for another reason than a missing file must not replace the key.
    ASSERT_EQ(::mkdir((root_ + "/device_key.pem").c_str(), 0700), 0);
    // A directory in the key file's place exists but cannot be read as a file, so the error is
    // neither of the two that lead to a new key. The absent public file shows that no new pair was
    // stored.
    EXPECT_FALSE(EnsureDeviceKeypair(root_).ok());
    EXPECT_FALSE(std::filesystem::exists(root_ + "/device_key.pub"));
}

TEST_F(DeviceKeyTest, ShortPublicFileIsIgnoredAndKept) {
    ASSERT_OK_AND_ASSIGN(DeviceKeypair made, EnsureDeviceKeypair(root_));
    Put("/device_key.pub", std::string(31, 'x'));
    // 31 bytes fail the size test, so the public half is taken from bytes 32 to 63 of the private
    // key.
    ASSERT_OK_AND_ASSIGN(DeviceKeypair again, EnsureDeviceKeypair(root_));
    EXPECT_EQ(again.Private, made.Private);
    EXPECT_EQ(again.Public, made.Private.substr(32));
    // Reuse does not rewrite the file on disk.
    EXPECT_EQ(Get("/device_key.pub"), std::string(31, 'x'));
}

TEST_F(DeviceKeyTest, PublicFileOf32BytesIsTaken) {
    ASSERT_OK_AND_ASSIGN(DeviceKeypair made, EnsureDeviceKeypair(root_));
    // Differs from the pair's real public key, so the result shows which source was used.
    Put("/device_key.pub", std::string(32, 'p'));
    ASSERT_OK_AND_ASSIGN(DeviceKeypair again, EnsureDeviceKeypair(root_));
    EXPECT_EQ(again.Private, made.Private);
    EXPECT_EQ(again.Public, std::string(32, 'p'));
}

TEST_F(DeviceKeyTest, MissingPublicFileComesFromPrivateKey) {
    ASSERT_OK_AND_ASSIGN(DeviceKeypair made, EnsureDeviceKeypair(root_));
    fs::remove(root_ + "/device_key.pub");
    ASSERT_OK_AND_ASSIGN(DeviceKeypair again, EnsureDeviceKeypair(root_));
    EXPECT_EQ(again.Public, made.Public);                 // from the private key
    EXPECT_FALSE(fs::exists(root_ + "/device_key.pub"));  // nothing written on reuse
}

TEST_F(DeviceKeyTest, DamagedKeyFileIsReplaced) {
    // Right length, wrong type, so the type test alone has to reject it.
    ASSERT_OK_AND_ASSIGN(auto other, internal::encodePEM("PRIVATE KEY", std::string(64, 'k')));
    ASSERT_OK_AND_ASSIGN(auto shortKey,
                         internal::encodePEM("ED25519 PRIVATE KEY", std::string(63, 'k')));
    ASSERT_OK_AND_ASSIGN(auto longKey,
                         internal::encodePEM("ED25519 PRIVATE KEY", std::string(65, 'k')));
    // The truncated text keeps the 36 bytes of the BEGIN line and four characters of data, with no
    // END line. The oversized one is 71680 bytes against a limit of 65536.
    const std::pair<const char*, std::string> damaged[] = {
        {"other type", other},
        {"63 bytes", shortKey},
        {"65 bytes", longKey},
        {"not PEM", "garbage"},
        {"empty", ""},
        {"truncated", longKey.substr(0, 40)},
        {"oversized", std::string(70 << 10, 'A')},
    };
    for (const auto& [name, content] : damaged) {
        Put("/device_key.pem", content);
        // A public file of the right size must not outlive the key it was stored with; it has to
        // match the new pair afterwards.
        Put("/device_key.pub", std::string(32, 'p'));
        ASSERT_OK_AND_ASSIGN(DeviceKeypair made, EnsureDeviceKeypair(root_));
        EXPECT_EQ(made.Private.size(), 64u) << name;
        EXPECT_EQ(made.Private.substr(32), made.Public) << name;
        EXPECT_EQ(Get("/device_key.pub"), made.Public) << name;
        // The new file must not take over the mode of the damaged one.
        EXPECT_EQ(Mode("/device_key.pem"), 0600u) << name;
        ASSERT_OK_AND_ASSIGN(auto block, internal::decodePEM(Get("/device_key.pem")));
        EXPECT_EQ(block.bytes, made.Private) << name;
    }
}

TEST_F(DeviceKeyTest, UnwritableDirectoryFails) {
    // A regular file where a directory is needed fails for root too, which a permission bit would
    // not ensure.
    Put("/blocker", "x");
    auto got = EnsureDeviceKeypair(root_ + "/blocker/state");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "file: mkdir " + root_ + "/blocker: not a directory");
    EXPECT_FALSE(fs::exists(root_ + "/blocker/state"));
}

}  // namespace
}  // namespace zelko::hwidentity
