/*
 * Drives the store through its public interface and checks both what it returns and the exact
 * files it leaves on disk: objects, sidecars, pending digests, `.ttl`, `.undo.log` and `.meta-`
 * files. Each StoreTest case gets an empty temporary root, so no state passes from one case to the
 * next. States a normal call would not produce, such as damaged bytes, half-finished puts or aged
 * files, are made by writing under the store's root directly, and the store is then asked to read,
 * scrub, expire or clean up. Cases about remembered checks must first wait until the change times
 * are settled, or nothing would be remembered.
 */
#include "storage/objstore/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/testing.h"

namespace zelko::objstore {
namespace {

namespace fs = std::filesystem;
using base::testing::HasErrorText;
using base::testing::IsOk;
using ::testing::ElementsAre;

// The exact text a sidecar holds: the hex digest with no line end after it.
std::string sha(std::string_view data) {
    const auto d = base::crypto::Sha256(data);
    return base::HexEncode(std::span<const uint8_t>(d.data(), d.size()));
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content behind the store's back, so neither sidecar nor history follows. It
// makes no directories: when the parent is missing the stream fails to open and nothing is written
// or reported.
void spit(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// Sets the file's modification time to exactly `t`.
void setMtime(const fs::path& p, base::Time t) {
    // The first entry is the access time, the second the modification time; both get the same
    // value, down to the nanosecond.
    const timespec times[2] = {{t.Unix(), t.Nanosecond()}, {t.Unix(), t.Nanosecond()}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/objstore_test.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        store_ = NewFS(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path bucket(std::string_view b) const { return fs::path(root_) / b; }

    std::string root_;
    std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, PutGetAndSidecar) {
    struct Case {
        // `file` is the name expected on disk. Only a leading dot is refused in a key, so "a/.b"
        // is valid and is stored as "a%2F.b"; the empty object still gets a sidecar, the digest of
        // no bytes.
        std::string key, file, data;
    } cases[] = {
        {"a", "a", "hello"},
        {"photos/2024/a.jpg", "photos%2F2024%2Fa.jpg", std::string(700 << 10, 'x')},
        {"empty", "empty", ""},
        {"a/.b", "a%2F.b", "dot inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_THAT(store_->Put("b", c.key, c.data), IsOk());
        EXPECT_EQ(slurp(bucket("b") / c.file), c.data);
        EXPECT_EQ(slurp(bucket("b") / (".sha256-" + c.file)), sha(c.data));
        // Exactly mode 0600: the mask keeps all nine permission bits, so any group or other access
        // fails the comparison.
        EXPECT_EQ(fs::status(bucket("b") / c.file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_OK_AND_ASSIGN(std::string got, store_->Get("b", c.key));
        EXPECT_EQ(got, c.data);
    }
    // a/b and a%2Fb are one file and list as a/b.
    ASSERT_THAT(store_->Put("b", "x%2Fy", "same"), IsOk());
    ASSERT_OK_AND_ASSIGN(std::string same, store_->Get("b", "x/y"));
    EXPECT_EQ(same, "same");
    ASSERT_OK_AND_ASSIGN(auto all, store_->List());
    std::vector<std::string> keys;
    for (const Info& i : all) keys.push_back(i.Bucket + "/" + i.Key);
    // Compared without order, because List sorts by modification time and not by the order of the
    // puts. The exact set also shows that sidecars and other dot files are left out.
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("b/a", "b/photos/2024/a.jpg", "b/empty",
                                                      "b/a/.b", "b/x/y"));
    // No leftover temporaries, and hidden files never list.
    for (const auto& e : fs::directory_iterator(bucket("b")))
        EXPECT_NE(e.path().filename().string().rfind(".put-", 0), 0u) << e.path();
}

TEST_F(StoreTest, NamesAndMissing) {
    struct Case {
        // A slash is refused in a bucket although a key may hold one, and ".." falls under the
        // leading-dot rule, so a bucket name cannot lead out of the root.
        std::string bucket, key;
    } bad[] = {{".b", "k"}, {"b", ".hidden"}, {"", "k"}, {"b", ""}, {"a/b", "k"}, {"..", "k"}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.bucket + " " + c.key);
        EXPECT_TRUE(base::Is(store_->Put(c.bucket, c.key, "x").error(), ErrBadName()));
        EXPECT_TRUE(base::Is(store_->Get(c.bucket, c.key).error(), ErrBadName()));
        EXPECT_TRUE(base::Is(store_->Delete(c.bucket, c.key).error(), ErrBadName()));
    }
    EXPECT_THAT(store_->Get("b", "nope"), HasErrorText("disk: object not found"));
    EXPECT_TRUE(base::Is(store_->GetStream("b", "nope").error(), ErrNotFound()));
    // Deleting what is not there succeeds but must not add a history line, hence no log file
    // afterwards.
    EXPECT_THAT(store_->Delete("b", "nope"), IsOk());
    EXPECT_FALSE(fs::exists(bucket("b") / ".undo.log"));
    // A root that was never created reads as an empty store, and removing an unset name from it is
    // no error.
    auto missing = NewFS(root_ + "/none");
    ASSERT_OK_AND_ASSIGN(auto empty, missing->List());
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(missing->Meta("replica"), "");
    EXPECT_THAT(missing->SetMeta("replica", ""), IsOk());
}

TEST_F(StoreTest, ChecksumAndScrub) {
    ASSERT_THAT(store_->Put("b", "k", "0123456789"), IsOk());
    ASSERT_THAT(store_->Put("b", "ok", "fine"), IsOk());
    // Same length, last digit changed from 9 to 0, so the size cannot give the damage away; only
    // the digest can.
    spit(bucket("b") / "k", "0123456780");
    auto got = store_->Get("b", "k");
    EXPECT_THAT(got, HasErrorText("disk: object failed checksum verification"));

    ASSERT_OK_AND_ASSIGN(ScrubReport r1, store_->Scrub());
    // Checked counts the objects that matched: "ok" does, while "k" goes to Corrupt instead.
    EXPECT_EQ(r1.Checked, 1);
    EXPECT_THAT(r1.Corrupt, ElementsAre("b/k"));
    // A missing sidecar reads unverified; scrub adopts it, then checks it.
    fs::remove(bucket("b") / ".sha256-k");
    ASSERT_OK_AND_ASSIGN(std::string raw, store_->Get("b", "k"));
    EXPECT_EQ(raw, "0123456780");
    ASSERT_OK_AND_ASSIGN(ScrubReport r2, store_->Scrub());
    // Adopting "k" gives it a sidecar made from its present bytes, and this pass counts it as
    // adopted, not checked; Checked is 1 for "ok" alone. The next pass finds both sidecars and
    // counts 2.
    EXPECT_EQ(r2.Adopted, 1);
    EXPECT_EQ(r2.Checked, 1);
    ASSERT_OK_AND_ASSIGN(ScrubReport r3, store_->Scrub());
    EXPECT_EQ(r3.Checked, 2);
    EXPECT_TRUE(r3.Corrupt.empty());
    ASSERT_OK_AND_ASSIGN(std::string js, base::json::Marshal(r3));
    // An empty Corrupt list is written as null, not [], which follows from EmptyAsNull in the
    // field list.
    EXPECT_EQ(js, R"({"Checked":2,"Adopted":0,"Corrupt":null})");
    // A sidecar with a line end is corrupt.
    spit(bucket("b") / ".sha256-ok", sha("fine") + "\n");
    ASSERT_OK_AND_ASSIGN(ScrubReport r4, store_->Scrub());
    EXPECT_THAT(r4.Corrupt, ElementsAre("b/ok"));
}

// The state a crash between the object's rename and its sidecar leaves behind: the new
// bytes with the old sidecar and the new pending digest. Reads verify, the next write and
// scrub settle it.
TEST_F(StoreTest, CrashBetweenRenameAndSidecarStillVerifies) {
    ASSERT_THAT(store_->Put("b", "k", "old"), IsOk());
    spit(bucket("b") / "k", "new");
    spit(bucket("b") / ".sha256n-k", sha("new"));
    ASSERT_OK_AND_ASSIGN(std::string got, store_->Get("b", "k"));
    EXPECT_EQ(got, "new");
    ASSERT_OK_AND_ASSIGN(ScrubReport r, store_->Scrub());
    EXPECT_EQ(r.Checked, 1);
    // Scrub has made the pending digest the sidecar and removed the pending file, so a single
    // digest is left for the object.
    EXPECT_EQ(slurp(bucket("b") / ".sha256-k"), sha("new"));
    EXPECT_FALSE(fs::exists(bucket("b") / ".sha256n-k"));
    // A pending digest that matches nothing does not hide a corrupt object.
    spit(bucket("b") / "k", "bad");
    spit(bucket("b") / ".sha256n-k", sha("other"));
    EXPECT_THAT(store_->Get("b", "k"), HasErrorText("disk: object failed checksum verification"));
}

// What killed puts left is removed, and nothing else: not the objects, their digests or the
// history.
TEST_F(StoreTest, RemoveTemporariesLeavesTheObjects) {
    ASSERT_OK_AND_ASSIGN(int64_t none, store_->RemoveTemporaries());
    EXPECT_EQ(none, 0);
    ASSERT_THAT(store_->Put("b", "k", "v1"), IsOk());
    ASSERT_THAT(store_->Put("b", "k", "v2"), IsOk());
    ASSERT_THAT(store_->Put("c", "k", "w"), IsOk());
    // Written after the puts, because those create the bucket directories that spit needs.
    spit(bucket("b") / ".put-k-123", "half a put");
    spit(bucket("c") / ".put-k-9", "");
    ASSERT_OK_AND_ASSIGN(int64_t removed, store_->RemoveTemporaries());
    EXPECT_EQ(removed, 2);
    EXPECT_FALSE(fs::exists(bucket("b") / ".put-k-123"));
    EXPECT_FALSE(fs::exists(bucket("c") / ".put-k-9"));
    ASSERT_OK_AND_ASSIGN(ScrubReport r, store_->Scrub());
    // Two live objects, b/k and c/k; the replaced "v1" in the history is not part of the count.
    EXPECT_EQ(r.Checked, 2);
    EXPECT_TRUE(r.Corrupt.empty());
    ASSERT_OK_AND_ASSIGN(std::string before, store_->GetAsOf("b", "k", base::Now()));
    EXPECT_EQ(before, "v2");
}

// Changes a byte of the file in place: the same size, new content.
void damage(const fs::path& p, size_t at) {
    // Opening for both reading and writing keeps the content; `out` alone would truncate the file.
    // The byte at `at` must not already be '!', or nothing changes.
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    f.put('!');
}

// Waits until what was written so far has a settled change time.
void waitSettled() {
    // Sleeps 2.1 seconds: the settling time and a margin, so that the age is clearly past the
    // limit.
    std::this_thread::sleep_for(kSettledAfter + std::chrono::milliseconds(100));
}

// A version whose whole read matched its digest is handed out as checked once its change
// time is settled, and only while it is that version and its digest is still accepted: a
// write in place, a fresh object and a replaced sidecar read through the hash again, so a
// damaged object is never handed out whole.
TEST_F(StoreTest, RememberedChecksFollowTheVersion) {
    const std::string data(300 << 10, 'v');
    ASSERT_THAT(store_->Put("b", "k", data), IsOk());
    ASSERT_THAT(store_->Put("b", "h", "first"), IsOk());
    // Falls between the two puts of "h", so a read as of this time must give "first" from the
    // history while the live object is "second".
    const base::Time between = base::Now();
    ASSERT_THAT(store_->Put("b", "h", "second"), IsOk());
    ASSERT_THAT(store_->Put("b", "s", "sidecar"), IsOk());
    ASSERT_THAT(store_->Put("b", "scrubbed", "by scrub"), IsOk());
    waitSettled();
    // Put after the wait on purpose: its change time is still too recent for the store to remember
    // a check of it.
    ASSERT_THAT(store_->Put("b", "fresh", "new"), IsOk());
    using open = std::function<base::Result<std::unique_ptr<ObjectStream>>()>;
    const open live = [&] { return store_->GetStream("b", "k"); };
    const open old = [&] { return store_->GetStreamAsOf("b", "h", between); };
    const open fresh = [&] { return store_->GetStream("b", "fresh"); };
    const open side = [&] { return store_->GetStream("b", "s"); };
    // Whether the opened stream is handed out checked, and what reading it through gives.
    auto get = [](const open& o) -> std::pair<bool, std::string> {
        auto s = o();
        if (!s.ok()) return {false, s.error().Message()};
        // Asked before any byte is read, so it reflects earlier reads and not the one that
        // follows.
        const bool checked = (*s)->CheckedFile() >= 0;
        std::string text(size_t((*s)->Size()), '\0');
        size_t got = 0;
        for (;;) {
            // The loop goes on after the last byte, because the verdict comes with the call at the
            // end: 0 for a match, ErrChecksum otherwise. Stopping once the buffer is full would
            // miss a mismatch.
            auto n = (*s)->Read(text.data() + got, text.size() - got);
            if (!n.ok()) return {checked, n.error().Message()};
            if (*n == 0) break;
            got += *n;
        }
        return {checked, text.substr(0, got)};
    };
    const std::string bad = "disk: object failed checksum verification";
    using got = std::pair<bool, std::string>;

    // A put does not count as a check, so the first open is unchecked; reading it to the end
    // records the version and the second open is handed out checked.
    EXPECT_EQ(get(live), got(false, data));
    EXPECT_EQ(get(live), got(true, data));
    EXPECT_EQ(get(old), got(false, "first"));
    EXPECT_EQ(get(old), got(true, "first"));
    // Both opens stay unchecked although the first read matched, since the version is younger than
    // kSettledAfter.
    EXPECT_EQ(get(fresh), got(false, "new"));
    EXPECT_EQ(get(fresh), got(false, "new"));
    EXPECT_EQ(get(side), got(false, "sidecar"));
    EXPECT_EQ(get(side), got(true, "sidecar"));

    ASSERT_OK_AND_ASSIGN(auto held, live());
    EXPECT_TRUE(held->Unchanged());
    damage(bucket("b") / "k", 1000);
    EXPECT_FALSE(held->Unchanged());
    // Asked twice to show that a failed read is not remembered as a check.
    EXPECT_EQ(get(live), got(false, bad));
    EXPECT_EQ(get(live), got(false, bad));
    // The log has one line per write, starting with its transaction id; stoll stops at the space
    // after it.
    const std::vector<int64_t> ids = [&] {
        std::vector<int64_t> out;
        std::istringstream in(slurp(bucket("b") / ".undo.log"));
        for (std::string line; std::getline(in, line);) out.push_back(std::stoll(line));
        return out;
    }();
    // Counting from 0, the writes are "k", "h" first, "h" second, so ids[2] is the put that
    // replaced "first". The preserved version is filed under the id of the write that replaced it,
    // which makes this file the one `old` reads.
    damage(bucket("b") / ".undo" / (std::to_string(ids[2]) + "-h"), 0);
    EXPECT_EQ(get(old), got(false, bad));
    // The object as it was, under a digest that no longer names it.
    spit(bucket("b") / ".sha256-s", sha("something else"));
    EXPECT_EQ(get(side), got(false, bad));
    EXPECT_THAT(store_->Get("b", "s"), HasErrorText(bad));

    // A scrub's whole read counts as well.
    ASSERT_THAT(store_->Scrub(), IsOk());
    EXPECT_EQ(get([&] { return store_->GetStream("b", "scrubbed"); }), got(true, "by scrub"));
}

// The store remembers at most kRememberedChecks versions, the least recently used going first.
TEST_F(StoreTest, RememberedChecksAreBounded) {
    fs::create_directories(bucket("many"));
    // One more than fits: 16385 versions for 16384 places.
    const size_t n = kRememberedChecks + 1;
    for (size_t i = 0; i < n; ++i) {
        const std::string name = std::to_string(i);
        spit(bucket("many") / name, name);
        spit(bucket("many") / (".sha256-" + name), sha(name));
    }
    waitSettled();
    // Reads in rising order, so object 0 is the least recently used when the last read needs a
    // place.
    for (size_t i = 0; i < n; ++i) ASSERT_THAT(store_->Get("many", std::to_string(i)), IsOk());
    auto checked = [&](size_t i) {
        // Opens without reading, so asking about an object cannot itself get it remembered.
        auto s = store_->GetStream("many", std::to_string(i));
        return s.ok() && (*s)->CheckedFile() >= 0;
    };
    EXPECT_FALSE(checked(0));
    EXPECT_TRUE(checked(1));
    EXPECT_TRUE(checked(n - 1));
}

TEST_F(StoreTest, TTLAndExpire) {
    EXPECT_THAT(store_->SetTTL("logs", std::chrono::seconds(0)), IsOk());
    EXPECT_FALSE(store_->TTL("logs").second);
    ASSERT_THAT(store_->SetTTL("logs", std::chrono::minutes(90)), IsOk());
    EXPECT_EQ(slurp(bucket("logs") / ".ttl"), "1h30m0s");
    EXPECT_EQ(store_->TTL("logs").first, std::chrono::minutes(90));
    EXPECT_TRUE(base::Is(store_->SetTTL(".x", std::chrono::hours(1)).error(), ErrBadName()));
    // Text that does not parse, a negative duration and zero all leave the bucket without a TTL,
    // even though ParseDurationText accepts "-1h" and "0".
    for (std::string_view text : {"soon", "-1h", "0"}) {
        spit(bucket("w") / ".ttl", text);
        // The directory must exist before the text can be written; bucket() only joins the path.
        fs::create_directories(bucket("w"));
        spit(bucket("w") / ".ttl", text);
        EXPECT_FALSE(store_->TTL("w").second) << text;
    }
    ASSERT_THAT(store_->SetTTL("logs", std::chrono::hours(1)), IsOk());
    ASSERT_THAT(store_->Put("logs", "old", "o"), IsOk());
    ASSERT_THAT(store_->Put("logs", "edge", "e"), IsOk());
    ASSERT_THAT(store_->Put("keep", "old", "k"), IsOk());
    // The same instant sets the file times and is passed to Expire, so "edge" is exactly one hour
    // old, equal to the TTL. It must stay: an object expires only when older than its TTL. "old"
    // at two hours goes, and "keep" has no TTL, so 200 hours do not matter.
    const base::Time now = base::Now();
    setMtime(bucket("logs") / "old", now.Add(-std::chrono::hours(2)));
    setMtime(bucket("logs") / "edge", now.Add(-std::chrono::hours(1)));
    setMtime(bucket("keep") / "old", now.Add(-std::chrono::hours(200)));
    // "w" is absent because its last `.ttl` text, "0", does not count as a TTL.
    EXPECT_THAT(store_->TTLs(), ElementsAre(std::pair<const std::string, base::Duration>(
                                    "logs", std::chrono::hours(1))));
    ASSERT_OK_AND_ASSIGN(int64_t n, store_->Expire(now));
    EXPECT_EQ(n, 1);
    EXPECT_FALSE(fs::exists(bucket("logs") / "old"));
    EXPECT_TRUE(fs::exists(bucket("logs") / "edge"));
    EXPECT_TRUE(fs::exists(bucket("keep") / "old"));
    // Expiry is recorded in the history like a delete.
    EXPECT_THAT(slurp(bucket("logs") / ".undo.log"), ::testing::HasSubstr(" delete old true\n"));
}

TEST_F(StoreTest, Meta) {
    EXPECT_EQ(store_->Meta("replica"), "");
    ASSERT_THAT(store_->SetMeta("replica", "http://10.0.0.2:9000"), IsOk());
    // The value is stored as it is, with no line end added.
    EXPECT_EQ(slurp(fs::path(root_) / ".meta-replica"), "http://10.0.0.2:9000");
    EXPECT_EQ(store_->Meta("replica"), "http://10.0.0.2:9000");
    ASSERT_THAT(store_->SetMeta("replica", ""), IsOk());
    EXPECT_EQ(store_->Meta("replica"), "");
}

TEST(Duration, Text) {
    struct Case {
        base::Duration d;
        // Hours do not roll over into days, and once a larger unit is printed the smaller ones
        // follow even when zero: 168 hours give "168h0m0s". 61250 ms is 61.25 s, so "1m1.25s";
        // below one second the unit itself shrinks, as in "1.5ms".
        std::string text;
    } cases[] = {{base::Duration(0), "0s"},
                 {std::chrono::microseconds(1500), "1.5ms"},
                 {std::chrono::hours(168), "168h0m0s"},
                 {std::chrono::seconds(90), "1m30s"},
                 {std::chrono::milliseconds(61250), "1m1.25s"},
                 {std::chrono::hours(1), "1h0m0s"},
                 {std::chrono::microseconds(1), "1µs"}};
    for (const Case& c : cases) EXPECT_EQ(DurationText(c.d), c.text);
    struct Read {
        // Space around the text is ignored, fractions are taken (2.5h is 150 minutes) and a sign
        // is allowed. The micro prefix is read here as the Greek letter too, while DurationText
        // writes the micro sign.
        std::string text;
        base::Duration d;
    } reads[] = {{"168h", std::chrono::hours(168)},     {" 1h30m\n", std::chrono::minutes(90)},
                 {"2.5h", std::chrono::minutes(150)},   {"0", base::Duration(0)},
                 {"3μs", std::chrono::microseconds(3)}, {"-1h", -std::chrono::hours(1)}};
    for (const Read& r : reads) {
        ASSERT_OK_AND_ASSIGN(base::Duration d, ParseDurationText(r.text));
        EXPECT_EQ(d, r.d) << r.text;
    }
    // Zero is the one number accepted without a unit, so "3" fails. 9999999999h is about 3.6e22
    // nanoseconds, beyond a signed 64-bit count, and must be refused rather than wrap.
    for (std::string_view bad : {"", "h", "3", "soon", "9999999999h"})
        EXPECT_FALSE(ParseDurationText(bad).ok()) << bad;
}

TEST(Tid, StrictlyIncreasing) {
    int64_t last = NextTid();
    // Calls this close together can see the same clock reading; ids must still differ, since they
    // order the history and name its files.
    for (int i = 0; i < 10000; ++i) {
        const int64_t t = NextTid();
        ASSERT_GT(t, last);
        last = t;
    }
}

TEST_F(StoreTest, HistoryCheckLeavesNothing) {
    auto fresh = NewFS(root_ + "/new/root");
    EXPECT_THAT(fresh->CheckHistorySupport(), IsOk());
    // is_empty throws for a missing path, so this shows both that the check created the root, with
    // its missing parent, and that it removed its trial files.
    EXPECT_TRUE(fs::is_empty(root_ + "/new/root"));
}

}  // namespace
}  // namespace zelko::objstore
