/*
 * Runs the undo journal against real files: tests write log text or append records, replay the log
 * into a new host, then compare the tree, the file and the kept copies. Replay repairs the file
 * while reading it, so a check made after a replay sees the repaired log. Failures come from the
 * operating system or from an injected file fault.
 */
#include "core/svc/fshost/journal.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "core/svc/fshost/fshost.h"

namespace zelko::svc {
namespace {

using base::testing::IsOk;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zelko-journal-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Also runs after an ASSERT has ended a test early, so a fault hook that captures a test's
    // locals by reference cannot outlive them.
    void TearDown() override {
        base::internal::SetFileFaultHook(nullptr);
        fs::remove_all(dir_);
    }

    std::string log() const { return dir_ + "/undo.log"; }
    std::string read() const { return base::ReadFile(log()).value(); }
    void write(std::string_view text) { ASSERT_THAT(base::WriteFile(log(), text, 0600), IsOk()); }
    // Counts names that start with the prefix: rfind from position 0 can match only at the start,
    // and each comparison adds 0 or 1.
    size_t damagedCopies() const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            n += e.path().filename().string().rfind("undo.log.damaged-", 0) == 0;
        return n;
    }
    // The paths a fresh tree gets from replaying the journal, each with its content.
    std::map<std::string, std::string> replayed(int* applied = nullptr) {
        // A new host and checkpoint 0 mean that every decodable record with a Tid above 0 is
        // applied, however often the same log is replayed.
        auto host = NewFsHost();
        auto n = replayUndo(dir_, *host, 0);
        EXPECT_THAT(n, IsOk());
        // -1 can never equal an expected count, so a failed replay also fails the caller's
        // comparison.
        if (applied != nullptr) *applied = n.ok() ? n.value() : -1;
        std::map<std::string, std::string> out;
        // Only paths below /j/, where writeRecord puts its nodes, are compared; anything else in
        // the tree is left out.
        for (const auto& [path, node] : host->root().exportNodes())
            if (path.rfind("/j/", 0) == 0) out[path] = node.Content;
        return out;
    }

    std::string dir_;
};

undoRecord writeRecord(uint64_t tid, std::string name, std::string content = "x") {
    fsNode n;
    n.Name = name;
    n.Content = std::move(content);
    // Taken from the node, since content has been moved from by now.
    n.Size = static_cast<int64_t>(n.Content.size());
    n.Perm = "rw-r--r--";
    n.Owner = "root";
    n.ModifyTid = tid;
    return {tid, undoOp::Write, "/j/" + name, std::move(n), ""};
}

// The same form appendLines writes, so expected file text can be compared byte for byte.
std::string line(const undoRecord& r) {
    return base::json::Marshal(r).value() + "\n";
}

TEST_F(JournalTest, ReplayGoesOnPastDamageAndLeavesAFileTheNextBootReadsWhole) {
    const std::string a = line(writeRecord(1, "a")), b = line(writeRecord(2, "b")),
                      c = line(writeRecord(3, "c"));
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> loaded;  // names found after the replay
        std::string after;                // the journal after it
        size_t copies;                    // damaged copies kept
    };
    // In the torn tail case the 12 bytes of c have no newline and do not decode, so the file is
    // cut at a.size() + b.size() and no copy is kept. In the last case the leading brace spoils
    // a's line, which is ended and so counts as damage; the rewrite keeps b alone and drops the
    // torn tail with it, leaving one copy.
    const Case cases[] = {
        {"whole lines", a + "\n" + b, {"a", "b"}, a + "\n" + b, 0},
        {"torn tail", a + b + c.substr(0, 12), {"a", "b"}, a + b, 0},
        {"bad line between whole ones", a + "{\"t\":2,\"op\n" + c, {"a", "c"}, a + c, 1},
        {"brace line between whole ones", a + "}\n" + b + "]\n" + c, {"a", "b", "c"}, a + b + c, 1},
        {"last record without its end", a + b.substr(0, b.size() - 1), {"a", "b"}, a + b, 0},
        {"damage and a torn tail", "}" + a + b + c.substr(0, 5), {"b"}, b, 1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Copies kept by an earlier case would otherwise be counted in this one.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        write(t.text);

        std::map<std::string, std::string> want;
        for (const std::string& n : t.loaded) want["/j/" + n] = "x";
        int applied = 0;
        EXPECT_EQ(replayed(&applied), want);
        EXPECT_EQ(applied, static_cast<int>(t.loaded.size()));
        EXPECT_EQ(read(), t.after);
        EXPECT_EQ(damagedCopies(), t.copies);

        // A record appended afterwards loads with the rest, and nothing is kept a second time.
        ASSERT_THAT(appendUndoLog(dir_, {writeRecord(9, "late")}), IsOk());
        // The second replay starts from an empty tree again, so the earlier records must still be
        // in the file beside the new one.
        want["/j/late"] = "x";
        EXPECT_EQ(replayed(), want);
        EXPECT_EQ(damagedCopies(), t.copies);
    }
}

TEST_F(JournalTest, AKeptCopyHoldsTheFileAsItWas) {
    const std::string text = line(writeRecord(1, "a")) + "garbage\n" + line(writeRecord(2, "b"));
    write(text);
    // Called for what it does to the directory; the ended garbage line makes it keep a copy.
    replayed();
    for (const auto& e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("undo.log.damaged-", 0) != 0) continue;
        EXPECT_EQ(base::ReadFile(e.path().string()).value(), text);
        struct stat st {};
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        // The mask drops the file type bits, leaving the permissions.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// A failed append leaves the journal exactly as long as before it, for a file that existed
// and for one the append created.
TEST_F(JournalTest, OnlyARegularFileIsReplayedOrAppendedTo) {
    // A FIFO in the log's place would stall the boot's replay and every flush for ever.
    ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
    auto host = NewFsHost();
    auto replay = replayUndo(dir_, *host, 0);
    ASSERT_FALSE(replay.ok());
    EXPECT_THAT(replay.error().Message(), HasSubstr("not a regular file"));
    // Refused on the stat result, before any open that would wait for a reader.
    auto append = appendUndoLog(dir_, {writeRecord(1, "a")});
    ASSERT_FALSE(append.ok());
    EXPECT_THAT(append.error().Message(), HasSubstr("not a regular file"));
    struct stat st {};
    ASSERT_EQ(::stat(log().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";
}

TEST_F(JournalTest, AFailedAppendIsCutBack) {
    // Records big enough that the size limit falls inside one of them.
    std::vector<undoRecord> batch;
    // Four lines of over 3000 bytes each stay far below kAppendChunk, so they go out in one write.
    for (int i = 0; i < 4; ++i)
        batch.push_back(writeRecord(10 + i, "big" + std::to_string(i), std::string(3000, 'z')));
    struct Case {
        const char* name;
        bool existing;
        bool sizeLimit;  // a real partial write, else a failed sync after a whole write
    };
    const Case cases[] = {
        {"partial write, existing file", true, true},
        {"partial write, new file", false, true},
        {"failed sync, existing file", true, false},
        {"failed sync, new file", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        std::string before;
        if (c.existing) {
            ASSERT_THAT(appendUndoLog(dir_, {writeRecord(1, "a")}), IsOk());
            before = read();
        }

        base::Result<void> r;
        if (c.sizeLimit) {
            struct rlimit old {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
            struct rlimit small = old;
            // Two lines already exceed 6000 bytes, so the limit of 5000 past the old length is hit
            // by the second line at the latest. Only the soft limit changes, which lets the old
            // value be put back.
            small.rlim_cur = before.size() + 5000;
            // By default this signal ends the process; ignored, the write fails with EFBIG
            // instead.
            auto oldSig = ::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            r = appendUndoLog(dir_, batch);
            ::setrlimit(RLIMIT_FSIZE, &old);
            ::signal(SIGXFSZ, oldSig);
        } else {
            const std::string target = log();
            // Only the journal's sync fails, after all the bytes are written, so here the cut must
            // remove whole records and not just a partial line.
            base::internal::SetFileFaultHook([&](base::FileStep step, std::string_view p) {
                return step == base::FileStep::Sync && p == target ? EIO : 0;
            });
            r = appendUndoLog(dir_, batch);
            base::internal::SetFileFaultHook(nullptr);
        }
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error().Message(),
                    HasSubstr(c.sizeLimit ? "file too large" : "input/output"));
        // For a new file this is the empty string: the file is cut to length zero but not removed.
        EXPECT_EQ(read(), before);

        // The records go out whole on the next try and every one loads.
        ASSERT_THAT(appendUndoLog(dir_, batch), IsOk());
        // Four records from the batch, plus "a" where the file existed: 5 or 4.
        EXPECT_EQ(replayed().size(), batch.size() + (c.existing ? 1 : 0));
        EXPECT_EQ(damagedCopies(), 0u);
    }
}

}  // namespace
}  // namespace zelko::svc
