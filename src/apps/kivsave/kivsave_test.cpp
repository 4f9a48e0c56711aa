/*
 * Tests the save folder rule, the folder checks and the store against real directories and the
 * real file-backed object store. Each case that touches files works in its own TempDir, and
 * ScopedEnv puts environment variables back. Several store cases go around Store, reading,
 * overwriting or listing the files directly, so they also depend on the object store's layout on
 * disk.
 */
#include "apps/kivsave/kivsave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "apps/kivsave/kivsave_testing.h"
#include "base/json.h"
#include "base/testing.h"
#include "gtest/gtest.h"
#include "storage/objstore/store.h"

namespace zelko::kivsave {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using testing::ScopedEnv;
using testing::TempDir;

// Covers an integer, a double and raw bytes; the bytes travel as Base64 text.
struct sample {
    int64_t N = 0;
    double F = 0;
    std::vector<uint8_t> Bytes;
};
ZELKO_JSON_FIELDS(sample, (N, "n"), (F, "f"), (Bytes, "bytes", base::json::Base64))

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat looks at the path itself, not at what a link points to. 07777 drops the file type and
// keeps the permission, set-id and sticky bits.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The inputs are given directly, so the result does not depend on whether this machine has
// "/zelko-data".
TEST(SaveFolder, Rule) {
    struct tc {
        std::string_view stateDir;
        bool dataDir;
        std::string_view tmpdir;
        std::string want;
    };
    const tc cases[] = {
        // A state directory known to the process wins over everything else.
        {"/zelko-data/.zelko", true, "/var/tmp", "/zelko-data/.zelko/saves"},
        {"/home/u/.zelko/", false, "", "/home/u/.zelko/saves"},
        {"", true, "/var/tmp", "/zelko-data/.zelko/saves"},
        {"", false, "", "/tmp/zelko-save"},
        {"", false, "/var/tmp", "/var/tmp/zelko-save"},
        // Plain text joining: the object store's own joining reads it as the same folder.
        {"", false, "/var/tmp/", "/var/tmp//zelko-save"},
    };
    for (const tc& c : cases) {
        EXPECT_EQ(internal::saveFolderFor(c.stateDir, c.dataDir, c.tmpdir), c.want)
            << c.stateDir << " " << c.dataDir << " " << c.tmpdir;
    }
}

TEST(SaveFolder, ReadsTheEnvironmentAtEveryCall) {
    ScopedEnv state("ZELKO_STATE_DIR", "/s");
    EXPECT_EQ(SaveFolder(), "/s/saves");
    {
        ScopedEnv unset("ZELKO_STATE_DIR", nullptr);
        ScopedEnv tmp("TMPDIR", "/elsewhere");
        // On a machine with that directory TMPDIR is not consulted, so the check is skipped there.
        if (!std::filesystem::is_directory("/zelko-data")) {
            EXPECT_EQ(SaveFolder(), "/elsewhere/zelko-save");
        }
    }
    // The inner scope has ended and ScopedEnv has restored "/s", so this call must see it again.
    EXPECT_EQ(SaveFolder(), "/s/saves");
}

TEST(MakePrivate, CreatesAndNarrows) {
    TempDir dir;
    const std::string made = dir.path() + "/state/saves";
    ASSERT_THAT(MakePrivate(made), IsOk());
    EXPECT_EQ(modeOf(made), 0700u);
    // The missing parent was created too and must be just as private.
    EXPECT_EQ(modeOf(dir.path() + "/state"), 0700u);

    const std::string open = dir.path() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, for example to 0755 under 022; chmod sets the full 0777
    // that the test wants narrowed.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_THAT(MakePrivate(open), IsOk());
    EXPECT_EQ(modeOf(open), 0700u);

    ScopedEnv state("ZELKO_STATE_DIR", (dir.path() + "/s2").c_str());
    auto folder = PrivateSaveFolder();
    ASSERT_THAT(folder, IsOk());
    EXPECT_EQ(*folder, dir.path() + "/s2/saves");
    EXPECT_EQ(modeOf(*folder), 0700u);
}

TEST(MakePrivate, RefusesLinksAndFiles) {
    TempDir dir;
    // The target is a directory of this user that would pass if reached directly, so the refusal
    // is due to the link. Its mode of 0755 would turn to 0700 if the link were followed.
    const std::string target = dir.path() + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_THAT(MakePrivate(link), HasErrorText("kivsave: save folder " + link +
                                                ": not a directory (or a symbolic link)"));
    // The link's target was not touched.
    EXPECT_EQ(modeOf(target), 0755u);

    const std::string file = dir.path() + "/file";
    // The temporary stream closes at the end of the statement, so the file exists before the
    // check.
    std::ofstream(file) << "x";
    EXPECT_THAT(MakePrivate(file), HasErrorText("kivsave: save folder " + file +
                                                ": not a directory (or a symbolic link)"));
}

TEST(Store, SaveThenLoadThroughTheFileStore) {
    TempDir dir;
    Store store = New(objstore::NewFS(dir.path()), "games");
    const sample in{7, 0.1, {0, 1, 2, 250}};
    ASSERT_THAT(store.Save("virividi/world", in), IsOk());

    // One compact object, the key's "/" escaped in the file name, a digest beside it.
    const std::string file = dir.path() + "/games/virividi%2Fworld";
    // Bytes 0, 1, 2 encode to "AAEC", and the lone 250 to "+g" with two padding signs.
    EXPECT_EQ(slurp(file), R"({"n":7,"f":0.1,"bytes":"AAEC+g=="})");
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/games/.sha256-virividi%2Fworld"));

    sample out;
    ASSERT_THAT(store.Load("virividi/world", out), IsOk());
    EXPECT_EQ(out.N, 7);
    // Exact equality is intended: the text 0.1 must decode to the same double.
    EXPECT_EQ(out.F, 0.1);
    EXPECT_EQ(out.Bytes, in.Bytes);

    // A fresh store over the same folder reads the same value.
    Store again = New(objstore::NewFS(dir.path()), "games");
    sample out2;
    ASSERT_THAT(again.Load("virividi/world", out2), IsOk());
    EXPECT_EQ(out2.Bytes, in.Bytes);
}

TEST(Store, ErrorsComeThroughUnchanged) {
    TempDir dir;
    Store store = New(objstore::NewFS(dir.path()), "games");
    sample out;
    auto missing = store.Load("never", out);
    ASSERT_FALSE(missing.ok());
    // Checks identity, not just the text, as callers tell a missing save from other errors this
    // way.
    EXPECT_TRUE(base::Is(missing.error(), ErrNotFound()));
    EXPECT_EQ(missing.error().Message(), "disk: object not found");

    EXPECT_THAT(store.Save(".hidden", sample{}),
                HasErrorText("disk: names must not start with '.'"));
    // The same rule on names holds for the bucket as for the key.
    EXPECT_THAT(New(objstore::NewFS(dir.path()), ".games").Save("k", sample{}),
                HasErrorText("disk: names must not start with '.'"));

    // An encoding error writes nothing.
    sample bad;
    // JSON has no form for NaN, so Marshal fails and put is not reached.
    bad.F = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(store.Save("nan", bad).ok());
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/games/nan"));

    ASSERT_THAT(store.Save("k", sample{1, 2, {}}), IsOk());
    // Overwrites the object behind the store's back and leaves the stored digest as it was. The
    // new text is valid JSON, so the failure comes from the checksum and not from the decoder.
    std::ofstream(dir.path() + "/games/k", std::ios::trunc) << R"({"n":2,"f":2})";
    EXPECT_THAT(store.Load("k", out), HasErrorText("disk: object failed checksum verification"));
}

TEST(Store, DecodingErrors) {
    TempDir dir;
    // Put is called on the object store itself, so the digests match the bad texts and Load gets
    // as far as the decoder. The raw store is moved into New afterwards.
    auto raw = objstore::NewFS(dir.path());
    ASSERT_THAT(raw->Put("games", "text", "not json"), IsOk());
    ASSERT_THAT(raw->Put("games", "kind", R"({"n":"seven"})"), IsOk());
    Store store = New(std::move(raw), "games");
    sample out;
    // The "n" of "not json" starts the literal null, so the decoder stops at the "o".
    EXPECT_THAT(store.Load("text", out),
                HasErrorText("invalid character 'o' in literal null (expecting 'u')"));
    EXPECT_THAT(store.Load("kind", out),
                HasErrorText("json: cannot unmarshal string into value of type int64"));
}

TEST(Store, TrimHistoryDropsOldVersions) {
    TempDir dir;
    Store store = New(objstore::NewFS(dir.path()), "games");
    // Four saves of one key replace a version three times, and the last one leaves n at 3.
    for (int i = 0; i < 4; i++) ASSERT_THAT(store.Save("k", sample{i, 0, {}}), IsOk());
    auto versions = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/games/.undo")) {
            // Names starting with a dot are skipped, so that just the versions are counted.
            if (e.path().filename().string().front() != '.') n++;
        }
        return n;
    };
    EXPECT_EQ(versions(), 3);
    // Within the window nothing goes; past it every replaced version goes.
    ASSERT_THAT(store.TrimHistory(std::chrono::minutes(10), base::Now()), IsOk());
    EXPECT_EQ(versions(), 3);
    // Moves the clock instead of waiting: 11 minutes ahead, all three versions are older than the
    // 10 minute window set by the first call.
    ASSERT_THAT(
        store.TrimHistory(std::chrono::minutes(10), base::Now().Add(std::chrono::minutes(11))),
        IsOk());
    EXPECT_EQ(versions(), 0);
    sample out;
    ASSERT_THAT(store.Load("k", out), IsOk());
    // The current value is not history and survives the trim.
    EXPECT_EQ(out.N, 3);
}

}  // namespace
}  // namespace zelko::kivsave
