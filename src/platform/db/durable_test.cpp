/*
 * Exercises the engine that logs its changes, by sending SQL through Engine::Exec on a scratch
 * directory and comparing reply texts, the contents of db.wal and db.ckpt, and the rows found
 * after reopening. Recovery is reached in two ways: by dropping an engine and opening another on
 * the same directory, or by writing the two files by hand first. Log sequence numbers tie the
 * files together: a checkpoint states the last one it covers, and replay takes up the records
 * after it. Failures are injected through hooks that live outside the engine and are cleared after
 * each test.
 */
#include "platform/db/durable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include "base/file.h"
#include "base/testing.h"
#include "platform/db/checkpoint.h"
#include "platform/db/db_testing.h"

namespace zelko::db {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;

// The helpers flatten results to plain strings, so an error and a reply can be compared in the
// same way.
class DurableTest : public testing::DirTest {
  protected:
    // The hooks belong to no engine, and their lambdas capture locals of the test body by
    // reference. An ASSERT that returns early would leave one installed for the next test, so both
    // are cleared here.
    void TearDown() override {
        internal::SetWALFaultHook(nullptr);
        base::internal::SetFileFaultHook(nullptr);
        DirTest::TearDown();
    }

    // An empty name stands for the fixture's own directory. A failed open is recorded as a test
    // failure and returns null, so a caller that must go on has to check the pointer first.
    std::unique_ptr<Engine> open(const std::string& dir = "") {
        auto e = NewDurableEngine(dir.empty() ? dir_ : dir, WALSyncMode::Buffered);
        EXPECT_THAT(e, IsOk());
        return e.ok() ? std::move(e).release_value() : nullptr;
    }
    // A failure comes back as "error: " plus its text; tests that do not care which error it was
    // compare just those seven characters.
    static std::string exec(Engine& e, std::string_view sql, std::string_view session = "") {
        auto r = e.Exec(session, sql);
        if (!r.ok()) return "error: " + r.error().Message();
        return r.value().Message;
    }
    // The rows of a query, each as "a|b|c", joined by ";".
    static std::string rows(Engine& e, std::string_view sql) {
        // Runs in the session "". A query without rows gives an empty string, and a failing one
        // gives the "error: " form, so the two stay distinct.
        auto r = e.Exec(sql);
        if (!r.ok()) return "error: " + r.error().Message();
        std::string out;
        for (const Row& row : r.value().Rows) {
            if (!out.empty()) out += ';';
            for (size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + row[i].String();
        }
        return out;
    }
    // Counts the 8-byte file header too, so a log without records has size 8 and not 0.
    size_t walSize() const { return std::filesystem::file_size(path("db.wal")); }
    std::vector<WALRecord> records(Engine& e) {
        std::optional<base::Error> err;
        auto recs = e.wal->ReadAll(err);
        EXPECT_FALSE(err);
        return recs;
    }
};

TEST_F(DurableTest, AutoCommitLogsBeforeApplyingAndReadsLogNothing) {
    auto e = open();
    EXPECT_EQ(exec(*e, "CREATE TABLE t (id INT, v TEXT)"), "table 't' created");
    int syncs = 0;
    // A hook returning 0 lets the step proceed; an errno value makes it fail. This one merely
    // counts, and it is set after the CREATE so that the INSERT's sync is counted alone.
    internal::SetWALFaultHook([&](base::FileStep s, std::string_view) {
        if (s == base::FileStep::Sync) ++syncs;
        return 0;
    });
    EXPECT_EQ(exec(*e, "INSERT INTO t VALUES (1, 'a')"), "1 row(s) inserted");
    EXPECT_EQ(syncs, 1);
    for (auto q : {"SELECT * FROM t", "SHOW TABLES", "DESCRIBE t"}) ASSERT_THAT(e->Exec(q), IsOk());
    // The two records are the CREATE and the INSERT; the three reading statements added nothing.
    auto recs = records(*e);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].Type, WALRecordType::Insert);
    // Transaction number 0 marks a statement that ran outside a transaction; recovery applies such
    // a record without waiting for a Commit record.
    EXPECT_EQ(recs[1].TxnID, 0u);
    EXPECT_EQ(recs[1].SQL, "INSERT INTO t VALUES (1, 'a')");
}

// A statement that fails, or does not parse, never reaches the log.
TEST_F(DurableTest, FailingStatementsAreNotLogged) {
    auto e = open();
    exec(*e, "CREATE TABLE t (id INT)");
    size_t before = walSize();
    // The first four parse and fail the check against the tables; the last one has trailing text
    // and is refused by the parser.
    for (auto bad : {"INSERT INTO nope VALUES (1)", "UPDATE t SET nope = 1",
                     "CREATE TABLE t (id INT)", "DROP TABLE nope", "INSERT INTO t VALUES (1) junk"})
        EXPECT_EQ(exec(*e, bad).substr(0, 7), "error: ") << bad;
    EXPECT_EQ(walSize(), before);
    exec(*e, "BEGIN");
    // A statement that does not parse is not queued and does not end the transaction, hence the 0
    // ops in the next reply.
    EXPECT_EQ(exec(*e, "SELEC 1").substr(0, 7), "error: ");
    EXPECT_EQ(exec(*e, "ROLLBACK"), "transaction 1 rolled back (0 ops discarded)");
}

TEST_F(DurableTest, TransactionQueuesThenCommitsAsOneGroup) {
    auto e = open();
    exec(*e, "CREATE TABLE t (id INT)");
    EXPECT_EQ(exec(*e, "BEGIN"), "transaction 1 started");
    EXPECT_EQ(exec(*e, "BEGIN"), "error: transaction already active (txn 1)");
    EXPECT_EQ(exec(*e, "INSERT INTO t VALUES (1), (2), (3)"), "INSERT queued (txn 1)");
    EXPECT_EQ(exec(*e, "INSERT INTO t VALUES (4), (5), (6)"), "INSERT queued (txn 1)");
    // A query inside the transaction reads the shared tables, which the queued inserts have not
    // touched yet.
    EXPECT_EQ(rows(*e, "SELECT * FROM t"), "") << "queued changes are not visible";
    EXPECT_EQ(records(*e).size(), 1u) << "nothing logged before COMMIT";
    auto r = e->Exec("COMMIT");
    ASSERT_THAT(r, IsOk());
    // The count is of affected rows, not of statements: two inserts of three rows each give 6.
    EXPECT_EQ(r.value().Message, "transaction 1 committed (6 ops)");
    EXPECT_EQ(r.value().Affected, 6);
    EXPECT_EQ(rows(*e, "SELECT COUNT(*) FROM t"), "6");
    auto recs = records(*e);
    // One record for the CREATE, then Begin, two Inserts and Commit. The group gets consecutive
    // sequence numbers, so record i has the number of record 1 plus i - 1.
    ASSERT_EQ(recs.size(), 5u);
    std::vector<WALRecordType> types;
    for (size_t i = 1; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].TxnID, 1u);
        EXPECT_EQ(recs[i].LSN, recs[1].LSN + i - 1);
        types.push_back(recs[i].Type);
    }
    EXPECT_EQ(types, (std::vector<WALRecordType>{WALRecordType::Begin, WALRecordType::Insert,
                                                 WALRecordType::Insert, WALRecordType::Commit}));
    for (auto s : {"COMMIT", "ROLLBACK"}) EXPECT_EQ(exec(*e, s), "error: no active transaction");
}

// COMMIT checks every queued change first: one that fails leaves the tables and the log as
// they were.
TEST_F(DurableTest, CommitAppliesAllOrNothing) {
    auto e = open();
    exec(*e, "CREATE TABLE t (id INT)");
    size_t before = walSize();
    exec(*e, "BEGIN");
    exec(*e, "INSERT INTO t VALUES (1)");
    exec(*e, "CREATE TABLE u (x INT)");
    // Queueing does not look at the tables, so the unknown table goes unnoticed until COMMIT.
    EXPECT_EQ(exec(*e, "INSERT INTO nope VALUES (2)"), "INSERT queued (txn 1)");
    EXPECT_EQ(exec(*e, "COMMIT"),
              "error: txn 1: apply failed (nothing committed): table 'nope' does not exist");
    EXPECT_EQ(rows(*e, "SELECT * FROM t"), "");
    EXPECT_EQ(exec(*e, "SELECT * FROM u").substr(0, 7), "error: ");
    // A COMMIT that fails also ends the transaction; there is nothing left to retry or roll back.
    EXPECT_EQ(exec(*e, "COMMIT"), "error: no active transaction");
    EXPECT_EQ(walSize(), before);
    // Changes inside one transaction see each other's effects at commit.
    exec(*e, "BEGIN");
    exec(*e, "CREATE TABLE u (x INT)");
    exec(*e, "INSERT INTO u VALUES (7)");
    exec(*e, "UPDATE u SET x = 8 WHERE x = 7");
    exec(*e, "DROP TABLE t");
    // CREATE and DROP affect 0 rows, INSERT and UPDATE 1 each, which makes 2 ops. The number 2 of
    // the transaction shows that the failed one used up number 1.
    EXPECT_EQ(exec(*e, "COMMIT"), "transaction 2 committed (2 ops)");
    EXPECT_EQ(rows(*e, "SELECT * FROM u"), "8");
    EXPECT_EQ(exec(*e, "SELECT * FROM t"), "error: table 't' does not exist");
}

TEST_F(DurableTest, EachSessionHasItsOwnTransaction) {
    auto e = open();
    exec(*e, "CREATE TABLE t (id INT)");
    EXPECT_EQ(exec(*e, "BEGIN", "a"), "transaction 1 started");
    EXPECT_EQ(exec(*e, "INSERT INTO t VALUES (1)", "a"), "INSERT queued (txn 1)");
    // Session b has no transaction yet, so its insert runs at once although a's is open.
    EXPECT_EQ(exec(*e, "INSERT INTO t VALUES (2)", "b"), "1 row(s) inserted");
    EXPECT_EQ(exec(*e, "BEGIN", "b"), "transaction 2 started");
    EXPECT_EQ(exec(*e, "INSERT INTO t VALUES (3)", "b"), "INSERT queued (txn 2)");
    EXPECT_EQ(exec(*e, "ROLLBACK", "a"), "transaction 1 rolled back (1 ops discarded)");
    EXPECT_EQ(rows(*e, "SELECT * FROM t"), "2") << "a's rollback keeps b's write";
    EXPECT_EQ(exec(*e, "COMMIT", "b"), "transaction 2 committed (1 ops)");
    EXPECT_EQ(rows(*e, "SELECT * FROM t ORDER BY id"), "2;3");
    // The comma operator drops the first engine before the second opens the same directory;
    // building the new one first would have two engines on one log.
    auto again = (e.reset(), open());
    EXPECT_EQ(rows(*again, "SELECT * FROM t ORDER BY id"), "2;3");
}

TEST_F(DurableTest, TransactionsNeedALog) {
    // A default-constructed Engine has a null log. Ordinary statements still run through Exec;
    // only the commands that depend on the log are refused.
    Engine mem;
    EXPECT_EQ(exec(mem, "BEGIN"), "error: transactions require WAL (use NewDurableEngine)");
    EXPECT_EQ(exec(mem, "CHECKPOINT"), "error: checkpoint requires WAL");
    EXPECT_EQ(exec(mem, "CREATE TABLE t (id INT)"), "table 't' created");
}

TEST_F(DurableTest, CheckpointFileFormat) {
    auto e = open();
    exec(*e, "CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, name TEXT)");
    exec(*e, "INSERT INTO t (name) VALUES ('a')");
    exec(*e, "INSERT INTO t (name) VALUES (NULL)");
    exec(*e, "CREATE TABLE e (x INT)");
    // Four statements outside a transaction wrote one record each, so the checkpoint covers
    // numbers 1 to 4.
    EXPECT_EQ(exec(*e, "CHECKPOINT"), "checkpoint at LSN 4");
    // The text is compared byte for byte. Tables come in name order, a table without rows is
    // written as null and not [], flags of a column appear only when set, and auto_seq carries the
    // counter, 2 after two inserts.
    EXPECT_EQ(
        read("db.ckpt"),
        R"({"lsn":4,"tables":{"e":{"columns":[{"name":"x","type":0}],"rows":null,"auto_seq":0},)"
        R"("t":{"columns":[{"name":"id","type":0,"pk":true,"auto_inc":true},{"name":"name","type":2}],)"
        R"("rows":[[1,"a"],[2,null]],"auto_seq":2}}})");
    // A successful checkpoint cuts the log back to its header.
    EXPECT_EQ(walSize(), 8u);
    exec(*e, "INSERT INTO e VALUES (1)");
    // Numbering goes on at 5. Had it started again at 1, recovery would take the new record for
    // one the checkpoint already covers and skip it.
    EXPECT_EQ(records(*e).at(0).LSN, 5u);
}

// What the checkpoint keeps exactly: defaults, 64-bit integers and non-finite floats.
TEST_F(DurableTest, CheckpointKeepsValuesExactly) {
    auto e = open();
    exec(*e, "CREATE TABLE t (i INT, f FLOAT, s TEXT DEFAULT 'dflt', n FLOAT DEFAULT 0.25)");
    exec(*e, "INSERT INTO t (i, f) VALUES (9223372036854775807, 2.5)");
    // This integer is -(2^53 + 1), which a double cannot represent; it survives only if integers
    // never pass through floating point on the way out or in.
    exec(*e, "INSERT INTO t (i, f) VALUES (-9007199254740993, 2.0)");
    {
        // The non-finite rows are pushed straight into the table under the exclusive lock and
        // bypass the log, so the checkpoint is the one place they can come back from. The lock
        // must be released before CHECKPOINT runs.
        base::WriterLock l(e->mu);
        Row r{CellValue::Int(1), CellValue::Float(INFINITY), CellValue(), CellValue()};
        e->tables.at("t").Rows.push_back(r);
        r[1] = CellValue::Float(-INFINITY);
        e->tables.at("t").Rows.push_back(r);
        r[1] = CellValue::Float(std::nan(""));
        e->tables.at("t").Rows.push_back(r);
    }
    ASSERT_EQ(exec(*e, "CHECKPOINT"), "checkpoint at LSN 3");
    // The defaults are copied out because the engine that owns them is destroyed before the
    // comparison.
    std::vector<CellValue> defaults;
    {
        base::ReaderLock l(e->mu);
        for (const Column& c : e->tables.at("t").Columns) defaults.push_back(c.Default);
    }
    e.reset();
    auto again = open();
    EXPECT_EQ(rows(*again, "SELECT * FROM t"),
              "9223372036854775807|2.5|dflt|0.25;-9007199254740993|2|dflt|0.25;"
              "1|+Inf|<nil>|<nil>;1|-Inf|<nil>|<nil>;1|NaN|<nil>|<nil>");
    {
        base::ReaderLock l(again->mu);
        for (size_t i = 0; i < defaults.size(); ++i)
            EXPECT_EQ(again->tables.at("t").Columns[i].Default, defaults[i]) << i;
    }
    // Omitted columns must still be filled from the restored defaults, not merely list them.
    exec(*again, "INSERT INTO t (i) VALUES (5)");
    EXPECT_EQ(rows(*again, "SELECT s, n FROM t WHERE i = 5"), "dflt|0.25");
}

TEST_F(DurableTest, CheckpointCellsFollowTheirColumns) {
    // The column's type decides how a JSON number is read: 1.5 under type 0 is cut to the integer
    // 1, and 3 under type 1 becomes a float. A JSON string stays text, even in the integer column.
    write("db.ckpt",
          R"({"lsn":0,"tables":{"t":{"columns":[{"name":"i","type":0},{"name":"f","type":1}],)"
          R"("rows":[[1.5,2.5],["7",3]],"auto_seq":0}}})");
    auto e = open();
    base::ReaderLock l(e->mu);
    const auto& r = e->tables.at("t").Rows;
    EXPECT_EQ(r[0][0], CellValue::Int(1));
    EXPECT_EQ(r[0][1], CellValue::Float(2.5));
    EXPECT_EQ(r[1][0], CellValue::Text("7"));
    EXPECT_EQ(r[1][1], CellValue::Float(3));
}

TEST_F(DurableTest, RecoveryReplaysOnlyCommittedRecordsAfterTheCheckpoint) {
    write(
        "db.ckpt",
        R"({"lsn":6,"tables":{"t":{"columns":[{"name":"id","type":0}],"rows":null,"auto_seq":0}}})");
    // The length is given because the header holds zero bytes; without it the string would end
    // after five characters.
    std::string log("1LAW\x01\x00\x00\x00", 8);
    auto rec = [&](uint64_t lsn, WALRecordType ty, uint32_t txn, std::string sql) {
        log += encodeRecord(WALRecord{lsn, 0, ty, txn, std::move(sql)});
    };
    // The checkpoint covers numbers up to 6, so 3 to 6 must be skipped and 7, 8 and 9 replayed.
    for (int lsn = 3; lsn <= 9; ++lsn)
        rec(lsn, WALRecordType::Insert, 0, "INSERT INTO t VALUES (" + std::to_string(lsn) + ")");
    // Transaction 5 has no end record, 6 is rolled back and 8 commits, so of the values 50, 60 and
    // 80 only 80 may appear. Three numbers per transaction keep the sequence rising: 25 to 27, 28
    // to 30, 34 to 36.
    for (auto [txn, end] : {std::pair{5u, WALRecordType::Insert},
                            {6u, WALRecordType::Rollback},
                            {8u, WALRecordType::Commit}}) {
        rec(10 + txn * 3, WALRecordType::Begin, txn, "BEGIN");
        rec(11 + txn * 3, WALRecordType::Insert, txn,
            "INSERT INTO t VALUES (" + std::to_string(txn * 10) + ")");
        // The text "x" is no SQL; for an end record the type alone must decide.
        rec(12 + txn * 3, end, txn,
            end == WALRecordType::Insert ? "INSERT INTO t VALUES (0)" : "x");
    }
    // A record of a statement that failed when it ran is passed over.
    rec(50, WALRecordType::Insert, 0, "INSERT INTO nope VALUES (1)");
    rec(51, WALRecordType::Insert, 0, "INSERT INTO t VALUES (51)");
    write("db.wal", log);
    Engine e;
    // Five statements are applied: 7, 8, 9, transaction 8's insert and 51. The one on the unknown
    // table is not counted.
    ASSERT_THAT(Recover(dir_, e), base::testing::IsOkAndHolds(5));
    EXPECT_EQ(rows(e, "SELECT * FROM t ORDER BY id"), "7;8;9;51;80");
}

TEST_F(DurableTest, RecoveryOfAnEmptyDirectoryCreatesNothing) {
    Engine e;
    ASSERT_THAT(Recover(dir_, e), base::testing::IsOkAndHolds(0));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    // An unreadable checkpoint must stop the open instead of being taken for an empty database.
    // The text starts like null, so the parser gives up at its second letter.
    write("db.ckpt", "nope");
    EXPECT_THAT(
        NewDurableEngine(dir_, WALSyncMode::Buffered),
        HasErrorText("db: recovery failed: wal: load checkpoint: wal: unmarshal checkpoint: "
                     "invalid character 'o' in literal null (expecting 'u')"));
}

TEST_F(DurableTest, CheckpointInsideATransactionKeepsItOpen) {
    auto e = open();
    exec(*e, "CREATE TABLE t (id INT)");
    exec(*e, "BEGIN");
    exec(*e, "INSERT INTO t VALUES (1)");
    // Only the CREATE is in the log at this point. The queued insert is not covered by the
    // checkpoint; COMMIT logs it under later numbers, which recovery then replays.
    EXPECT_EQ(exec(*e, "CHECKPOINT"), "checkpoint at LSN 1");
    EXPECT_EQ(exec(*e, "COMMIT"), "transaction 1 committed (1 ops)");
    e.reset();
    EXPECT_EQ(rows(*open(), "SELECT * FROM t"), "1");
}

// The log is cut at every byte of a short history: recovery keeps exactly the changes whose
// records (a transaction's COMMIT included) lie wholly before the cut, the index of the keyed
// table k is rebuilt to agree with its rows, and the log stays usable behind the cut.
TEST_F(DurableTest, RecoveryAfterACutAtEveryByte) {
    // Holds committed, rolled-back and unfinished transactions. On k, keys are changed, deleted
    // and inserted again, so that a rebuilt index with stale entries would show. The last
    // transaction is never committed and must leave no trace.
    const char* history[] = {
        "CREATE TABLE t (id INT, v TEXT)",
        "CREATE TABLE k (id INT PRIMARY KEY, v TEXT)",
        "INSERT INTO t VALUES (1, 'a')",
        "INSERT INTO k VALUES (1, 'a'), (2, 'b'), (NULL, 'n')",
        "BEGIN",
        "INSERT INTO t VALUES (2, 'b')",
        "UPDATE k SET id = 3 WHERE id = 2",
        "INSERT INTO t VALUES (3, 'c')",
        "COMMIT",
        "INSERT INTO t VALUES (4, 'd')",
        "BEGIN",
        "INSERT INTO t VALUES (5, 'e')",
        "UPDATE k SET id = 9 WHERE id = 3",
        "ROLLBACK",
        "BEGIN",
        "UPDATE t SET v = 'z' WHERE id = 1",
        "DELETE FROM t WHERE id = 4",
        "DELETE FROM k WHERE id = 1",
        "INSERT INTO k VALUES (1, 'again')",
        "COMMIT",
        "UPDATE k SET v = 'w' WHERE id = NULL",
        "INSERT INTO t VALUES (6, 'f')",
        "BEGIN",
        "INSERT INTO t VALUES (7, 'g')",
        "UPDATE k SET id = 4 WHERE id = 3",
    };
    const std::string q = "SELECT * FROM t ORDER BY id";
    // The rows of t, then k's rows as found by key.
    auto state = [&](Engine& e) {
        std::string out = rows(e, q) + " /";
        // Key 9 occurs only in the rolled-back update, so it must never be found. NULL is looked
        // up too, because this dialect's = matches NULL with NULL.
        for (const char* key : {"1", "2", "3", "4", "9", "NULL"})
            out += " " + rows(e, std::string("SELECT v FROM k WHERE id = ") + key);
        return out;
    };
    std::vector<std::pair<size_t, std::string>> states;
    {
        auto e = open();
        // Before the first CREATE the log is just its header, and the state is an error text
        // because t does not exist.
        states.emplace_back(8, state(*e));
        for (const char* s : history) {
            ASSERT_EQ(exec(*e, s).substr(0, 7) == "error: ", false) << s;
            // Queued statements change neither the size nor the state, so a transaction's effect
            // first appears paired with the size after its COMMIT.
            states.emplace_back(walSize(), state(*e));
        }
    }
    const std::string log = read("db.wal");
    ASSERT_GT(log.size(), 300u);
    std::string cut = dir_ + "/cut";
    for (size_t k = 8; k <= log.size(); ++k) {
        SCOPED_TRACE(k);
        std::filesystem::remove_all(cut);
        std::filesystem::create_directory(cut);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the engine opens it.
        std::ofstream(cut + "/db.wal", std::ios::binary) << log.substr(0, k);
        std::string want;
        // Sizes never fall along the list, so the last entry that fits within k is the state to
        // expect.
        for (const auto& [size, s] : states)
            if (size <= k) want = s;
        auto e = open(cut);
        ASSERT_TRUE(e);
        EXPECT_EQ(state(*e), want);
        EXPECT_TRUE(testing::IndexesAgree(*e));
        // With t's CREATE cut off there is no table to insert into.
        if (want.substr(0, 7) == "error: ") continue;
        std::string tRows = rows(*e, q);
        // Writes behind a possibly torn tail and reopens: the new record must be readable. Id 99
        // is above the other ids, so its row is simply last in the expected text.
        ASSERT_EQ(exec(*e, "INSERT INTO t VALUES (99, 'x')"), "1 row(s) inserted");
        e.reset();
        auto again = open(cut);
        EXPECT_EQ(rows(*again, q), tRows.empty() ? "99|x" : tRows + ";99|x");
    }
}

// Faults of the log: the change is refused, the tables are untouched, and a new engine on
// the same directory holds nothing of it.
TEST_F(DurableTest, LogWriteAndSyncFailuresRefuseTheChange) {
    struct Case {
        base::FileStep step;
        const char* sql;
        const char* prefix;
    } cases[] = {
        {base::FileStep::Write, "INSERT INTO t VALUES (2)", "error: db: wal sync: wal: write "},
        {base::FileStep::Sync, "INSERT INTO t VALUES (2)", "error: db: wal sync: wal: fsync "},
        {base::FileStep::Write, "COMMIT", "error: txn 1: wal sync: wal: write "},
        {base::FileStep::Sync, "COMMIT", "error: txn 1: wal sync: wal: fsync "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // Each case starts from an empty directory; rows or records of the case before would spoil
        // the counts.
        std::filesystem::remove_all(dir_);
        auto e = open();
        exec(*e, "CREATE TABLE t (id INT)");
        exec(*e, "INSERT INTO t VALUES (1)");
        // The insert is queued before the hook is set, so the fault strikes the COMMIT itself.
        if (std::string_view(c.sql) == "COMMIT") {
            exec(*e, "BEGIN");
            exec(*e, "INSERT INTO t VALUES (2)");
        }
        internal::SetWALFaultHook(
            [&](base::FileStep s, std::string_view) { return s == c.step ? EIO : 0; });
        std::string got = exec(*e, c.sql);
        // Cleared before the checks, since opening an engine again must not meet the fault.
        internal::SetWALFaultHook(nullptr);
        EXPECT_EQ(got.substr(0, std::string(c.prefix).size()), c.prefix) << got;
        EXPECT_EQ(rows(*e, "SELECT * FROM t"), "1");
        if (c.step == base::FileStep::Write) {
            e.reset();
            EXPECT_EQ(rows(*open(), "SELECT * FROM t"), "1");
        }
    }
}

// Faults of the checkpoint: CHECKPOINT fails, the log is left whole and the earlier
// checkpoint stays, so nothing is lost.
TEST_F(DurableTest, CheckpointWriteSyncAndRenameFailuresLoseNothing) {
    for (base::FileStep step :
         {base::FileStep::Write, base::FileStep::Sync, base::FileStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        std::filesystem::remove_all(dir_);
        auto e = open();
        exec(*e, "CREATE TABLE t (id INT)");
        // The first checkpoint holds t without rows. The insert that follows is then in the log
        // alone, so truncating the log after a failed checkpoint would lose it.
        ASSERT_EQ(exec(*e, "CHECKPOINT"), "checkpoint at LSN 1");
        std::string ckpt = read("db.ckpt");
        exec(*e, "INSERT INTO t VALUES (1)");
        size_t log = walSize();
        base::internal::SetFileFaultHook(
            [&](base::FileStep s, std::string_view) { return s == step ? EIO : 0; });
        std::string got = exec(*e, "CHECKPOINT");
        base::internal::SetFileFaultHook(nullptr);
        EXPECT_EQ(got.substr(0, 12), "error: wal: ") << got;
        EXPECT_EQ(read("db.ckpt"), ckpt);
        EXPECT_EQ(walSize(), log);
        e.reset();
        // The row comes back from the old checkpoint plus the one log record.
        EXPECT_EQ(rows(*open(), "SELECT * FROM t"), "1");
        // A failed attempt must not leave its temporary file in the directory.
        for (const auto& f : std::filesystem::directory_iterator(dir_))
            EXPECT_EQ(f.path().filename().string().find(".tmp"), std::string::npos);
    }
}

}  // namespace
}  // namespace zelko::db
