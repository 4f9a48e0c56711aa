/*
 * Tests that an index on a PRIMARY KEY column changes how rows are found but not what a statement
 * returns. One test runs a script on two engines, with and without keys, and compares their
 * printed results after each statement. Another asks keyedRows directly which row positions a
 * condition yields. The last starts from a checkpoint written by hand, to get a row with fewer
 * cells than its table has columns.
 */
#include "platform/db/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/testing.h"
#include "platform/db/db_testing.h"
#include "platform/db/durable.h"
#include "platform/db/parser.h"

namespace zelko::db {
namespace {

using base::testing::IsOk;

// A result as one line: the message, or the columns and the rows with their cells' kinds.
std::string printed(const base::Result<QueryResult>& r) {
    // Errors become text too, so a statement that fails must fail with the same message on both
    // engines. The kind stands before each value because the printed form alone can't tell the
    // integer 1 from the text '1': they come out as 1:1 and 3:1.
    if (!r.ok()) return "error: " + r.error().Message();
    std::string out = r->Message;
    for (const auto& c : r->Columns) out += c + ",";
    for (const Row& row : r->Rows) {
        out += " |";
        for (const CellValue& v : row)
            out += base::Sprintf(" %d:%s", static_cast<int>(v.kind()), v.String());
    }
    return out;
}

class IndexTest : public testing::DirTest {
  protected:
    // Each name is a directory of its own, so several engines can stand side by side, and opening
    // a name again recovers what was stored there. A failed open is recorded as a test failure and
    // gives null, which callers check before going on where they need to.
    std::unique_ptr<Engine> open(const std::string& sub) {
        auto e = NewDurableEngine(path(sub), WALSyncMode::Buffered);
        EXPECT_THAT(e, IsOk());
        return e.ok() ? std::move(e).release_value() : nullptr;
    }
};

// The same statements on tables whose key columns are PRIMARY KEY, and so indexed, and on
// the same tables without: every result agrees, and after every statement each index holds
// what its rows say. "reopen" recovers both engines from their logs (and checkpoints).
TEST_F(IndexTest, IndexedAndScannedTablesAgree) {
    // The order matters, as each statement works on what the earlier ones left. For example, the
    // row inserted as (5) and the row 'b' whose id is changed to 5 are both there when id = 5 is
    // deleted, so the rows behind them take new positions and the index has to follow. The %s
    // stands where the key column's definition ends; it becomes PRIMARY KEY for one engine and
    // nothing for the other.
    const std::vector<std::string> statements = {
        "CREATE TABLE t (id INT%s, name TEXT, score FLOAT)",
        "CREATE TABLE f (k FLOAT%s, v TEXT)",
        "CREATE TABLE s (k TEXT%s, v INT)",
        "INSERT INTO t VALUES (1, 'a', 1.5), (2, 'b', 2.5), (3, 'c', 3.5), (3, 'c2', 0)",
        "INSERT INTO t VALUES (NULL, 'n', 1), (-2, 'm', 2), (4, NULL, NULL), (5)",
        "INSERT INTO t (name) VALUES ('no id')",
        "INSERT INTO f VALUES (1.0, 'one'), (1.5, 'x'), (-0.0, 'negzero'), (0, 'zero')",
        "INSERT INTO f VALUES (NULL, 'null'), (3, 'three')",
        "INSERT INTO s VALUES ('1', 1), ('01', 2), ('true', 3), ('', 4), (NULL, 5), ('3', 3)",
        // Every form of WHERE, answered from the index or not.
        "SELECT * FROM t WHERE id = 3",
        "SELECT * FROM t WHERE 3 = id",
        "SELECT * FROM t WHERE id = 3.0",
        "SELECT * FROM t WHERE id = '3'",
        "SELECT * FROM t WHERE id = '03'",
        "SELECT * FROM t WHERE id = NULL",
        "SELECT * FROM t WHERE NULL = id",
        "SELECT * FROM t WHERE id = -2",
        "SELECT * FROM t WHERE id = 1 + 2",
        "SELECT * FROM t WHERE id = 7 / 2",
        "SELECT * FROM t WHERE id = 99",
        "SELECT * FROM t WHERE ID = 2",
        "SELECT * FROM t WHERE t.id = 2",
        "SELECT * FROM t WHERE id = 3 AND name = 'c2'",
        "SELECT * FROM t WHERE name = 'c' AND id = 3 AND score > 1",
        "SELECT * FROM t WHERE id = 3 AND id = 4",
        "SELECT * FROM t WHERE id = 3 AND (score > 1 OR name IS NULL)",
        "SELECT * FROM t WHERE id = 3 OR id = 4",
        "SELECT * FROM t WHERE NOT id = 3",
        "SELECT * FROM t WHERE id != 3",
        "SELECT * FROM t WHERE id = id",
        "SELECT * FROM t WHERE id = score - 0.5",
        "SELECT * FROM t WHERE (id = 3) = true",
        "SELECT * FROM t WHERE id IN (3, 5) AND id = 5",
        "SELECT * FROM t WHERE id BETWEEN 1 AND 3",
        "SELECT * FROM t WHERE id IS NULL",
        "SELECT name FROM t WHERE id = 3 ORDER BY score LIMIT 1",
        "SELECT COUNT(*), SUM(score) FROM t WHERE id = 3",
        "SELECT id, COUNT(*) FROM t WHERE id = 3 GROUP BY id",
        "SELECT * FROM f WHERE k = 1",
        "SELECT * FROM f WHERE k = '1'",
        "SELECT * FROM f WHERE k = 1.5",
        "SELECT * FROM f WHERE k = 0",
        "SELECT * FROM f WHERE k = -0.0",
        "SELECT * FROM f WHERE k = NULL",
        "SELECT * FROM s WHERE k = 1",
        "SELECT * FROM s WHERE k = 1.0",
        "SELECT * FROM s WHERE k = '01'",
        "SELECT * FROM s WHERE k = true",
        "SELECT * FROM s WHERE k = ''",
        "SELECT * FROM s WHERE k = NULL",
        // Equi-joins on an indexed column of the joined table, across kinds.
        "SELECT * FROM s JOIN t ON s.v = t.id",
        "SELECT t.name, f.v FROM t JOIN f ON t.id = f.k",
        "SELECT * FROM t JOIN s ON t.id = s.k WHERE t.id = 3",
        // Changes found by key, keys changed, rows moved up by a delete.
        "UPDATE t SET id = 10 WHERE id = 3",
        "SELECT * FROM t WHERE id = 10",
        "SELECT * FROM t WHERE id = 3",
        "UPDATE t SET id = id + 1 WHERE id = 10",
        "SELECT * FROM t WHERE id = 11",
        "UPDATE t SET id = NULL WHERE id = 4",
        "UPDATE t SET name = 'was null' WHERE id = NULL",
        "UPDATE t SET id = 5, name = 'moved' WHERE name = 'b'",
        "SELECT * FROM t WHERE id = 5",
        "DELETE FROM t WHERE id = 5",
        "DELETE FROM t WHERE id = 99",
        "DELETE FROM t WHERE score > 3",
        "SELECT * FROM t WHERE id = 1",
        "SELECT * FROM t WHERE id = NULL",
        "UPDATE s SET k = 2 WHERE k = '1'",
        "SELECT * FROM s WHERE k = '2'",
        "DELETE FROM f WHERE k = 0",
        "SELECT * FROM f WHERE k = -0.0",
        // Transactions: a rollback and a failed COMMIT change nothing; a COMMIT applies all.
        "BEGIN",
        "UPDATE t SET id = 100 WHERE id = 1",
        "INSERT INTO t VALUES (100, 'new', 0)",
        "DELETE FROM t WHERE id = -2",
        "ROLLBACK",
        "SELECT * FROM t WHERE id = 100",
        "SELECT * FROM t WHERE id = -2",
        "BEGIN",
        "UPDATE t SET id = 100 WHERE id = 1",
        "INSERT INTO nope VALUES (1)",
        "COMMIT",
        "SELECT * FROM t WHERE id = 1",
        "BEGIN",
        "UPDATE t SET id = 100 WHERE id = 1",
        "INSERT INTO t VALUES (7, 'seven', 7)",
        "DELETE FROM t WHERE id = -2",
        "COMMIT",
        "SELECT * FROM t WHERE id = 100",
        "SELECT * FROM t WHERE id = 7",
        "SELECT * FROM t WHERE id = -2",
        // Recovery from the log, then from a checkpoint.
        "reopen",
        "SELECT * FROM t WHERE id = 100",
        "SELECT * FROM t WHERE id = NULL",
        "SELECT * FROM s WHERE k = 2",
        "UPDATE t SET id = 8 WHERE id = 7",
        "CHECKPOINT",
        "reopen",
        "SELECT * FROM t WHERE id = 8",
        "SELECT * FROM f WHERE k = 1",
        "INSERT INTO t VALUES (8, 'eight again', 8)",
        "SELECT * FROM t WHERE id = 8",
        "SELECT * FROM t",
        "SELECT * FROM f",
        "SELECT * FROM s",
    };
    auto keyed = open("keyed");
    auto plain = open("plain");
    for (const std::string& s : statements) {
        SCOPED_TRACE(s);
        if (s == "reopen") {
            // Both old engines are gone before their directories are opened again, so the new ones
            // start from the files alone and not beside a live engine.
            keyed.reset(), plain.reset();
            keyed = open("keyed"), plain = open("plain");
            ASSERT_TRUE(keyed && plain);
        } else {
            std::string withKey = base::Sprintf(s, " PRIMARY KEY");
            std::string withoutKey = base::Sprintf(s, "");
            // Only the CREATE TABLE lines hold the placeholder; all others run as written, so what
            // Sprintf made of them with a spare argument is thrown away.
            if (s.find("%s") == std::string::npos) withKey = withoutKey = s;
            EXPECT_EQ(printed(keyed->Exec(withKey)), printed(plain->Exec(withoutKey)));
        }
        // Checked after a reopen as well, since recovery has to bring the indexes back too. An
        // ASSERT ends the script here, as later results would only repeat the first disagreement.
        ASSERT_TRUE(testing::IndexesAgree(*keyed));
    }
    // The tables are read directly here and not through Exec, so the test takes the engine's lock
    // itself.
    base::ReaderLock l(keyed->mu);
    // One key column per table gives one index each. Without this check, an engine that had no
    // indexes and always scanned could still agree with the plain one.
    for (const char* name : {"t", "f", "s"}) EXPECT_EQ(keyed->tables.at(name).Indexes.size(), 1u);
}

// Which conditions the index answers, and with which rows: the positions of the rows that
// can pass, or "scan" when every row must be read.
TEST(Index, AnswersEveryAndConjunctThatEquatesTheKey) {
    TableMap tables;
    // The statements run on a bare map of tables, with no engine or directory. The rows get
    // positions 0 to 3 with the ids 1, 2, 1 and NULL: a key may repeat, and a row may be given
    // fewer values than the table has columns.
    for (const char* s : {"CREATE TABLE t (id INT PRIMARY KEY, v TEXT, w INT)",
                          "INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2), (1, 'c', 3), (NULL)"})
        ASSERT_THAT(Engine::executeOn(tables, MUST(Parse(s))), IsOk()) << s;
    const Table& t = tables.at("t");
    // An empty `want` is not the same as "scan": for id = 9 the index answers that no row can
    // match, while "scan" means it can't answer at all. The positions are candidates only, so v =
    // 'a' AND id = 2 wants row 1 although its v is 'b'.
    struct Case {
        const char* where;
        const char* want;
    } cases[] = {
        {"id = 1", "0 2"},
        {"1 = id", "0 2"},
        {"id = '1'", "0 2"},
        {"id = 1.0", "0 2"},
        {"id = 0.5 * 2", "0 2"},
        {"id = NULL", "3"},
        {"id = 9", ""},
        {"v = 'a' AND id = 2", "1"},
        {"(w > 0 AND id = 2) AND v = 'b'", "1"},
        {"id = 2 OR id = 1", "scan"},
        {"NOT id = 1", "scan"},
        {"id = w", "scan"},
        {"id = w + 1", "scan"},
        {"w = 1", "scan"},
        {"id > 1", "scan"},
        {"id IN (1)", "scan"},
        {"nosuch = 1", "scan"},
    };
    for (const Case& c : cases) {
        // The statement is kept in a variable because keyedRows gets a bare pointer into its
        // expression tree.
        Statement st = MUST(Parse(std::string("SELECT * FROM t WHERE ") + c.where));
        auto keyed = Engine::keyedRows(t, st.Where.get(), t.Columns);
        std::string got = "scan";
        if (keyed) {
            got.clear();
            for (size_t i : *keyed) got += (got.empty() ? "" : " ") + std::to_string(i);
        }
        EXPECT_EQ(got, c.want) << c.where;
    }
}

// UPDATE on a row shorter than its table (as a checkpoint may hold one) sets the cells the
// row has and leaves the missing ones missing.
TEST_F(IndexTest, UpdateSkipsTheCellsAShortRowLacks) {
    std::filesystem::create_directories(path("db"));
    // Column types 0 and 2 are the stored numbers of INT and TEXT. The first row has only its id;
    // the second has all three cells.
    write(
        "db/db.ckpt",
        R"({"lsn":0,"tables":{"t":{"columns":[{"name":"id","type":0,"pk":true},)"
        R"({"name":"a","type":2},{"name":"b","type":2}],"rows":[[1],[2,"x","y"]],"auto_seq":0}}})");
    auto e = open("db");
    ASSERT_TRUE(e);
    // The short row counts as updated although it has neither of the two cells.
    EXPECT_EQ(printed(e->Exec("UPDATE t SET b = 'set', a = 'set'")), "2 row(s) updated");
    EXPECT_EQ(printed(e->Exec("SELECT * FROM t")), "id,a,b, | 1:1 | 1:2 3:set 3:set");
    // The missing b reads as NULL, so the condition picks the short row and not the other, whose b
    // is now 'set'. Its id does exist and changes from 1 to 5.
    EXPECT_EQ(printed(e->Exec("UPDATE t SET id = 5 WHERE b = NULL")), "1 row(s) updated");
    // Finds the row under its new key, and shows it still with one cell.
    EXPECT_EQ(printed(e->Exec("SELECT * FROM t WHERE id = 5")), "id,a,b, | 1:5");
    EXPECT_TRUE(testing::IndexesAgree(*e));
}

}  // namespace
}  // namespace zelko::db
