/*
 * Runs the update engine against a boot partition and an update server that are both maps in
 * memory, so a test can compare the whole partition before and after. A fixture puts the old set
 * on the partition, signs a manifest for the new set and publishes both manifest and files under
 * their URLs. Changing operations on the partition pass one gate that counts and logs them and can
 * refuse them from a chosen count on. The power-cut tests stop an Apply or a Rollback at
 * successive counts, lift the limit as a reboot would, and run Recover before looking at the
 * files.
 */
#include "platform/ota/ota.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/testing.h"

namespace zelko::ota {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using ::testing::ElementsAre;

// A boot partition in memory. After `crashAfter` changing operations every further one
// fails and changes nothing, as if the power went: what is there then is what a reboot sees.
class MemFS final : public BootFS {
  public:
    std::map<std::string, std::string> files;
    int64_t crashAfter = -1;  // -1: never
    // Counts only the operations the gate let through. After an uncut run it gives the number of
    // cut points that run has, which the power-cut test of Apply uses as its loop bound.
    int64_t changes = 0;
    // Holds a verb and a path for each counted operation, in order; a rename is logged under its
    // source name, not its target.
    std::vector<std::string> log;

    // Reads and Stat do not pass through change, so they neither count as steps nor fail after a
    // cut.
    base::Result<std::string> ReadFile(std::string_view path) override {
        auto it = files.find(std::string(path));
        if (it == files.end())
            return base::Error::New("open " + std::string(path) + ": no such file",
                                    base::ErrorCode::NotFound);
        return it->second;
    }
    base::Result<void> Rename(std::string_view from, std::string_view to) override {
        // The gate comes before the lookup and before the map is touched, so a cut leaves both
        // names as they were. A rename of a missing file has therefore already been counted and
        // logged when it fails.
        TRY(change("rename " + std::string(from)));
        auto it = files.find(std::string(from));
        if (it == files.end())
            return base::Error::New("rename: no such file", base::ErrorCode::NotFound);
        // The bytes are moved out before erase destroys the entry that holds them. The assignment
        // to the target name then replaces whatever was there, as BootFS::Rename demands.
        std::string bytes = std::move(it->second);
        files.erase(it);
        files[std::string(to)] = std::move(bytes);
        return {};
    }
    base::Result<void> WriteFile(std::string_view path, std::string_view bytes) override {
        TRY(change("write " + std::string(path)));
        files[std::string(path)] = std::string(bytes);
        return {};
    }
    base::Result<void> Remove(std::string_view path) override {
        TRY(change("remove " + std::string(path)));
        files.erase(std::string(path));
        return {};
    }
    base::Result<int64_t> Stat(std::string_view path) override {
        auto it = files.find(std::string(path));
        if (it == files.end())
            return base::Error::New("stat: no such file", base::ErrorCode::NotFound);
        return static_cast<int64_t>(it->second.size());
    }

  private:
    // Gate of the three changing operations. With crashAfter 2 and changes at 0, two operations
    // pass and bring changes to 2; the third finds 2 >= 2 and fails, and so does every later one,
    // because a refused operation is not counted.
    base::Result<void> change(std::string what) {
        if (crashAfter >= 0 && changes >= crashAfter)
            return base::Error::New("power cut", base::ErrorCode::Io);
        ++changes;
        log.push_back(std::move(what));
        return {};
    }
};

// The seed is fixed, so each Keys starts with the same pair. A test that needs a foreign signer
// has to replace the pair, as the "signed by another key" case does.
struct Keys {
    base::crypto::Ed25519KeyPair pair =
        base::crypto::Ed25519FromSeed(std::string(32, '\x07')).release_value();
};

std::string hexSha(std::string_view bytes) {
    return base::HexEncode(base::crypto::Sha256(bytes));
}

// An update server in memory: paths below "https://u.example/rel" and what each fetch asked.
struct Server {
    // Keyed by the whole URL, not by the path below the base. A request with a doubled slash would
    // find nothing, which makes the lookup sensitive to how Apply joins its URLs.
    std::map<std::string, std::string> files;
    std::vector<std::string> fetched;
    // The returned function keeps a pointer to this Server, so the Server must outlive it and stay
    // where it is. The URL is recorded before the lookup, so failed requests show up in the list
    // too.
    Fetch fetch() {
        return [this](const std::string& url) -> base::Result<std::string> {
            fetched.push_back(url);
            auto it = files.find(url);
            if (it == files.end()) return base::Error::New("GET " + url + ": 404 Not Found");
            return it->second;
        };
    }
};

constexpr std::string_view kBase = "https://u.example/rel";

// Artifacts come out in the map's byte order, where upper case sorts before lower case. For the
// full set, index 0 is the boot loader under EFI/, 1 is boot/initramfs.gz and 2 is boot/vmlinuz;
// the cases that spoil one entry by index depend on this.
Manifest manifestFor(const std::map<std::string, std::string>& artifacts) {
    Manifest m;
    m.Version = "1.2";
    m.Channel = "quillmere";
    // The half second is there on purpose: the signature covers the re-encoded manifest, so a
    // fraction lost between decoding and encoding would break it.
    m.Released = base::ParseRFC3339("2026-12-01T10:00:00.5Z").release_value();
    for (const auto& [path, bytes] : artifacts)
        m.Artifacts.push_back({path, hexSha(bytes), static_cast<int64_t>(bytes.size())});
    return m;
}

// Signs the same SignedBytes that Verify recomputes, then wraps manifest and signature into the
// document. A manifest altered before this call is still validly signed, so tests can reach the
// checks that come after the signature.
std::string signedDoc(const Manifest& m, const Keys& keys) {
    std::string msg = SignedBytes(m).release_value();
    std::string sig = base::crypto::Ed25519Sign(keys.pair.private_key, msg).release_value();
    return base::json::Marshal(SignedManifest{m, base::Base64Encode(sig)}).release_value();
}

// The old set on the partition and the new one on the server.
struct Fixture {
    Keys keys;
    MemFS fs;
    Server server;
    // The six texts of the two sets all differ, so a partition with files from both sets matches
    // neither and a half-done swap cannot pass as whole.
    std::map<std::string, std::string> oldSet{{"boot/initramfs.gz", "old-image"},
                                              {"boot/vmlinuz", "old-kernel"},
                                              {"EFI/BOOT/BOOTX64.EFI", "old-loader"}};
    std::map<std::string, std::string> newSet{{"boot/initramfs.gz", "new-image-bytes"},
                                              {"boot/vmlinuz", "new-kernel-bytes"},
                                              {"EFI/BOOT/BOOTX64.EFI", "new-loader-bytes"}};
    Fixture() {
        fs.files = oldSet;
        publish(manifestFor(newSet));
        for (const auto& [path, bytes] : newSet)
            server.files[std::string(kBase) + "/" + path] = bytes;
    }
    // Replaces the manifest on the server but none of the files, so calling it with an altered
    // manifest sets up a mismatch between what is listed and what is served.
    void publish(const Manifest& m) {
        server.files[std::string(kBase) + "/manifest.json"] = signedDoc(m, keys);
    }
    // The running names hold exactly `set`.
    bool runs(const std::map<std::string, std::string>& set) const {
        // Looks only at the names in the set; staged, kept or record files beside them do not
        // affect the answer.
        for (const auto& [path, bytes] : set) {
            auto it = fs.files.find(path);
            if (it == fs.files.end() || it->second != bytes) return false;
        }
        return true;
    }
    // A missing copy and an empty one both give "", so compare the result with non-empty text.
    std::string prev(const Slot& s) const {
        auto it = fs.files.find(std::string(s.Previous));
        return it == fs.files.end() ? "" : it->second;
    }
};

TEST(Verify, SignatureCoversTheReencodedManifest) {
    Keys keys;
    Manifest m = manifestFor({{"boot/initramfs.gz", "x"}});
    std::string doc = signedDoc(m, keys);
    ASSERT_OK_AND_ASSIGN(auto sm, base::json::Unmarshal<SignedManifest>(doc));
    EXPECT_THAT(sm.Verify(keys.pair.public_key), IsOk());

    // The signed form: keys in order, no blanks, notes left out, < > & escaped.
    Manifest odd = m;
    odd.Version = "<1&2>";
    EXPECT_THAT(
        SignedBytes(odd),
        IsOkAndHolds(std::string(R"({"version":"\u003c1\u00262\u003e","channel":"quillmere",)"
                                 R"("released":"2026-12-01T10:00:00.5Z","artifacts":[{"path":)"
                                 R"("boot/initramfs.gz","hash":")" +
                                 hexSha("x") + R"(","size":1}]})")));

    // An unknown key is dropped before checking; a changed field breaks the signature.
    std::string extra = doc;
    // The first "version" key lies inside the manifest object, so the text becomes
    // {"manifest":{"mirror":"elsewhere","version":"1.2",... and the stray key sits among the
    // signed fields. Manifest has no field for it, so re-encoding gives the signed bytes again.
    extra.insert(extra.find("\"version\""), "\"mirror\":\"elsewhere\",");
    ASSERT_OK_AND_ASSIGN(auto withExtra, base::json::Unmarshal<SignedManifest>(extra));
    EXPECT_THAT(withExtra.Verify(keys.pair.public_key), IsOk());
    SignedManifest changed = sm;
    // Notes was empty and thus left out of the signed bytes; filling it adds a "notes" member the
    // signature never covered.
    changed.Body.Notes = "added later";
    EXPECT_THAT(changed.Verify(keys.pair.public_key), HasErrorText("ota: invalid signature"));
    SignedManifest garbled = sm;
    garbled.Signature = "!!!!";
    EXPECT_THAT(garbled.Verify(keys.pair.public_key),
                HasErrorText("illegal base64 data at input byte 0"));
}

TEST(Apply, SwapsTheWholeSetAndKeepsTheOldOne) {
    Fixture f;
    // The two extra slashes must be dropped, or the first URL fetched would not equal the one
    // expected below.
    auto res = Apply(f.fs, f.server.fetch(), std::string(kBase) + "//", f.keys.pair.public_key);
    ASSERT_FALSE(res.Err) << res.Err->Message();
    EXPECT_EQ(res.Applied.Version, "1.2");
    EXPECT_EQ(f.server.fetched.front(), std::string(kBase) + "/manifest.json");
    EXPECT_TRUE(f.runs(f.newSet));
    EXPECT_EQ(f.prev(kInitramfs), "old-image");
    EXPECT_EQ(f.prev(kKernel), "old-kernel");
    EXPECT_EQ(f.prev(kBootLoader), "old-loader");
    for (const auto& s : kSlots) EXPECT_EQ(f.fs.files.count(std::string(s.Staged)), 0u) << s.Staged;
    EXPECT_EQ(f.fs.files.count(std::string(kSwapRecord)), 0u);
    // Every staged and kept file is written before the first running file changes.
    auto firstRename = std::find_if(f.fs.log.begin(), f.fs.log.end(),
                                    [](const std::string& s) { return s.starts_with("rename"); });
    // The swap record lies under boot/ as well, so its two writes match the same prefix as the
    // staged and kept files and are part of the sum of 8.
    EXPECT_EQ(std::count_if(f.fs.log.begin(), firstRename,
                            [](const std::string& s) {
                                return s.starts_with("write boot/") || s.starts_with("write EFI/");
                            }),
              6 + 2);  // three staged, three kept, two records

    // Rollback puts the old set back and keeps the rolled-from one under the staged names.
    ASSERT_THAT(Rollback(f.fs), IsOk());
    EXPECT_TRUE(f.runs(f.oldSet));
    EXPECT_EQ(f.fs.files["boot/initramfs-next.gz"], "new-image-bytes");
    EXPECT_EQ(f.prev(kKernel), "old-kernel");
    // A second rollback does not swap back to the new set: the "-prev" copies survived the first
    // one, so the old set is restored again.
    ASSERT_THAT(Rollback(f.fs), IsOk());
    EXPECT_TRUE(f.runs(f.oldSet));
}

TEST(Apply, RefusedUpdatesChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        const char* want;  // the error text, %s: the path of the initramfs artifact
    } cases[] = {
        {"only a kernel",
         [](Fixture& f) {
             f.publish(manifestFor({{"boot/vmlinuz", "k"}}));
         },
         "ota: manifest lists no boot-image artifact"},
        {"one byte short",
         [](Fixture& f) {
             // Size is raised after the hash and size were computed and before signing, so the
             // signature holds and the size check is what refuses: "new-image-bytes" has 15 bytes,
             // the manifest now says 16.
             auto m = manifestFor(f.newSet);
             m.Artifacts[1].Size += 1;  // boot/initramfs.gz, in path order
             f.publish(m);
         },
         "ota: artifact size mismatch: boot/initramfs.gz: got 15 want 16"},
        {"wrong hash",
         [](Fixture& f) {
             auto m = manifestFor(f.newSet);
             m.Artifacts[2].Hash = hexSha("other");
             f.publish(m);
         },
         "ota: artifact hash mismatch: boot/vmlinuz"},
        {"kernel missing on the server",
         [](Fixture& f) { f.server.files.erase(std::string(kBase) + "/boot/vmlinuz"); },
         "ota: fetch boot/vmlinuz: GET https://u.example/rel/boot/vmlinuz: 404 Not Found"},
        {"signed by another key",
         [](Fixture& f) {
             Keys other;
             other.pair = base::crypto::Ed25519FromSeed(std::string(32, '\x09')).release_value();
             f.server.files[std::string(kBase) + "/manifest.json"] =
                 signedDoc(manifestFor(f.newSet), other);
         },
         "ota: manifest signature: ota: invalid signature"},
        {"not JSON",
         [](Fixture& f) { f.server.files[std::string(kBase) + "/manifest.json"] = "<html>"; },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.setup(f);
        // Taken after the setup and compared as a whole map, so a leftover staged file or swap
        // record fails the case just as a changed running file would.
        auto before = f.fs.files;
        auto res = Apply(f.fs, f.server.fetch(), kBase, f.keys.pair.public_key);
        ASSERT_TRUE(res.Err);
        if (c.want)
            EXPECT_EQ(res.Err->Message(), c.want);
        else
            EXPECT_TRUE(res.Err->Message().starts_with("ota: manifest parse: "))
                << res.Err->Message();
        EXPECT_EQ(f.fs.files, before);
    }
}

// The ".sig" entry comes first but does not end in the loader's name, so the search must go past
// it; the lower-case loader path matches only through upper-casing.
TEST(Apply, FindsArtifactsByTheirEnds) {
    std::vector<Artifact> list{{"x/bootx64.efi.sig", "", 0},
                               {"efi/boot/bootx64.efi", "", 0},
                               {"a/vmlinuz", "", 0},
                               {"b/initramfs.gz", "", 0}};
    EXPECT_EQ(bootLoaderArtifact(list)->Path, "efi/boot/bootx64.efi");
    EXPECT_EQ(kernelArtifact(list)->Path, "a/vmlinuz");
    EXPECT_EQ(imageArtifact(list)->Path, "b/initramfs.gz");
    EXPECT_FALSE(imageArtifact({{"boot/vmlinuz", "", 0}}));

    // An upper-case hash matches; a partition without a running initramfs stops the update
    // with the staged copy left for status to show.
    Fixture f;
    auto m = manifestFor({{"boot/initramfs.gz", "new-image-bytes"}});
    for (auto& a : m.Artifacts)
        for (auto& ch : a.Hash)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    f.publish(m);
    // With the running file gone there is nothing to keep as the previous copy. Apply has staged
    // the image by then, and still returns the verified manifest with the error.
    f.fs.files.erase("boot/initramfs.gz");
    auto res = Apply(f.fs, f.server.fetch(), kBase, f.keys.pair.public_key);
    ASSERT_TRUE(res.Err);
    EXPECT_EQ(res.Err->Message(),
              "ota: read current boot/initramfs.gz: open boot/initramfs.gz: no such file");
    EXPECT_EQ(f.fs.files["boot/initramfs-next.gz"], "new-image-bytes");
    EXPECT_EQ(res.Applied.Version, "1.2");
}

// A power cut after every number of changes: what is left boots the old set or the new set,
// once a recovery has run (the first thing every later update command does), and rolling
// back afterwards always brings the old set.
TEST(Apply, PowerCutAtEveryStepLeavesOneWholeSet) {
    int64_t total = 0;
    {
        Fixture f;
        ASSERT_FALSE(Apply(f.fs, f.server.fetch(), kBase, f.keys.pair.public_key).Err);
        total = f.fs.changes;
    }
    // The bound is inclusive: the gate refuses once changes reaches cut, so cut 0 stops the very
    // first change and cut == total lets the whole Apply finish.
    for (int64_t cut = 0; cut <= total; ++cut) {
        SCOPED_TRACE(cut);
        Fixture f;
        f.fs.crashAfter = cut;
        (void)Apply(f.fs, f.server.fetch(), kBase, f.keys.pair.public_key);
        bool recorded = f.fs.files.count(std::string(kSwapRecord)) > 0;
        EXPECT_TRUE(f.runs(f.oldSet) || f.runs(f.newSet) || recorded);
        // Lifting the limit plays the reboot: the files stay as the cut left them and changes work
        // again.
        f.fs.crashAfter = -1;
        ASSERT_OK_AND_ASSIGN(bool recovered, Recover(f.fs));
        // Recover must report a swap exactly when the cut left a record behind, so it is checked
        // against what was on the partition before it ran.
        EXPECT_EQ(recovered, recorded);
        bool isNew = f.runs(f.newSet);
        EXPECT_TRUE(f.runs(f.oldSet) || isNew);
        // Going back to the old set here gives the next Apply the same start in both cases.
        // Applied over the new set, it would keep new files as the previous copies and the last
        // rollback could not bring the old set back.
        if (isNew) {
            ASSERT_THAT(Rollback(f.fs), IsOk());
            EXPECT_TRUE(f.runs(f.oldSet));
        }
        // An apply after the cut completes.
        ASSERT_FALSE(Apply(f.fs, f.server.fetch(), kBase, f.keys.pair.public_key).Err);
        EXPECT_TRUE(f.runs(f.newSet));
        ASSERT_THAT(Rollback(f.fs), IsOk());
        EXPECT_TRUE(f.runs(f.oldSet));
    }
}

TEST(Rollback, NeedsTheImageCopyAndRestoresWhatIsKept) {
    MemFS fs;
    fs.files = {{"boot/initramfs.gz", "cur"}, {"boot/vmlinuz", "kern"}};
    auto before = fs.files;
    EXPECT_THAT(Rollback(fs), HasErrorText("ota: no previous image to roll back to"));
    EXPECT_EQ(fs.files, before);

    fs.files["boot/initramfs-prev.gz"] = "prev";
    ASSERT_THAT(Rollback(fs), IsOk());
    EXPECT_EQ(fs.files["boot/initramfs.gz"], "prev");
    EXPECT_EQ(fs.files["boot/initramfs-next.gz"], "cur");
    EXPECT_EQ(fs.files["boot/vmlinuz"], "kern");
    // Uses count because operator[] on the map would create the missing name as an empty file.
    EXPECT_EQ(fs.files.count("boot/vmlinuz-next"), 0u);
    EXPECT_EQ(fs.files.count("EFI/BOOT/BOOTX64.EFI"), 0u);

    // A power cut at every step of a rollback leaves the rolled-from set or the previous one.
    for (int64_t cut = 0; cut < 8; ++cut) {
        SCOPED_TRACE(cut);
        MemFS g;
        g.files = {{"boot/initramfs.gz", "new"},
                   {"boot/vmlinuz", "newk"},
                   {"boot/initramfs-prev.gz", "old"},
                   {"boot/vmlinuz-prev", "oldk"}};
        g.crashAfter = cut;
        (void)Rollback(g);
        g.crashAfter = -1;
        ASSERT_THAT(Recover(g), IsOk());
        // Both names are tested together, so a new kernel beside an old image counts as neither
        // set and fails.
        bool isOld = g.files["boot/initramfs.gz"] == "old" && g.files["boot/vmlinuz"] == "oldk";
        bool isNew = g.files["boot/initramfs.gz"] == "new" && g.files["boot/vmlinuz"] == "newk";
        EXPECT_TRUE(isOld || isNew);
    }
}

// The exact log shows that the refused empty image changed nothing, that the kernel is not
// touched, and that the record goes last. A cut between the rename and that removal leaves a
// record whose staged file is gone, which Recover skips.
TEST(Install, StagesAndSwapsTheImageOnly) {
    MemFS fs;
    fs.files = {{"boot/initramfs.gz", "cur"}, {"boot/vmlinuz", "kern"}};
    EXPECT_THAT(Install(fs, ""), HasErrorText("ota: empty image"));
    ASSERT_THAT(Install(fs, "built"), IsOk());
    EXPECT_EQ(fs.files["boot/initramfs.gz"], "built");
    EXPECT_EQ(fs.files["boot/initramfs-prev.gz"], "cur");
    EXPECT_THAT(fs.log, ElementsAre("write boot/initramfs-next.gz", "write boot/ota-swap.json",
                                    "write boot/initramfs-prev.gz", "write boot/ota-swap.json",
                                    "rename boot/initramfs-next.gz", "remove boot/ota-swap.json"));
}

}  // namespace
}  // namespace zelko::ota
