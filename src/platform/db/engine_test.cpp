/*
 * Checks the executor and evaluator without log or transactions: SQL is parsed and handed to
 * Engine::execute, Validate or executeOn instead of Exec. Results are flattened to one line of
 * text that shows each cell's kind, and tables of cases compare that line with the expected one,
 * starting a new engine for each case. Where a faster path exists, as for ORDER BY with LIMIT and
 * for hash joins, its result is compared with the one from the plain path. The last tests cover
 * checking without changing, overly deep expressions, and concurrent statements.
 */
#include "platform/db/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/fmt.h"
#include "platform/db/parser.h"

namespace zelko::db {
namespace {

// A cell with its kind: i:5 f:5 s:abc b:true null.
std::string typed(const CellValue& v) {
    // The kind is spelled out because the printed form alone hides it: the integer 1, the float 1
    // and the text '1' all print as 1, but appear here as i:1, f:1 and s:1.
    switch (v.kind()) {
        case CellValue::Kind::Null:
            return "null";
        case CellValue::Kind::Int:
            return "i:" + v.String();
        case CellValue::Kind::Float:
            return "f:" + v.String();
        case CellValue::Kind::Text:
            return "s:" + v.String();
        case CellValue::Kind::Bool:
            return "b:" + v.String();
    }
    // Reached only for a kind outside the five above.
    return "?";
}

// "cols; row | row" or "error: text", or the message for statements without rows.
std::string run(Engine& e, const std::string& text) {
    // Refusals by the parser start with "parse: " and those of the executor with "error: ", so a
    // case also fixes the stage at which its statement is turned down.
    auto st = Parse(text);
    if (!st.ok()) return "parse: " + st.error().Message();
    auto r = e.execute(*st);
    if (!r.ok()) return "error: " + r.error().Message();
    // A result without columns is a change or a notice and is shown as its message with the
    // affected count. A query that finds no rows still has columns and gives a header such as
    // "name;".
    if (r->Columns.empty()) return r->Message + " (" + std::to_string(r->Affected) + ")";
    std::string out;
    for (size_t i = 0; i < r->Columns.size(); ++i) out += (i ? "," : "") + r->Columns[i];
    out += ";";
    for (size_t i = 0; i < r->Rows.size(); ++i) {
        out += i ? " |" : "";
        for (const auto& c : r->Rows[i]) out += " " + typed(c);
    }
    return out;
}

// The setup statements run in order after the schema, then the query; want is the exact text that
// run returns for it.
struct Case {
    std::vector<const char*> setup;
    std::string query;
    const char* want;
};

void runCases(const char* schema, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // A new engine per case keeps automatic ids and tables of one case out of the next.
        Engine e;
        ASSERT_EQ(run(e, schema).substr(0, 5), "table");
        // A setup statement marked "!" must fail.
        for (const char* s : c.setup) {
            // The mark is stepped over before the text is run. Such a statement has to be refused
            // by the executor, since a parser refusal would start with "parse: ". It allows a case
            // to show that a refused change left nothing behind.
            bool fails = s[0] == '!';
            std::string got = run(e, s + (fails ? 1 : 0));
            ASSERT_EQ(got.find("error") == 0, fails) << s << ": " << got;
        }
        EXPECT_EQ(run(e, c.query), c.want) << c.query;
    }
}

// Types and NOT NULL describe the columns but do not restrain an insert: a row given only the
// score 'high' is kept, with a null name and a text in the FLOAT column.
const char* kPeople =
    "CREATE TABLE t (id INT PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, score FLOAT)";

// The automatic id comes from a counter that advances for every inserted row, also when the id is
// given: after an explicit 10 the next id is 2. A refused insert does not advance it, and a
// deleted id is not used again. Surplus values are dropped and absent ones are null. Insert and
// update lists match column names exactly, so NAME is refused there, while a SELECT finds a column
// without regard to case.
TEST(Execute, Statements) {
    // In ORDER BY, NULL reads as 0, so the scores 3, NULL, -1 come out as -1, NULL, 3. DISTINCT
    // compares printed forms, which makes 1, 1.0 and '1' one row and keeps the first. Assignments
    // of an UPDATE run from left to right on the same row: after score = 5, name = score stores 5.
    // An aggregate next to a plain column without GROUP BY gives one row per table row. BEGIN is
    // refused because execute has no transactions.
    runCases(
        kPeople,
        {
            {{}, "INSERT INTO t (name) VALUES ('a'), ('b')", "2 row(s) inserted (2)"},
            {{"INSERT INTO t (name) VALUES ('a'), ('b')"},
             "SELECT * FROM t",
             "id,name,score; i:1 s:a null | i:2 s:b null"},
            {{"INSERT INTO t (id, name) VALUES (10, 'x')", "INSERT INTO t (name) VALUES ('y')"},
             "SELECT id FROM t",
             "id; i:10 | i:2"},
            {{}, "INSERT INTO t (name, nosuch) VALUES ('a', 1)", "error: unknown column 'nosuch'"},
            {{"!INSERT INTO t (name, nosuch) VALUES ('a', 1)", "!INSERT INTO t (NAME) VALUES ('a')",
              "INSERT INTO t (name) VALUES ('b')"},
             "SELECT * FROM t",
             "id,name,score; i:1 s:b null"},
            {{"INSERT INTO t VALUES (5, 'a', 1 + 1)", "INSERT INTO t VALUES (6, 'a', -2.5)",
              "INSERT INTO t (score) VALUES ('high')", "INSERT INTO t VALUES (7)",
              "INSERT INTO t VALUES (1, 'a', 2, 3, 4)",
              "INSERT INTO t VALUES (-9223372036854775807, 'm', 0)"},
             "SELECT * FROM t",
             "id,name,score; i:5 s:a null | i:6 s:a f:-2.5 | i:3 null s:high | i:7 null null | "
             "i:1 s:a i:2 | i:-9223372036854775807 s:m i:0"},
            {{}, "CREATE TABLE t (a INT)", "error: table 't' already exists"},
            {{}, "CREATE TABLE IF NOT EXISTS t (a INT)", "table already exists (0)"},
            {{}, "DROP TABLE nosuch", "error: table 'nosuch' does not exist"},
            {{}, "DROP TABLE IF EXISTS nosuch", "table does not exist (0)"},
            {{"DROP TABLE t", "CREATE TABLE t (id INT AUTOINCREMENT, n TEXT)"},
             "INSERT INTO t (n) VALUES ('x')",
             "1 row(s) inserted (1)"},
            {{"CREATE TABLE Items (name TEXT)", "INSERT INTO Items VALUES ('pen')"},
             "SELECT * FROM items",
             "error: table 'items' does not exist"},
            {{"CREATE TABLE Items (name TEXT)", "INSERT INTO Items VALUES ('pen')"},
             "SELECT NAME FROM Items",
             "NAME; s:pen"},
            {{"INSERT INTO t (name) VALUES ('a')"}, "SELECT nosuch FROM t", "nosuch; null"},
            {{"INSERT INTO t (name) VALUES ('a')"},
             "SELECT * FROM t WHERE nosuch = 1",
             "id,name,score;"},
            {{"INSERT INTO t (name) VALUES ('a'), ('b'), ('c')"},
             "SELECT name FROM t LIMIT 0",
             "name;"},
            {{"INSERT INTO t (name) VALUES ('a'), ('b'), ('c')"},
             "SELECT name FROM t LIMIT 10 OFFSET 5",
             "name;"},
            {{"INSERT INTO t (name) VALUES ('a'), ('b'), ('c')"},
             "SELECT name FROM t LIMIT 2 OFFSET 1",
             "name; s:b | s:c"},
            {{"INSERT INTO t (name, score) VALUES ('x', 3), ('y', NULL), ('z', -1)"},
             "SELECT name FROM t ORDER BY score",
             "name; s:z | s:y | s:x"},
            {{"INSERT INTO t (name, score) VALUES ('x', 3), ('y', NULL), ('z', -1)"},
             "SELECT name FROM t ORDER BY score DESC",
             "name; s:x | s:y | s:z"},
            {{"INSERT INTO t (name) VALUES ('B'), ('a'), ('C')"},
             "SELECT name FROM t ORDER BY name",
             "name; s:B | s:C | s:a"},
            {{"INSERT INTO t (name, score) VALUES ('p', 1), ('q', 2), ('r', 1), ('s', 2)"},
             "SELECT name FROM t ORDER BY score DESC, 1",
             "name; s:q | s:s | s:p | s:r"},
            {{"INSERT INTO t (name, score) VALUES ('p', 1), ('q', 1), ('r', 2)"},
             "SELECT DISTINCT score FROM t LIMIT 2",
             "score; i:1"},
            {{"INSERT INTO t (name, score) VALUES ('p', 1), ('q', 1.0), ('r', '1')"},
             "SELECT DISTINCT score FROM t",
             "score; i:1"},
            {{}, "SELECT COUNT(*) FROM t", "COUNT; i:0"},
            {{}, "SELECT SUM(score), MAX(score) FROM t", "SUM,MAX; f:0 null"},
            {{"INSERT INTO t (name) VALUES ('a'), ('b')"},
             "SELECT name, COUNT(*) FROM t",
             "name,COUNT; s:a i:1 | s:b i:1"},
            {{"INSERT INTO t (name, score) VALUES ('a', 1), ('b', NULL)"},
             "UPDATE t SET score = score + 1",
             "2 row(s) updated (2)"},
            {{"INSERT INTO t (name, score) VALUES ('a', 1), ('b', NULL)",
              "UPDATE t SET score = score + 1"},
             "SELECT score FROM t",
             "score; f:2 | f:1"},
            {{"INSERT INTO t (name) VALUES ('a')", "UPDATE t SET score = 5, name = score"},
             "SELECT name, score FROM t",
             "name,score; i:5 i:5"},
            {{"INSERT INTO t (name) VALUES ('a')"},
             "UPDATE t SET score = 1 WHERE 1 = 0",
             "0 row(s) updated (0)"},
            // UPDATE refuses an unknown column as INSERT does, and changes nothing.
            {{"INSERT INTO t (name) VALUES ('a')"},
             "UPDATE t SET score = 2, nosuch = 1",
             "error: unknown column 'nosuch'"},
            {{"INSERT INTO t (name, score) VALUES ('a', 1)", "!UPDATE t SET score = 2, Score = 1"},
             "SELECT score FROM t",
             "score; i:1"},
            {{"INSERT INTO t (name) VALUES ('a'), ('b'), ('c')"},
             "DELETE FROM t WHERE name = 'b'",
             "1 row(s) deleted (1)"},
            {{"INSERT INTO t (name) VALUES ('a'), ('b'), ('c')", "DELETE FROM t WHERE name = 'b'",
              "INSERT INTO t (name) VALUES ('d')"},
             "SELECT * FROM t",
             "id,name,score; i:1 s:a null | i:3 s:c null | i:4 s:d null"},
            {{"INSERT INTO t (name) VALUES ('a'), ('b')"}, "DELETE FROM t", "2 row(s) deleted (2)"},
            {{}, "UPDATE nosuch SET a = 1", "error: table 'nosuch' does not exist"},
            {{}, "DELETE FROM nosuch", "error: table 'nosuch' does not exist"},
            {{}, "INSERT INTO nosuch VALUES (1)", "error: table 'nosuch' does not exist"},
            {{}, "DESCRIBE nosuch", "error: table 'nosuch' does not exist"},
            {{}, "SELECT * FROM t JOIN nosuch", "error: table 'nosuch' does not exist"},
            {{"CREATE TABLE b (x INT)", "CREATE TABLE A (x INT)", "CREATE TABLE a (x INT)"},
             "SHOW TABLES",
             "table_name; s:A | s:a | s:b | s:t"},
            {{},
             "DESCRIBE t",
             "column,type,flags; s:id s:INT s:PK AUTO | s:name s:TEXT s:NOT NULL | s:score s:FLOAT "
             "s:"},
            {{"CREATE TABLE d (n INT DEFAULT 0, m TEXT DEFAULT x)",
              "INSERT INTO d (m) VALUES ('y')"},
             "SELECT * FROM d",
             "n,m; f:0 s:y"},
            {{}, "BEGIN", "error: unsupported statement type: 10"},
        });
}

// ORDER BY with LIMIT keeps only the rows up to the limit's end: they are the same rows, in
// the same order (equal keys in table order), as that slice of the whole ordered result.
TEST(Execute, OrderByLimitIsASliceOfTheWholeOrder) {
    // Column a has just three distinct readings (NULL as 0, then 1 and 2), with 1 also present as
    // the text '1' and the float 1.0. The many ties make a partial sort that loses table order
    // visible.
    Engine e;
    ASSERT_EQ(run(e, "CREATE TABLE t (n TEXT, a INT, b FLOAT)").substr(0, 5), "table");
    ASSERT_EQ(run(e,
                  "INSERT INTO t VALUES ('p', 2, 1), ('q', 1, NULL), ('r', 2, 0.5), "
                  "('s', 1, 1), ('t', NULL, 1), ('u', 2, 1), ('v', '1', 2), ('w', 1.0, 1)"),
              "8 row(s) inserted (8)");
    for (const char* order : {"a", "a DESC", "a, b", "b DESC, a", "n DESC", "a - b", "1"}) {
        std::string whole = run(e, base::Sprintf("SELECT n FROM t ORDER BY %s", order));
        std::vector<std::string> rows;
        // Each name is a single letter printed as s:x, and the header "n;" has no colon, so the
        // character after each colon is the next name in order.
        for (size_t at = whole.find(':'); at != std::string::npos; at = whole.find(':', at + 1))
            rows.push_back(whole.substr(at + 1, 1));
        ASSERT_EQ(rows.size(), 8u) << whole;
        // Offset 9 and limit 9 reach past the eight rows, and limit 0 asks for none; both must
        // give the bare header and not an error.
        for (size_t offset : {0, 1, 3, 9})
            for (size_t limit = 0; limit <= 9; ++limit) {
                std::string want = "n;";
                // The expected slice runs from offset up to offset + limit, cut at the end: offset
                // 6 with limit 4 keeps rows 6 and 7.
                for (size_t i = offset; i < rows.size() && i < offset + limit; ++i)
                    want += std::string(i > offset ? " |" : "") + " s:" + rows[i];
                EXPECT_EQ(run(e, base::Sprintf("SELECT n FROM t ORDER BY %s LIMIT %d OFFSET %d",
                                               order, limit, offset)),
                          want)
                    << order << " limit " << limit << " offset " << offset;
            }
    }
    // Row t comes first because its NULL reads as 0. Then q, s, v and w tie at 1 and stay in table
    // order, so a limit of 4 drops w.
    EXPECT_EQ(run(e, "SELECT n FROM t ORDER BY a LIMIT 4"), "n; s:t | s:q | s:s | s:v");
}

TEST(Execute, Joins) {
    const char* schema = "CREATE TABLE a (id INT, name TEXT)";
    // Table a comes from the schema, so the setup starts with its rows and then builds b.
    std::vector<const char*> tables = {
        "INSERT INTO a VALUES (1, 'x'), (2, 'y')", "CREATE TABLE b (id INT, aid INT, tag TEXT)",
        "INSERT INTO b VALUES (10, 2, 'p'), (11, 1, 'q'), (12, 2, 'r')"};
    // Without ON every pair is kept, b's rows running fastest. In a.id = id the bare name is a's
    // own column, so all 2 x 3 pairs pass, whereas a.id = b.id compares 1 and 2 with 10 to 12 and
    // finds none. In b.id - 9 = a.id the left side gives 1, 2 and 3, of which two match. The
    // qualifier z names no table, so z.id falls back to a.id.
    runCases(
        schema,
        {
            {tables, "SELECT * FROM a JOIN b",
             "id,name,id,aid,tag; i:1 s:x i:10 i:2 s:p | i:1 s:x i:11 i:1 s:q | i:1 s:x i:12 i:2 "
             "s:r | "
             "i:2 s:y i:10 i:2 s:p | i:2 s:y i:11 i:1 s:q | i:2 s:y i:12 i:2 s:r"},
            {tables, "SELECT name, tag FROM a INNER JOIN b ON a.id = b.aid",
             "name,tag; s:x s:q | s:y s:p | s:y s:r"},
            // A qualifier names its table's column, also where both tables have the name; a bare
            // name, or a qualifier that names neither table, is the first column of the name.
            {tables, "SELECT COUNT(*) FROM a JOIN b ON a.id = b.id", "COUNT; i:0"},
            {tables, "SELECT COUNT(*) FROM a JOIN b ON a.id = id", "COUNT; i:6"},
            {tables,
             "SELECT a.id, b.id FROM a JOIN b ON b.aid = a.id WHERE b.id > 10 ORDER BY B.ID DESC",
             "id,id; i:2 i:12 | i:1 i:11"},
            {tables, "SELECT b.id, z.id FROM a JOIN b ON b.aid = A.id WHERE a.name = 'y'",
             "id,id; i:10 i:2 | i:12 i:2"},
            {tables, "SELECT COUNT(*) FROM b JOIN a ON b.id - 9 = a.id", "COUNT; i:2"},
            {tables, "SELECT b.tag FROM b WHERE b.aid = 2", "tag; s:p | s:r"},
            {tables, "SELECT tag FROM a JOIN b ON id = aid WHERE name = 'y' ORDER BY tag DESC",
             "tag; s:r | s:p"},
        });
}

// Each join answered from a hash of the right side and by the loop over every pair: the same
// rows in the same order, and the same as the statement's own result.
TEST(Execute, HashJoinAgreesWithLoop) {
    struct JoinCase {
        const char* a;  // a's type and rows, then b's
        const char* aRows;
        const char* b;
        const char* bRows;
        const char* query;
        size_t want;  // rows of the result
    };
    // The query shared by the cases that vary the data; a case with a query of its own tests name
    // lookup, WHERE, or a condition of another shape.
    const char* abInt = "SELECT * FROM a JOIN b ON a.k = b.j";
    // Equality goes by printed form, so a hash has to use the same key. The integer 1 meets the
    // float 1.0 and the text '1' but not '01', and 0 does not meet -0. NULL meets NULL: two such
    // rows in a and one in b make two pairs, and the pair of 1s makes three. Duplicates multiply:
    // two 'x' on each side give four pairs, and the two empty texts add a fifth.
    std::vector<JoinCase> cases = {
        {"INT", "(1, 'a1'), (2, 'a2'), (1, 'a3'), (3, 'a4')", "INT",
         "(2, 'b1'), (1, 'b2'), (1, 'b3'), (4, 'b4')", abInt, 5},
        {"INT", "(1, 'a1'), (2, 'a2'), (0, 'a3')", "FLOAT", "(1.0, 'b1'), (2.5, 'b2'), (2, 'b3')",
         abInt, 2},
        {"FLOAT", "(0.0, 'a1'), (-0.0, 'a2'), (1000000.0, 'a3')", "FLOAT",
         "(-0.0, 'b1'), (0, 'b2')", abInt, 2},
        {"INT", "(1, 'a1'), (10, 'a2')", "TEXT", "('1', 'b1'), ('01', 'b2'), ('10', 'b3')", abInt,
         2},
        {"TEXT", "('x', 'a1'), ('X', 'a2'), ('', 'a3'), ('x', 'a4')", "TEXT",
         "('x', 'b1'), ('', 'b2'), ('x ', 'b3'), ('x', 'b4')", abInt, 5},
        {"BOOL", "(true, 'a1'), (false, 'a2')", "TEXT", "('true', 'b1'), ('false', 'b2')", abInt,
         2},
        {"INT", "(NULL, 'a1'), (1, 'a2'), (NULL, 'a3')", "INT", "(NULL, 'b1'), (1, 'b2')", abInt,
         3},
        {"INT", "(1, 'a1'), (2, 'a2')", "INT", "(3, 'b1'), (4, 'b2')", abInt, 0},
        {"INT", "", "INT", "(1, 'b1')", abInt, 0},
        {"INT", "(1, 'a1')", "INT", "", abInt, 0},
        {"INT", "(1, 'a1'), (2, 'a2'), (1, 'a3')", "INT", "(1, 'b1'), (2, 'b2'), (1, 'b3')",
         "SELECT v, w FROM a JOIN b ON J = A.K", 5},
        {"INT", "(1, 'a1'), (2, 'a2'), (1, 'a3')", "INT", "(1, 'b1'), (2, 'b2'), (1, 'b3')",
         "SELECT v, w FROM a JOIN b ON b.j = a.k WHERE w != 'b1' ORDER BY v DESC", 3},
        // Conditions the hash does not answer: the loop's rows are kept.
        {"INT", "(1, 'a1'), (2, 'a2')", "INT", "(1, 'b1'), (2, 'b2')",
         "SELECT * FROM a JOIN b ON a.k = a.k", 4},
        {"INT", "(1, 'a1'), (2, 'a2')", "INT", "(1, 'b1'), (2, 'b2')",
         "SELECT * FROM a JOIN b ON a.k = b.nosuch", 0},
        {"INT", "(1, 'a1'), (2, 'a2')", "INT", "(1, 'b1'), (2, 'b2')",
         "SELECT * FROM a JOIN b ON a.k < b.j", 1},
    };
    // Prints kinds as well as values, so a join that returned 1.0 in place of 1 would differ.
    auto printed = [](const std::vector<Row>& rows) {
        std::string out;
        for (const auto& r : rows) {
            for (const auto& c : r) out += typed(c) + " ";
            out += "| ";
        }
        return out;
    };
    for (const auto& c : cases) {
        // The static executeOn works on a plain map of tables, so these cases need neither an
        // engine nor its lock.
        TableMap tables;
        std::vector<std::string> setup = {base::Sprintf("CREATE TABLE a (k %s, v TEXT)", c.a),
                                          base::Sprintf("CREATE TABLE b (j %s, w TEXT)", c.b)};
        // A side without rows is left without an INSERT, because VALUES with nothing after it is
        // no statement.
        if (*c.aRows) setup.push_back(base::Sprintf("INSERT INTO a VALUES %s", c.aRows));
        if (*c.bRows) setup.push_back(base::Sprintf("INSERT INTO b VALUES %s", c.bRows));
        for (const auto& s : setup)
            ASSERT_TRUE(Engine::executeOn(tables, MUST(Parse(s))).ok()) << s;
        Statement st = MUST(Parse(c.query));
        const Table& a = tables.at("a");
        const Table& b = tables.at("b");
        // The column list must have the layout of a joined row, a's cells and then b's, since a
        // reference is resolved to a position in this list and read at that position in the row.
        std::vector<Column> cols = a.Columns;
        cols.insert(cols.end(), b.Columns.begin(), b.Columns.end());
        // Both joins count against this one budget, so their bytes add up; the few short rows stay
        // far below the bound.
        ResultBudget budget;
        // The default method uses the hash when ON equates a column of each side and falls back to
        // the loop for the other cases, where the comparison below still has to hold.
        auto hashed = Engine::joinRows(a, b, st, cols, budget);
        auto looped = Engine::joinRows(a, b, st, cols, budget, Engine::JoinMethod::NestedLoop);
        EXPECT_EQ(printed(hashed), printed(looped))
            << c.query << " over " << c.aRows << " and " << c.bRows;
        // The statement's own result has passed through ORDER BY and the select list as well, so
        // it is compared by row count and not cell by cell.
        auto whole = Engine::executeOn(tables, st);
        ASSERT_TRUE(whole.ok()) << c.query;
        EXPECT_EQ(whole->Rows.size(), c.want) << c.query << " over " << c.aRows;
    }
}

// Each expression evaluated in SELECT ... FROM e over one row (a 3, b 2.5, s 'Hi'), or over
// the rows given.
TEST(Evaluate, Expressions) {
    // Operators other than a column name are headed "?", literals are headed by their printed
    // value and functions by their name in the expected texts.
    const char* schema = "CREATE TABLE e (a INT, b FLOAT, s TEXT)";
    // Cases about a single value use this one row, so each expression yields exactly one cell per
    // column. Cases about aggregates, grouping or truth in WHERE bring rows of their own.
    std::vector<const char*> one = {"INSERT INTO e VALUES (3, 2.5, 'Hi')"};
    // Equality compares printed forms: 1000000 differs from 1000000.0, which prints as 1e+06. The
    // operators < and > read numbers instead, so 'abc' < 'abd' is false (both read as 0) and '10'
    // > '9' is true. Adding a text concatenates, NULL + 1 is 1, and division by zero gives null.
    // LENGTH counts bytes, so 'héllo' has 6. COUNT(a) skips NULL, but AVG divides by all rows: 2,
    // NULL and 4 give 6 / 3 = 2. With GROUP BY, a plain column takes the value of its group's
    // first row.
    runCases(
        schema,
        {
            {one, "SELECT NULL = NULL, NULL != NULL, NULL IN (1, NULL), a = NULL FROM e",
             "?,?,?,?; b:true b:false b:true b:false"},
            {one, "SELECT 1 = 1.0, 1 = '1', 'A' = 'a', 1000000 = 1000000.0 FROM e",
             "?,?,?,?; b:true b:true b:false b:false"},
            {one, "SELECT 'abc' < 'abd', 'abd' > 'abc', '10' > '9' FROM e",
             "?,?,?; b:false b:false b:true"},
            {one, "SELECT 7 / 2, 7 % 2, -7 % 2, 7 / 0, 7 % 0, 2 + 3, NULL + 1, 7 % -1 FROM e",
             "?,?,?,?,?,?,?,?; f:3.5 i:1 i:-1 null null f:5 f:1 i:0"},
            {one, "SELECT 'a' + 1, 'a' + NULL, 1 + '2', - a FROM e",
             "?,?,?,?; s:a1 s:a<nil> s:12 f:-3"},
            {one, "SELECT NOT NULL, NULL AND TRUE, NULL OR TRUE FROM e",
             "?,?,?; b:true b:false b:true"},
            {one, "SELECT 5 BETWEEN 1 AND 5, '3' BETWEEN 1 AND 5, NULL BETWEEN -1 AND 1 FROM e",
             "?,?,?; b:true b:true b:true"},
            {one,
             "SELECT 'Hello' LIKE 'h%', 'abc' LIKE 'a_c', 'abc' LIKE '%b', NULL LIKE '%', 100 LIKE "
             "'1%' FROM e",
             "?,?,?,?,?; b:true b:true b:false b:true b:true"},
            {one, "SELECT 'a%c' LIKE 'a%%c', 'ÉTÉ' LIKE 'été', 'xaaab' LIKE '%a_b' FROM e",
             "?,?,?; b:true b:true b:true"},
            {one,
             "SELECT LENGTH('héllo'), SUBSTR('hello', 2, 3), SUBSTR('hello', 0), SUBSTR('hello', "
             "9), "
             "UPPER(NULL), SUBSTRING('hello', 2, -1), SUBSTR('hello', 4, 99999999999999999999999) "
             "FROM e",
             "LENGTH,SUBSTR,SUBSTR,SUBSTR,UPPER,SUBSTRING,SUBSTR; i:6 s:ell s:hello s: s:<NIL> s: "
             "s:lo"},
            {one,
             "SELECT ROUND(2.5), ROUND(-2.5), ABS(-4), LOWER(s), TRIM('  x y  '), LEN(a) FROM e",
             "ROUND,ROUND,ABS,LOWER,TRIM,LEN; f:3 f:-3 f:4 s:hi s:x y i:1"},
            {one,
             "SELECT CONCAT('a', 1, NULL), CONCAT(), COALESCE(NULL, NULL, 3), IFNULL(NULL), "
             "REPLACE('aaa', 'a', 'b'), REPLACE('ab', '', '-'), CAST(b) FROM e",
             "CONCAT,CONCAT,COALESCE,IFNULL,REPLACE,REPLACE,CAST; s:a1<nil> s: i:3 null s:bbb "
             "s:-a-b- f:2.5"},
            {one, "SELECT FOO(1), nosuch, 'x', 1 + 1, a, COUNT(a) + 1 FROM e",
             "FOO,nosuch,x,?,a,?; null null s:x f:2 i:3 f:2"},
            {one, "SELECT 1e+06 FROM e", "parse: expected 'FROM', got 'e'"},
            {one, "SELECT - 0.0, 0.0001, 123456.0, 1234567.0, 0.00001 FROM e",
             "?,0.0001,123456,1.234567e+06,1e-05; f:-0 f:0.0001 f:123456 f:1.234567e+06 f:1e-05"},
            {one, "SELECT 1" + std::string(400, '0') + ".0 * 10, 9223372036854775807 FROM e",
             "?,9223372036854775807; f:+Inf i:9223372036854775807"},
            {one, "SELECT b * 400000, b / 100000, 0.1 + 0.2 FROM e",
             "?,?,?; f:1e+06 f:2.5e-05 f:0.30000000000000004"},
            {{"INSERT INTO e VALUES (1, 0, ''), (2, 0.0, 'no'), (NULL, NULL, NULL)"},
             "SELECT COUNT(*) FROM e WHERE b",
             "COUNT; i:0"},
            {{"INSERT INTO e VALUES (1, 0, ''), (2, 0.0, 'no'), (NULL, NULL, NULL)"},
             "SELECT a FROM e WHERE s",
             "a; i:2"},
            {{"INSERT INTO e (a) VALUES (-5), (NULL), (-10)"},
             "SELECT MAX(a), MIN(a) FROM e",
             "MAX,MIN; i:-10 i:-10"},
            {{"INSERT INTO e (a) VALUES (3), (NULL), (5)"},
             "SELECT MAX(a), COUNT(a), COUNT() FROM e",
             "MAX,COUNT,COUNT; i:5 i:2 i:3"},
            {{"INSERT INTO e (s) VALUES ('b'), ('a')"},
             "SELECT MAX(s), MIN(s) FROM e",
             "MAX,MIN; s:b s:b"},
            {{"INSERT INTO e (a) VALUES (2), (NULL), (4)"},
             "SELECT AVG(a), SUM(a) FROM e",
             "AVG,SUM; f:2 f:6"},
            {{}, "SELECT AVG(a), MIN(a) FROM e", "AVG,MIN; null null"},
            {{"INSERT INTO e (a, s) VALUES (1, 'x'), (2, 'y'), (1, 'z')"},
             "SELECT a, COUNT(*), s FROM e GROUP BY a",
             "a,COUNT,s; i:1 i:2 s:x | i:2 i:1 s:y"},
            {{"INSERT INTO e (a, b, s) VALUES (1, 1.0, 'p'), (1, 2, 'q'), (NULL, 0, '<nil>'), "
              "(NULL, 1, 'r')"},
             "SELECT a, SUM(b), UPPER(s), s FROM e GROUP BY a",
             "a,SUM,UPPER,s; i:1 f:3 null s:p | null f:1 null s:<nil>"},
            {{"INSERT INTO e (a, s) VALUES (1, 'x'), (1, 'x'), (1, 'y')"},
             "SELECT a, s, COUNT(*) FROM e GROUP BY a, s",
             "a,s,COUNT; i:1 s:x i:2 | i:1 s:y i:1"},
        });
}

// The cases run one after another against the same engine, so a check that did change something
// would also upset the cases behind it: had the CREATE or DROP taken effect, later answers about t
// would differ.
TEST(Validate, ChecksWithoutChanging) {
    Engine e;
    ASSERT_TRUE(e.execute(MUST(Parse(kPeople))).ok());
    struct Case {
        const char* text;
        // A valid statement yields no text of its own, so an empty string stands for success.
        const char* want;  // empty: valid
    } cases[] = {
        {"INSERT INTO t (name) VALUES ('a')", ""},
        {"INSERT INTO t (nosuch) VALUES (1)", "unknown column 'nosuch'"},
        {"UPDATE t SET nosuch = 1", "unknown column 'nosuch'"},
        {"UPDATE u SET a = 1", "table 'u' does not exist"},
        {"DELETE FROM u", "table 'u' does not exist"},
        {"CREATE TABLE t (a INT)", "table 't' already exists"},
        {"CREATE TABLE IF NOT EXISTS t (a INT)", ""},
        {"DROP TABLE u", "table 'u' does not exist"},
        {"DROP TABLE t", ""},
        {"SELECT * FROM t JOIN u", "table 'u' does not exist"},
        {"SHOW TABLES", ""},
        {"CHECKPOINT", "unsupported statement type: 14"},
    };
    for (const auto& c : cases) {
        // Every text here must parse. CHECKPOINT does, yet it is refused at this level because
        // Exec handles it before any statement reaches the executor.
        auto r = e.Validate(MUST(Parse(c.text)));
        EXPECT_EQ(r.ok() ? "" : r.error().Message(), c.want) << c.text;
    }
    // The accepted INSERT and DROP TABLE t were only checked, so t must still exist and be empty.
    EXPECT_EQ(run(e, "SELECT COUNT(*) FROM t"), "COUNT; i:0");
    EXPECT_EQ(run(e, "SHOW TABLES"), "table_name; s:t");
}

// A tree built by hand deeper than any parsed one is refused before it runs, and the
// evaluator stops at the limit instead of running off the stack.
TEST(Validate, DeepTreesAreRefused) {
    Engine e;
    ASSERT_TRUE(e.execute(MUST(Parse("CREATE TABLE t (a INT)"))).ok());
    ASSERT_TRUE(e.execute(MUST(Parse("INSERT INTO t VALUES (1)"))).ok());
    Statement st = MUST(Parse("SELECT a FROM t WHERE a"));
    // Wraps the condition in one NOT per round, ending five levels beyond the limit.
    for (int i = 0; i < kMaxExprDepth + 5; ++i) {
        auto n = std::make_unique<Expr>();
        n->Type = ExprType::Unary;
        n->Op = "NOT";
        // The old tree moves under the new node before that node becomes the root; the other way
        // round the old tree would be destroyed by the assignment.
        n->Left = std::move(st.Where);
        st.Where = std::move(n);
    }
    // The refusal must come from the check ahead of execution, which reports the depth as an error
    // instead of returning rows.
    auto r = e.execute(st);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "expression nested too deeply (more than 1000 levels)");
    // Calls the evaluator directly and so goes around that check. Only the kind is tested: the
    // outermost NOT yields a boolean whatever value stands in for the part below the limit.
    EXPECT_EQ(Engine::evalExpr(st.Where.get(), {CellValue::Int(1)}, {}).kind(),
              CellValue::Kind::Bool);
}

// Runs inserts, which take the engine's lock exclusively, against counting queries, which share
// it.
TEST(Execute, ReadersShareTheLock) {
    Engine e;
    ASSERT_TRUE(e.execute(MUST(Parse("CREATE TABLE t (a INT)"))).ok());
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        // The worker number is captured by value because the loop changes it while threads are
        // starting. The engine is captured by reference and outlives the threads, as all are
        // joined before the test ends.
        threads.emplace_back([&, w] {
            for (int i = 0; i < 50; ++i) {
                // Workers 0 and 2 insert, 1 and 3 count. The counts seen on the way depend on
                // timing, so only success is asserted.
                if (w % 2 == 0)
                    ASSERT_TRUE(e.execute(MUST(Parse("INSERT INTO t VALUES (1)"))).ok());
                else
                    ASSERT_TRUE(e.execute(MUST(Parse("SELECT COUNT(*) FROM t"))).ok());
            }
        });
    }
    // All inserts must be finished before the final count is read.
    for (auto& t : threads) t.join();
    // Two writers with 50 inserts each make 100; two changes running at once could lose a row and
    // lower the count.
    EXPECT_EQ(run(e, "SELECT COUNT(*) FROM t"), "COUNT; i:100");
}

}  // namespace
}  // namespace zelko::db
