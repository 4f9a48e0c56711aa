/*
 * Exercises the write-ahead log through real files, checking the bytes on disk as well as what the
 * calls return. Good and damaged logs are built from a hand-written header and encoded records,
 * then opened, read, appended to, truncated and reopened. Two tests install a fault hook to count
 * fsyncs or to make writes fail. The hook is set for log files in general and not for one WAL, so
 * each of them removes it again.
 */
#include "platform/db/wal.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/testing.h"
#include "platform/db/db_testing.h"

namespace zelko::db {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;

class WALTest : public testing::DirTest {
  protected:
    std::unique_ptr<WAL> open(WALSyncMode mode = WALSyncMode::Buffered) {
        auto w = WAL::Open(dir_, mode);
        EXPECT_THAT(w, IsOk());
        return w.ok() ? std::move(w).release_value() : nullptr;
    }
    // Without errOut an error from the log fails the test, so a caller that expects damage has to
    // pass it.
    std::vector<WALRecord> readAll(WAL& w, std::optional<base::Error>* errOut = nullptr) {
        std::optional<base::Error> err;
        auto recs = w.ReadAll(err);
        if (errOut)
            *errOut = err;
        else
            EXPECT_FALSE(err) << err->Message();
        return recs;
    }
    // The magic 0x57414C31 is stored low byte first, which reads as "1LAW", and version 1 follows
    // as 01 00. The length is given because the NUL bytes would otherwise end the string early.
    std::string header() const { return std::string("1LAW\x01\x00\x00\x00", 8); }
    // With the timestamp fixed at 0, the arguments alone decide the bytes.
    std::string record(uint64_t lsn, uint32_t txn, const std::string& sql) const {
        return encodeRecord(WALRecord{lsn, 0, WALRecordType::Insert, txn, sql});
    }
};

TEST_F(WALTest, NewLogIsTheBareHeaderInACreatedDirectory) {
    dir_ += "/a/b";
    auto w = open();
    EXPECT_EQ(read("db.wal"), header());
    EXPECT_EQ(w->LSN(), 0u);
    EXPECT_EQ(w->AllocTxnID(), 1u);
}

TEST_F(WALTest, RecordBytesAndRoundTrip) {
    auto w = open();
    ASSERT_OK_AND_ASSIGN(uint64_t lsn,
                         w->Append(WALRecordType::Insert, 0, "INSERT INTO t VALUES (1)"));
    EXPECT_EQ(lsn, 1u);
    EXPECT_EQ(read("db.wal"), header()) << "buffered until Sync";
    ASSERT_OK(w->Sync());
    std::string f = read("db.wal");
    // 33 bytes of framing and 24 of text make 57. N does not count its own 4 bytes, hence 53, or
    // 0x35.
    ASSERT_EQ(f.size(), 8u + 57u);
    EXPECT_EQ(f.substr(8, 4), std::string("\x35\x00\x00\x00", 4));  // N = 53
    EXPECT_EQ(f[8 + 20], 3) << "type";
    // Not synced: ReadAll has to return records that are still in the buffer too.
    ASSERT_OK(w->Append(WALRecordType::Commit, 7, ""));
    auto recs = readAll(*w);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].SQL, "INSERT INTO t VALUES (1)");
    EXPECT_EQ(recs[1].LSN, 2u);
    EXPECT_EQ(recs[1].TxnID, 7u);
    EXPECT_EQ(recs[1].Type, WALRecordType::Commit);
    EXPECT_EQ(recs[1].SQL, "");
}

TEST_F(WALTest, RecordTypeNames) {
    EXPECT_EQ(String(WALRecordType::CreateTable), "CREATE_TABLE");
    EXPECT_EQ(String(WALRecordType::Checkpoint), "CHECKPOINT");
    EXPECT_EQ(String(static_cast<WALRecordType>(42)), "UNKNOWN");
}

// Damaged logs: what ReadAll of the file as written sees.
TEST_F(WALTest, DamagedRecordsEndTheReadableList) {
    std::string good = record(1, 0, "a") + record(2, 0, "bb");
    std::string bad = record(3, 0, "ccc");
    std::string flipped = bad;
    flipped[8 + 25 + 1] ^= 1;  // a byte of the text
    // Overwrites the length field, low byte first, and leaves the rest alone. 28 is one below the
    // smallest N, 29 for an empty text; kWALMaxRecord + 1 is one above the largest.
    auto withN = [&](uint32_t n) {
        std::string r = bad;
        for (int i = 0; i < 4; ++i) r[i] = static_cast<char>(n >> (8 * i));
        return r;
    };
    struct Case {
        const char* name;
        std::string tail;
        const char* err;  // nullptr: no error
    } cases[] = {
        {"cut in the length", bad.substr(0, 3), nullptr},
        {"cut in the body", bad.substr(0, 20), nullptr},
        {"checksum", flipped, "wal: checksum mismatch at LSN 3"},
        {"length 28", withN(28), "wal: invalid record length 28"},
        {"length beyond the bound", withN(kWALMaxRecord + 1),
         "wal: invalid record length 67108865"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("db.wal", header() + good + c.tail);
        // Read without opening, which would cut the tail.
        auto w = open(WALSyncMode::NoSync);
        ASSERT_TRUE(w);
        // Open has just cut the tail off, so the damage is put back for ReadAll to meet.
        write("db.wal", header() + good + c.tail);
        std::optional<base::Error> err;
        auto recs = readAll(*w, &err);
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[1].SQL, "bb");
        if (c.err) {
            ASSERT_TRUE(err);
            // Compared as a prefix, so the message may go on with further detail.
            EXPECT_EQ(err->Message().substr(0, std::string(c.err).size()), c.err);
        } else {
            EXPECT_FALSE(err);
        }
        ASSERT_OK(w->Close());
    }
}

TEST_F(WALTest, OpenCutsADamagedTailSoLaterRecordsStayReadable) {
    std::string bad = record(3, 0, "ccc");
    // The record is 36 bytes long. The first tail stops after 11 of them; the second has its full
    // length but one changed byte.
    for (std::string tail : {bad.substr(0, 11), std::string(bad).replace(30, 1, "X")}) {
        write("db.wal", header() + record(1, 4, "a") + record(2, 0, "bb") + tail);
        auto w = open();
        // The cut record does not count: the last LSN is 2, and the highest transaction id left is
        // 4, so 5 comes next.
        EXPECT_EQ(w->LSN(), 2u);
        EXPECT_EQ(w->AllocTxnID(), 5u);
        ASSERT_OK(w->Append(WALRecordType::Insert, 0, "after"));
        ASSERT_OK(w->Close());
        auto again = open();
        auto recs = readAll(*again);
        ASSERT_EQ(recs.size(), 3u);
        EXPECT_EQ(recs[2].SQL, "after");
        // LSN 3 is handed out again, since the damaged record that carried it is gone.
        EXPECT_EQ(recs[2].LSN, 3u);
    }
}

TEST_F(WALTest, HeaderErrors) {
    // A short header, a wrong magic and another version each make Open fail. 'X' is 0x58 and sits
    // in the low byte, so the magic reads 57414c58.
    struct Case {
        std::string bytes;
        const char* err;
    } cases[] = {
        {std::string("1LA", 3), "wal: read header: unexpected EOF"},
        {std::string("XLAW\x01\x00\x00\x00", 8), "wal: bad magic 57414c58 (expected 57414c31)"},
        {std::string("1LAW\x02\x00\x00\x00", 8), "wal: unsupported version 2"},
    };
    for (const Case& c : cases) {
        write("db.wal", c.bytes);
        EXPECT_THAT(WAL::Open(dir_, WALSyncMode::Buffered), HasErrorText(c.err));
    }
}

TEST_F(WALTest, NumberingContinuesPastCheckpointsTruncationAndReopen) {
    write("db.ckpt", R"({"lsn":40,"tables":{}})");
    // The checkpoint's 40 is above the highest LSN in the log, 12, so 41 comes next. Ids follow
    // the highest one found, 7, even though its record has the lower LSN.
    write("db.wal", header() + record(12, 3, "x") + record(5, 7, "y"));
    {
        auto w = open();
        EXPECT_EQ(w->AllocTxnID(), 8u);
        ASSERT_OK_AND_ASSIGN(uint64_t lsn, w->Append(WALRecordType::Insert, 0, "z"));
        EXPECT_EQ(lsn, 41u);
        // Truncate empties the file but keeps the counters, so id 9 and LSN 42 follow.
        ASSERT_OK(w->Truncate());
        EXPECT_EQ(read("db.wal"), header());
        EXPECT_EQ(w->AllocTxnID(), 9u);
        ASSERT_OK_AND_ASSIGN(lsn, w->Append(WALRecordType::Insert, 0, "z"));
        EXPECT_EQ(lsn, 42u);
        ASSERT_OK(w->Truncate());
        ASSERT_OK(w->Close());
    }
    auto w = open();
    // The log holds no records now, so the number comes from the checkpoint.
    EXPECT_EQ(w->LSN(), 40u);
    EXPECT_EQ(w->AllocTxnID(), 1u) << "ids start again over a log holding only its header";
    write("db.ckpt", "{no");
    EXPECT_THAT(WAL::Open(dir_, WALSyncMode::Buffered),
                HasErrorText("wal: decode checkpoint lsn: invalid character 'n' looking for "
                             "beginning of object key string"));
}

TEST_F(WALTest, OversizedTextIsRefusedWithoutHarm) {
    auto w = open();
    // One byte over the limit. The next append still gets LSN 1, so the refusal used up no number.
    std::string big(kWALMaxText + 1, 'x');
    EXPECT_FALSE(w->Append(WALRecordType::Insert, 0, big).ok());
    ASSERT_OK_AND_ASSIGN(uint64_t lsn, w->Append(WALRecordType::Insert, 0, "ok"));
    EXPECT_EQ(lsn, 1u);
    EXPECT_EQ(readAll(*w).size(), 1u);
}

// Sync modes: when the bytes reach the file, and when an fsync is asked for.
TEST_F(WALTest, SyncModes) {
    struct Case {
        WALSyncMode mode;
        bool inFileAfterAppend;
        int syncsAfterAppend, syncsAfterSync;
    } cases[] = {
        {WALSyncMode::Buffered, false, 0, 1},
        {WALSyncMode::EveryAppend, true, 1, 2},
        {WALSyncMode::NoSync, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // Each mode starts with a new log, whose size stays at the header's 8 bytes until a record
        // reaches the file.
        std::filesystem::remove(path("db.wal"));
        int syncs = 0;
        // Returning 0 lets each step go ahead, so this just counts fsyncs. It refers to a counter
        // local to the loop body and must be removed before that goes out of scope.
        internal::SetWALFaultHook([&](base::FileStep s, std::string_view) {
            if (s == base::FileStep::Sync) ++syncs;
            return 0;
        });
        auto w = open(c.mode);
        ASSERT_OK(w->Append(WALRecordType::Insert, 0, "x"));
        EXPECT_EQ(read("db.wal").size() > 8, c.inFileAfterAppend);
        EXPECT_EQ(syncs, c.syncsAfterAppend);
        ASSERT_OK(w->Sync());
        EXPECT_GT(read("db.wal").size(), 8u);
        EXPECT_EQ(syncs, c.syncsAfterSync);
        internal::SetWALFaultHook(nullptr);
    }
}

TEST_F(WALTest, AFailedFlushKeepsFailingUntilTruncate) {
    auto w = open();
    // Installed after open, because creating the log writes its header and would fail as well.
    internal::SetWALFaultHook(
        [](base::FileStep s, std::string_view) { return s == base::FileStep::Write ? EIO : 0; });
    ASSERT_OK(w->Append(WALRecordType::Insert, 0, "x"));
    auto r = w->Sync();
    internal::SetWALFaultHook(nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Errno(), EIO);
    // The hook is gone by now, so these failures come from the error the log has kept.
    EXPECT_FALSE(w->Append(WALRecordType::Insert, 0, "y").ok());
    EXPECT_FALSE(w->Sync().ok());
    // Truncate clears the kept error and drops the unwritten "x", which leaves "z" as the one
    // record.
    ASSERT_OK(w->Truncate());
    ASSERT_OK(w->Append(WALRecordType::Insert, 0, "z"));
    auto recs = readAll(*w);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].SQL, "z");
}

}  // namespace
}  // namespace zelko::db
