/*
 * Exercises the version history of the file-backed store on a real temporary directory. The cases
 * change objects through the Store interface or plant files by hand, then compare as-of reads with
 * the log and version files on disk. Ids from the log serve as the times to ask about: a change is
 * visible from its own id on, and one nanosecond earlier the previous state still holds. The last
 * two cases put the commit order under stress, with parallel writers and with a writer process
 * killed in mid-put.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fmt.h"
#include "base/testing.h"
#include "storage/objstore/store.h"

namespace zelko::objstore {
namespace {

namespace fs = std::filesystem;
using base::testing::IsOk;

// A file that cannot be opened reads as empty, so tids() gives no ids for a bucket without a log.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha(std::string_view data) {
    const auto d = base::crypto::Sha256(data);
    return base::HexEncode(std::span<const uint8_t>(d.data(), d.size()));
}

// The ids of the bucket's log lines, in order.
std::vector<int64_t> tids(const fs::path& bucket) {
    std::vector<int64_t> out;
    std::istringstream in(slurp(bucket / ".undo.log"));
    // stoll stops at the space after the id. It throws on a line that starts with no number, so
    // this helper suits only logs the store wrote itself.
    for (std::string line; std::getline(in, line);) out.push_back(std::stoll(line));
    return out;
}

class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/objstore_hist.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        store_ = NewFS(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path bucket(std::string_view b) const { return fs::path(root_) / b; }
    // Folds every outcome into one string, so a table can expect content and errors alike. A
    // checksum failure keeps its own message because it arises while reading, after the lookup has
    // succeeded.
    std::string asOf(std::string_view key, int64_t ns) {
        auto r = store_->GetAsOf("b", key, base::Time::UnixNano(ns));
        if (!r.ok())
            return base::Is(r.error(), ErrNotFound()) ? "<not found>" : r.error().Message();
        return *r;
    }

    std::string root_;
    std::unique_ptr<Store> store_;
};

TEST_F(HistoryTest, PutPutDeleteAsOf) {
    ASSERT_THAT(store_->Put("b", "k/1", "first"), IsOk());
    ASSERT_THAT(store_->Put("b", "k/1", "second"), IsOk());
    ASSERT_THAT(store_->Delete("b", "k/1"), IsOk());
    const auto ids = tids(bucket("b"));
    ASSERT_EQ(ids.size(), 3u);
    // The first put finds no object to preserve and logs false; both later changes link the
    // version they replace and log true.
    EXPECT_EQ(slurp(bucket("b") / ".undo.log"),
              base::Sprintf("%d put k%%2F1 false\n%d put k%%2F1 true\n%d delete k%%2F1 true\n",
                            ids[0], ids[1], ids[2]));
    // A read at time t takes the version saved by the first change after t. At ids[0] that is the
    // one saved under ids[1], "first"; at ids[2] no later change exists and the live object is
    // gone.
    struct Case {
        int64_t at;
        std::string want;
    } cases[] = {{ids[0] - 1, "<not found>"}, {ids[0], "first"},      {ids[1] - 1, "first"},
                 {ids[1], "second"},          {ids[2] - 1, "second"}, {ids[2], "<not found>"},
                 {INT64_MAX, "<not found>"}};
    for (const Case& c : cases) EXPECT_EQ(asOf("k/1", c.at), c.want) << c.at;
    // The versions keep their sidecars, and a changed version is refused.
    EXPECT_EQ(slurp(bucket("b") / ".undo" / (".sha256-" + std::to_string(ids[2]) + "-k%2F1")),
              sha("second"));
    ASSERT_OK_AND_ASSIGN(auto before, store_->ListAsOf("b", base::Time::UnixNano(ids[2] - 1)));
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].Key, "k/1");
    EXPECT_EQ(before[0].Size, 6);
    ASSERT_OK_AND_ASSIGN(auto now, store_->ListAsOf("b", base::Now()));
    EXPECT_TRUE(now.empty());
    // Same length as "second", so only the digest can tell the difference. The temporary stream
    // closes at the end of the statement, which puts the bytes in the file before the read below.
    std::ofstream(bucket("b") / ".undo" / (std::to_string(ids[2]) + "-k%2F1"), std::ios::trunc)
        << "SECOND";
    EXPECT_EQ(asOf("k/1", ids[2] - 1), "disk: object failed checksum verification");
}

TEST_F(HistoryTest, HandWrittenLog) {
    // The log is out of order on purpose, as the reader sorts by id. "not a line" has three fields
    // and the w line six, so both are skipped for not having four. No digest files are planted, so
    // these reads are not checked against any.
    fs::create_directories(bucket("b") / ".undo");
    std::ofstream(bucket("b") / ".undo.log")
        << "25 delete k true\nnot a line\n17 put k false\n30 put w x y true\n";
    std::ofstream(bucket("b") / ".undo" / "25-k") << "was k";
    std::ofstream(bucket("b") / "w") << "live w";
    // For k, 16 lies before its first record, 20 resolves to the file saved by change 25, and from
    // 25 on only the absent live file is left. With its line skipped, w has no history, so its
    // live file answers for any time.
    struct Case {
        std::string key;
        int64_t at;
        std::string want;
    } cases[] = {{"k", 16, "<not found>"}, {"k", 20, "was k"}, {"k", 25, "<not found>"},
                 {"k", 99, "<not found>"}, {"w", 1, "live w"}, {"never", 20, "<not found>"}};
    for (const Case& c : cases) EXPECT_EQ(asOf(c.key, c.at), c.want) << c.key << " " << c.at;
    ASSERT_OK_AND_ASSIGN(auto at20, store_->ListAsOf("b", base::Time::UnixNano(20)));
    std::vector<std::string> keys;
    for (const Info& i : at20) keys.push_back(i.Key);
    EXPECT_THAT(keys, ::testing::ElementsAre("k", "w"));
    ASSERT_OK_AND_ASSIGN(auto missing, store_->ListAsOf("none", base::Now()));
    EXPECT_TRUE(missing.empty());
}

TEST_F(HistoryTest, WindowAndSweep) {
    // The flag tells a stored window from the default: false comes with the built-in 24 hours, and
    // setting zero below removes the stored value again.
    EXPECT_EQ(store_->UndoTTL("b"), std::make_pair(base::Duration(std::chrono::hours(24)), false));
    ASSERT_THAT(store_->SetUndoTTL("b", std::chrono::hours(48)), IsOk());
    EXPECT_EQ(slurp(bucket("b") / ".undo.ttl"), "48h0m0s");
    EXPECT_EQ(store_->UndoTTL("b"), std::make_pair(base::Duration(std::chrono::hours(48)), true));
    ASSERT_THAT(store_->SetUndoTTL("b", base::Duration(0)), IsOk());
    EXPECT_FALSE(store_->UndoTTL("b").second);

    ASSERT_THAT(store_->Put("b", "k", "one"), IsOk());
    ASSERT_THAT(store_->Put("b", "k", "two"), IsOk());
    const auto ids = tids(bucket("b"));
    ASSERT_OK_AND_ASSIGN(int64_t early, store_->Expire(base::Now()));
    EXPECT_EQ(early, 0);
    // 25 hours ahead puts the cutoff one hour past the present, so the saved "one" is older than
    // the 24-hour window. The live object stays, since the bucket has no TTL for objects.
    ASSERT_OK_AND_ASSIGN(int64_t n, store_->Expire(base::Now().Add(std::chrono::hours(25))));
    EXPECT_EQ(n, 1);  // the version counts, its sidecar does not
    EXPECT_TRUE(fs::is_empty(bucket("b") / ".undo"));
    // The sweep removes version files but leaves the log, so a read before ids[1] finds a record
    // whose file is gone and reports not found.
    EXPECT_EQ(tids(bucket("b")).size(), 2u);
    EXPECT_EQ(asOf("k", ids[1] - 1), "<not found>");
    EXPECT_EQ(asOf("k", ids[1]), "two");
}

// Writers of one key from many tasks at once: every version the history preserved still
// matches its own digest, and the object ends as one of the writes, verified.
TEST_F(HistoryTest, ConcurrentWritersOfOneKey) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < 15; ++i) {
                // Lengths are distinct for each pair of t and i, because 97 exceeds the 15 writes
                // per thread, and each thread has its own letter, so mixed content shows up as a
                // second letter.
                const std::string data(1000 + 97 * t + i, char('a' + t));
                EXPECT_THAT(store_->Put("b", "k", data), IsOk());
            }
        });
    }
    for (std::thread& w : writers) w.join();
    ASSERT_OK_AND_ASSIGN(std::string last, store_->Get("b", "k"));
    EXPECT_GE(last.size(), 1000u);
    const auto ids = tids(bucket("b"));
    ASSERT_EQ(ids.size(), 8u * 15u);
    // Starts at 1 because nothing existed before the first put. The size check also guards v[0]
    // and catches error texts, which are far shorter than 1000 bytes.
    for (size_t i = 1; i < ids.size(); ++i) {
        const std::string v = asOf("k", ids[i] - 1);
        ASSERT_GE(v.size(), 1000u) << v;
        EXPECT_EQ(v.find_first_not_of(v[0]), std::string::npos) << "a version mixes two writes";
    }
    ASSERT_OK_AND_ASSIGN(ScrubReport r, store_->Scrub());
    EXPECT_TRUE(r.Corrupt.empty());
}

// Kills a writer with SIGKILL at random points of its puts; every put it acknowledged
// must read back whole with its digest, or be replaced by the put that was in flight.
TEST_F(HistoryTest, KilledWriterLosesNothingAcknowledged) {
    std::mt19937 rng(12345);
    // All rounds share one root, so each new writer also meets whatever earlier kills left behind.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const unsigned seed = rng();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            auto store = NewFS(root_);
            std::mt19937 r(seed);
            for (int i = 0;; ++i) {
                const std::string key = "k" + std::to_string(r() % 5);
                // Bodies run up to 307200 bytes, and the suffix of seed and counter makes each one
                // distinct, so a digest identifies a single put.
                std::string data(1 + r() % (300 << 10), char('a' + i % 26));
                data += std::to_string(seed) + "-" + std::to_string(i);
                const std::string line = "start " + key + " " + sha(data) + "\n";
                // Announced before the put and acknowledged after it, so the log brackets each
                // commit. Lines are under 80 bytes, within the size a pipe writes atomically, so a
                // kill leaves no partial line.
                if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(2);
                // _exit skips the exit handlers and buffers the child inherited from the test
                // process. The parent then sees a normal exit and fails its WIFSIGNALED check.
                if (!store->Put("b", key, data).ok()) ::_exit(3);
                const std::string ack = "ack " + key + " " + sha(data) + "\n";
                if (::write(fds[1], ack.data(), ack.size()) < 0) ::_exit(2);
            }
        }
        ::close(fds[1]);
        // The kill falls at a random point after the first acknowledgement.
        std::string log;
        char buf[4096];
        for (ssize_t n;
             log.find("ack ") == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            log.append(buf, size_t(n));
        ::usleep(rng() % 150000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        // Collects what was written during the sleep. The loop ends because the parent closed its
        // own write end and the child's went with the process.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) log.append(buf, size_t(n));
        ::close(fds[0]);

        std::map<std::string, std::string> acked, inflight;
        std::istringstream in(log);
        // After "start k1 A, ack k1 A, start k1 B", acked holds A and inflight holds B. Either may
        // be on disk, depending on whether the kill came before or after the rename.
        for (std::string what, key, digest; in >> what >> key >> digest;) {
            if (what == "ack") {
                acked[key] = digest;
                inflight.erase(key);
            } else {
                inflight[key] = digest;
            }
        }
        ASSERT_FALSE(acked.empty());
        for (const auto& [key, digest] : acked) {
            // Reading comes before Scrub, which would settle a pending digest; this way Get meets
            // the state exactly as the kill left it.
            ASSERT_OK_AND_ASSIGN(std::string got, store_->Get("b", key));
            const std::string have = sha(got);
            EXPECT_TRUE(have == digest || (inflight.count(key) && have == inflight[key])) << key;
        }
        ASSERT_OK_AND_ASSIGN(ScrubReport report, store_->Scrub());
        EXPECT_TRUE(report.Corrupt.empty()) << ::testing::PrintToString(report.Corrupt);
    }
}

}  // namespace
}  // namespace zelko::objstore
