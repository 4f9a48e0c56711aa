/*
 * Runs the ota and power commands as typed lines in a shell and compares the printed text, the
 * exit status, the files on a fake boot partition and the list of mounts. The fixture seeds that
 * partition with an old image and kernel and logs in as root, while local servers hand out keys
 * and signed updates. Keys, the download limit and the CA come from the shared
 * ota::CurrentPlaces(), which the tests change before the command that reads them. Within a test
 * the steps build on each other, so their order matters.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/http_testing.h"
#include "base/testing.h"
#include "cli/shell/shell_testing.h"
#include "platform/ota/esp_testing.h"
#include "platform/ota/ota.h"
#include "platform/ota/updates.h"

namespace zelko::commands::update {
namespace {

using shell::ShellFixture;

using base::http::testing::Reply;
using base::http::testing::ServedRequest;
using base::http::testing::TestCA;
using base::http::testing::TestServer;
using ota::FakeESP;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Reply answer(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Used both for the hashes in the manifest and for the status report, which shows the first 12
// digits.
std::string hexSha(std::string_view b) {
    return base::HexEncode(base::crypto::Sha256(b));
}

// A shell logged in as root and the partition holding an old image and kernel.
class OTACommandTest : public ::testing::Test {
  protected:
    // The partition's files are in place before a test runs its first command. Root passes the
    // permission check, so tests of a refusal need a shell of their own.
    OTACommandTest() {
        esp_.dir.write("esp/boot/initramfs.gz", "old-image");
        esp_.dir.write("esp/boot/vmlinuz", "old-kernel");
        dir_ = esp_.dir.path();
        f.shell().LoginAs("root");
    }
    std::string run(const std::string& line) { return f.shell().Exec(line); }
    int64_t status() { return f.shell().LastExit(); }
    // A file that is not there reads as "<absent>", so a test can compare for absence like for any
    // content.
    std::string esp(const std::string& path) { return esp_.file(path); }

    // Declared first because mounts is bound to a member of it and members are built in the order
    // of declaration. The shell comes last and so is gone before the partition.
    FakeESP esp_;
    // Each opening of the partition adds "ro" or "rw". An empty list proves that a command gave up
    // before it touched the disk.
    std::vector<std::string>& mounts = esp_.mounts;
    std::string dir_;
    ShellFixture f;
};

// The fixed seed gives the same pair in every run. It is built on the first call and then shared
// by reference, so the server's signature and the key a test trusts belong together.
const base::crypto::Ed25519KeyPair& updateKey() {
    static const auto pair = base::crypto::Ed25519FromSeed(std::string(32, '\x05')).release_value();
    return pair;
}
std::string updateKeyHex() {
    return base::HexEncode(updateKey().public_key);
}

// An update server: the signed manifest and the files at "/rel/".
struct UpdateServer {
    // Maps a request's path to the body served for it. It stands before the server, whose handler
    // reads it through this, so it outlives the server; for the same reason the object must stay
    // where it was built.
    std::map<std::string, std::string> files;
    TestServer server{[this](const ServedRequest& r) {
        auto it = files.find(r.target);
        if (it == files.end()) return answer(404, "no");
        return answer(200, it->second);
    }};
    // Sizes and hashes are taken from the bytes really served, so an update fails only for the
    // reason a test sets up. "boot/vmlinuz" is served at "/rel/boot/vmlinuz", and the map's sorted
    // order becomes the order of the artifacts.
    explicit UpdateServer(const std::map<std::string, std::string>& artifacts) {
        ota::Manifest m;
        m.Version = "1.2";
        m.Channel = "quillmere";
        m.Released = base::ParseRFC3339("2026-12-01T10:00:00Z").release_value();
        for (const auto& [path, bytes] : artifacts) {
            m.Artifacts.push_back({path, hexSha(bytes), static_cast<int64_t>(bytes.size())});
            files["/rel/" + path] = bytes;
        }
        // The signature covers the manifest as it is now, so every field must be filled in above
        // this line; a later change would make it invalid.
        std::string sig =
            base::crypto::Ed25519Sign(updateKey().private_key, ota::SignedBytes(m).release_value())
                .release_value();
        files["/rel/manifest.json"] =
            base::json::Marshal(ota::SignedManifest{m, base::Base64Encode(sig)}).release_value();
    }
    std::string base() const { return server.BaseURL() + "/rel"; }
};

// The aliases are tried as well because each refusal must carry the typed name, not "shutdown" for
// all three.
TEST_F(OTACommandTest, OnlyRootOrTheOwner) {
    ShellFixture other;
    other.shell().LoginAs("guest");
    for (const char* line : {"ota status vda", "reboot", "shutdown", "halt", "poweroff"}) {
        std::string out = other.shell().Exec(line);
        // "ota status vda" gives "ota". Without a blank, find returns npos and substr keeps the
        // whole line.
        std::string name = std::string(line).substr(0, std::string(line).find(' '));
        EXPECT_EQ(out,
                  name + ": permission denied: only root or the machine's owner may do this\n");
        EXPECT_EQ(other.shell().LastExit(), 1) << line;
    }
    EXPECT_TRUE(mounts.empty());
}

TEST_F(OTACommandTest, PowerCommandsUseTheHooksElseAskPID1) {
    std::vector<std::string> calls;
    // The first hook is for reboot, the second for halt. With both set PID 1 is not asked, so all
    // four lines show up in calls.
    f.shell().SetPowerHooks({[&] { calls.push_back("reboot"); }, [&] { calls.push_back("halt"); }});
    for (const char* line : {"reboot", "shutdown", "halt", "poweroff"}) run(line);
    EXPECT_EQ(calls, (std::vector<std::string>{"reboot", "halt", "halt", "halt"}));

    // Empty hooks send the command to PID 1. The host has none either at first, which gives the
    // error below; the first "shutdown: " is the handler's, the second comes with the message.
    f.shell().SetPowerHooks({});
    EXPECT_EQ(run("halt"),
              "shutdown: shutdown: pid1 has no power hook (this build cannot shutdown)\n");
    EXPECT_EQ(status(), 1);
    // Atomic because the hook may run on another thread than the loop that waits for it.
    std::atomic<int> reboots{0};
    f.host().SetPowerHooks([&] { ++reboots; }, [] {});
    EXPECT_EQ(run("reboot"), "reboot: accepted by pid1 — this session ends now\n");
    EXPECT_EQ(status(), 0);
    // The request is accepted before the hook has necessarily run, so the test waits up to 100
    // times 20 ms, two seconds in all.
    for (int i = 0; i < 100 && reboots == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reboots, 1);
}

TEST_F(OTACommandTest, UsageAndUnknownSubcommandsFail) {
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"ota",
         "usage: ota status [disk] | ota key <hex-pubkey> | ota apply <url> [disk] | ota rollback "
         "[disk]\n"},
        {"ota frob", "ota: unknown subcommand frob\n"},
        {"ota key", "usage: ota key <hex-ed25519-pubkey> | ota key <url-to-.pub>\n"},
        {"ota key a b", "usage: ota key <hex-ed25519-pubkey> | ota key <url-to-.pub>\n"},
        {"ota apply", "usage: ota apply <base-url> [disk]\n"},
    };
    // The mount list is checked once after the loop: none of these lines may get as far as the
    // partition.
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), c.want) << c.line;
        EXPECT_EQ(status(), 1) << c.line;
    }
    EXPECT_TRUE(mounts.empty());
}

// One run through a key's life: bad input, first pinning, the same key again, then a different
// one. The later steps need the key that the https fetch pins.
TEST_F(OTACommandTest, KeyOnlyOverHTTPSAndAsksBeforeReplacingAPinnedOne) {
    const std::string keyFile = ota::CurrentPlaces().KeyFile();
    const std::string hex = updateKeyHex();
    // One is two digits short; the other has the right length but letters that are not hex digits.
    // Neither may leave a key file behind.
    for (const std::string& bad : {hex.substr(0, 62), std::string(64, 'g')}) {
        EXPECT_EQ(run("ota key " + bad), "ota: key must be 64 hex chars (ed25519 public key)\n");
        EXPECT_EQ(status(), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(keyFile));

    TestCA ca;
    TestServer https([&](const ServedRequest&) { return answer(200, hex + "\n"); },
                     ca.Issue("IP:127.0.0.1"));
    // It would serve a perfectly good key, so only the scheme can be the reason for the refusal.
    // Its connection count of 0 shows that the address was never contacted.
    TestServer plain([&](const ServedRequest&) { return answer(200, hex + "\n"); });
    // Without this the https server's certificate, issued by the test's own CA, would not be
    // accepted.
    ota::CurrentPlaces().CAPem = ca.CertPem();
    EXPECT_EQ(run("ota key " + plain.BaseURL() + "/k.pub"),
              "ota: a key is trusted only over https: " + plain.BaseURL() + "/k.pub\n");
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(plain.Connections(), 0);

    std::string fp = ota::KeyFingerprint(updateKey().public_key);
    EXPECT_EQ(run("ota key " + https.BaseURL() + "/k.pub"), "ota: fleet key trusted\n");
    EXPECT_EQ(status(), 0);
    // The server's reply ended with a newline; the stored key does not.
    EXPECT_EQ(base::ReadFile(keyFile).value_or(""), hex);
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_THAT(run("ota status vda"), HasSubstr("trusted key:  " + hex.substr(0, 8) + "…" +
                                                 hex.substr(60) + " (pinned on this box)\n"));

    // An https address that redirects to http is refused at the redirect.
    TestServer downgrade(
        [&](const ServedRequest&) {
            Reply r = answer(302, "");
            r.headers = {{"Location", plain.BaseURL() + "/k.pub"}};
            return r;
        },
        ca.Issue("IP:127.0.0.1"));
    EXPECT_EQ(run("ota key " + downgrade.BaseURL() + "/k.pub"),
              "ota: fetch key: " + plain.BaseURL() + "/k.pub: only https is trusted here\n");
    EXPECT_EQ(status(), 1);
    // Still 0: the redirect's target was refused before a connection was made, not after the key
    // had been read.
    EXPECT_EQ(plain.Connections(), 0);

    // The pinned key again: nothing to decide.
    EXPECT_EQ(run("ota key " + hex), "ota: fleet key trusted\n");
    EXPECT_EQ(status(), 0);

    // Another key over a pinned one: no interactive input, no replacement.
    std::string other = base::HexEncode(std::string(32, '\x01'));
    // This shell has no terminal input, so the command prints both fingerprints and stops without
    // asking. The file must still hold the first key.
    EXPECT_EQ(run("ota key " + other),
              "ota: key fingerprint " + ota::KeyFingerprint(std::string(32, '\x01')) +
                  "\nota: this replaces the pinned key " + fp +
                  "\nota: not replacing the pinned key without a yes at the terminal\n");
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(base::ReadFile(keyFile).value_or(""), hex);
}

TEST_F(OTACommandTest, StatusReportsKeyRecordAndBootFiles) {
    // Nothing is pinned at this point, so the built-in key is the one reported.
    ota::CurrentPlaces().BuiltinKey = updateKeyHex();
    (void)base::WriteFile(dir_ + "/esp/boot/initramfs-next.gz", std::string(2048, 'x'), 0644);
    (void)base::WriteFile(dir_ + "/uptime", "12.5 30.0\n", 0644);
    std::string out = run("ota status vda");
    EXPECT_EQ(status(), 0);
    std::string hex = updateKeyHex();
    // The sizes are those of the seeded texts: "old-image" has 9 bytes and "old-kernel" 10,
    // right-aligned in nine columns. The staged file of 2048 bytes reads as 2.0 KB, and the
    // bootloader is absent because the fixture writes none.
    EXPECT_THAT(
        out,
        HasSubstr("trusted key:  " + hex.substr(0, 8) + "…" + hex.substr(60) +
                  " (built into this image)\n"
                  "last update:  no record — this install has never applied one\n"
                  "esp:          vda partition 1\n"
                  "  initramfs         9 B  sha " +
                  hexSha("old-image").substr(0, 12) +
                  "  no rollback copy yet\n"
                  "              ⚠ staged copy left over: 2.0 KB (boot/initramfs-next.gz) — an "
                  "apply was interrupted\n"
                  "  kernel           10 B  sha " +
                  hexSha("old-kernel").substr(0, 12) +
                  "  no rollback copy yet\n"
                  "  bootloader  absent (EFI/BOOT/BOOTX64.EFI)\n"));
    EXPECT_EQ(mounts, (std::vector<std::string>{"ro"}));

    // A corrupt pinned key is an error, never passed over for the built-in one.
    (void)base::MkdirAll(ota::CurrentPlaces().StateDir(), 0755);
    (void)base::WriteFile(ota::CurrentPlaces().KeyFile(), "abc", 0644);
    // The built-in key is still set here, so falling back to it would show up as a different line.
    EXPECT_THAT(run("ota status vda"),
                HasSubstr("trusted key:  the pinned key at " + ota::CurrentPlaces().KeyFile() +
                          " is corrupt — re-run `ota key`\n"));
    // For this disk the partition is named with a "p" before its number. The missing partition is
    // what makes the status 1.
    out = run("ota status nvme0n1");
    EXPECT_THAT(out,
                HasSubstr("esp:          no boot partition at " + ota::CurrentPlaces().ESP.Dev +
                          "/nvme0n1p1 (installed disk required)\n"));
    EXPECT_EQ(status(), 1);
}

TEST_F(OTACommandTest, ApplyThenRollback) {
    ota::CurrentPlaces().BuiltinKey = updateKeyHex();
    UpdateServer server({{"boot/initramfs.gz", "new-image"}, {"boot/vmlinuz", "new-kernel"}});
    (void)base::WriteFile(dir_ + "/uptime", "100000000.0 1.0\n", 0644);
    // The extra slashes must not reach the requests, whose first is for "/rel/manifest.json", yet
    // the record keeps the address as typed.
    std::string typed = server.base() + "//";
    EXPECT_EQ(run("ota apply " + typed + " vda"),
              "ota: verifying with the fleet key built into this image\n"
              "ota: 1.2 (quillmere) staged and swapped — reboot to run it\n"
              "ota: previous image kept; `ota rollback` undoes this\n");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(esp("boot/initramfs.gz"), "new-image");
    // The replaced kernel is kept under the "-prev" name, and the rollback further down restores
    // it from there.
    EXPECT_EQ(esp("boot/vmlinuz-prev"), "old-kernel");
    EXPECT_EQ(server.server.Requests().front().target, "/rel/manifest.json");
    ota::Record rec = ota::LoadRecord();
    EXPECT_EQ(rec.URL, typed);
    EXPECT_EQ(rec.Action, "apply");
    EXPECT_EQ(rec.Artifacts, (std::vector<std::string>{"boot/initramfs.gz", "boot/vmlinuz"}));
    std::string out = run("ota status vda");
    EXPECT_THAT(out, HasSubstr("last update:  1.2 (quillmere)\n              from " + typed +
                               "\n              applied "));
    // The uptime file says 100000000 seconds, about 1157 days, so the boot lies well before the
    // update and the mark must appear.
    EXPECT_THAT(out, HasSubstr("  ← REBOOT PENDING (this boot started before it)\n"));

    EXPECT_EQ(run("ota rollback vda"), "ota: previous image restored — reboot to run it\n");
    EXPECT_EQ(esp("boot/initramfs.gz"), "old-image");
    EXPECT_EQ(esp("boot/vmlinuz"), "old-kernel");
    EXPECT_THAT(
        run("ota status vda"),
        HasSubstr("last update:  (rolled back from 1.2) [rollback]\n              from " + typed));
    // One entry for each command in order: apply, status, rollback, status.
    EXPECT_EQ(mounts, (std::vector<std::string>{"rw", "ro", "rw", "ro"}));
}

// Each step clears away the previous cause of failure to reach the next: no key, a file over the
// limit, a key that did not sign the manifest. The state is checked at the end, after all of them.
TEST_F(OTACommandTest, FailedAppliesSayWhyAndChangeNothing) {
    UpdateServer server({{"boot/initramfs.gz", std::string(4096, 'n')}});
    EXPECT_EQ(run("ota apply " + server.base() + " vda"),
              "ota: this build has no usable fleet key — run `ota key <hex|url>`\n");
    EXPECT_EQ(status(), 1);
    EXPECT_TRUE(mounts.empty());

    ota::CurrentPlaces().BuiltinKey = updateKeyHex();
    // The only artifact has 4096 bytes, four times this limit.
    ota::CurrentPlaces().MaxDownloadBytes =
        1024;  // the artifact is bigger: an error, never cut short
    std::string out = run("ota apply " + server.base() + " vda");
    EXPECT_THAT(out, HasSubstr("ota: ota: fetch boot/initramfs.gz: http: response body from "
                               "127.0.0.1 exceeds 1024 bytes\n"));
    EXPECT_EQ(status(), 1);
    // Raised to 268435456 bytes so that the next apply fails on its signature and not on the size
    // again.
    ota::CurrentPlaces().MaxDownloadBytes = size_t{256} << 20;
    // A well-formed key of 32 bytes, but not the one the server signs with.
    ota::CurrentPlaces().BuiltinKey = base::HexEncode(std::string(32, '\x02'));
    EXPECT_THAT(run("ota apply " + server.base() + " vda"),
                HasSubstr("ota: ota: manifest signature: ota: invalid signature\n"));
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(esp("boot/initramfs.gz"), "old-image");
    EXPECT_EQ(esp("boot/initramfs-next.gz"), "<absent>");
    EXPECT_FALSE(ota::LoadRecord().Present());
    // No apply got through, so no "-prev" copy exists to go back to.
    EXPECT_EQ(run("ota rollback vda"), "ota: ota: no previous image to roll back to\n");
    EXPECT_EQ(status(), 1);
}

}  // namespace
}  // namespace zelko::commands::update
