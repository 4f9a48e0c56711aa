// The SQL engine beside the sqlite3 command-line program: a generated history of a few
// hundred statements over the subset both dialects share (integers and texts without NULL,
// WHERE, ORDER BY on one kind, LIMIT/OFFSET, COUNT/SUM/MIN/MAX, GROUP BY, inner joins) runs
// on both, and every query must give the same rows.
//   sql_peer <sqlite3 path> <work dir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/proc.h"
#include "base/strconv.h"
#include "platform/db/engine.h"
#include "platform/db/parser.h"

using namespace zelko;

namespace {

// One entry of the history. The text carries no semicolon, because main adds it when it writes the
// script and hands the bare text to db::Parse. Steps that change data set only `sql`, so both
// flags stay false.
struct Step {
    std::string sql;
    bool query = false;
    // When false, main sorts both results before comparing them, so row order is ignored but
    // duplicates still count.
    bool ordered = false;  // the query's order is fixed by its ORDER BY
};

// Draws statements from one random stream, so adding, removing or moving a draw changes the
// statements that come after it.
class Gen {
  public:
    explicit Gen(uint32_t seed) : rng_(seed) {}

    // Both ends are included, and `lo` must not exceed `hi`.
    int num(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <typename T>
    const T& pick(const std::vector<T>& v) {
        // The list must not be empty, since a size of 0 would ask for a number between 0 and -1.
        // The result refers into `v`; for a temporary list it has to be copied or used within the
        // same expression.
        return v[static_cast<size_t>(num(0, static_cast<int>(v.size()) - 1))];
    }

    // "ann" stands twice, so it comes up two times in nine and gives GROUP BY and DISTINCT repeats
    // to merge. The mixed case makes text comparison depend on how case is ordered.
    std::string name() {
        static const std::vector<std::string> names = {"ann", "Bob", "cy",  "Dee", "eve",
                                                       "Fay", "gus", "ann", "bo"};
        return pick(names);
    }

    // Nothing is escaped, so the text must not contain a single quote; the fixed names and
    // patterns have none.
    std::string quoted(const std::string& s) { return "'" + s + "'"; }

    // A condition on t1's columns (id, name, grp, val), also usable in a join with t2's
    // (tid, label, qty) when `join` is set.
    std::string cond(bool join, int depth = 0) {
        // The first six cases are plain tests and the other three recurse. From depth 2 only plain
        // tests can be drawn, which ends the recursion: a condition holds at most four of them, as
        // in (a AND b) OR (c AND d).
        int k = num(0, depth >= 2 ? 5 : 8);
        std::vector<std::string> ints = {"id", "grp", "val"};
        std::vector<std::string> texts = {"name"};
        // Column names differ between the two tables, so they can stay unqualified in a join.
        if (join) {
            ints.push_back("qty");
            texts.push_back("label");
        }
        static const std::vector<std::string> ops = {"=", "!=", "<", "<=", ">", ">=", "<>"};
        switch (k) {
            case 0:
            case 1:
                return pick(ints) + " " + pick(ops) + " " + std::to_string(num(0, 60));
            case 2:
                return pick(texts) + (num(0, 1) ? " = " : " != ") + quoted(name());
            case 3: {
                // The upper bound is the lower one plus 0 to 30, so the range is never reversed;
                // the highest possible is 50 AND 80.
                int a = num(0, 50);
                return pick(ints) + " BETWEEN " + std::to_string(a) + " AND " +
                       std::to_string(a + num(0, 30));
            }
            case 4: {
                std::string s = pick(ints) + " IN (";
                for (int i = 0, n = num(1, 4); i < n; ++i)
                    s += (i ? ", " : "") + std::to_string(num(0, 40));
                return s + ")";
            }
            case 5: {
                // SQLite's LIKE ignores ASCII case, so '%N%' finds "ann". '_o%' matches both "Bob"
                // and "bo", while 'B__' needs exactly three characters and leaves "bo" out.
                static const std::vector<std::string> pats = {"a%", "%e", "_o%", "%N%", "B__", "%"};
                return pick(texts) + " LIKE " + quoted(pick(pats));
            }
            case 6:
                return "(" + cond(join, depth + 1) + ") AND (" + cond(join, depth + 1) + ")";
            case 7:
                return "(" + cond(join, depth + 1) + ") OR (" + cond(join, depth + 1) + ")";
            default:
                return "NOT (" + cond(join, depth + 1) + ")";
        }
    }

    Step query() {
        // Three queries in four are filtered. The text brings its own leading space, so it can be
        // appended even when empty.
        std::string where = num(0, 3) ? " WHERE " + cond(false) : "";
        switch (num(0, 9)) {
            case 0:
                return {"SELECT id, name, grp, val FROM t1" + where, true, false};
            case 1: {
                // These keys repeat across rows. The trailing id settles ties, without which each
                // engine could order equal keys its own way and an ordered comparison would fail.
                std::string key = pick(std::vector<std::string>{"val", "grp", "name"});
                std::string dir = num(0, 1) ? " DESC" : "";
                return {"SELECT id, name, val FROM t1" + where + " ORDER BY " + key + dir + ", id" +
                            dir,
                        true, true};
            }
            case 2: {
                // LIMIT 0 and an OFFSET beyond the last row are both possible and must give no
                // rows. Sorting by id decides which rows the limit keeps.
                std::string lim = " LIMIT " + std::to_string(num(0, 12));
                if (num(0, 1)) lim += " OFFSET " + std::to_string(num(0, 20));
                std::string dir = num(0, 1) ? " DESC" : "";
                return {"SELECT id, name FROM t1" + where + " ORDER BY id" + dir + lim, true, true};
            }
            case 3:
                if (where.empty())
                    return {"SELECT COUNT(*), SUM(val), MIN(val), MAX(val) FROM t1", true, false};
                // Over no rows SUM differs between the dialects; COUNT, MIN and MAX do not.
                return {"SELECT COUNT(*), MIN(val), MAX(grp) FROM t1" + where, true, false};
            case 4:
                // SUM is fine here even with a WHERE, because a group exists only if it has at
                // least one row.
                return {"SELECT grp, COUNT(*), SUM(val), MIN(val), MAX(id) FROM t1" + where +
                            " GROUP BY grp",
                        true, false};
            case 5:
                return {"SELECT name, COUNT(*), MAX(val) FROM t1" + where + " GROUP BY name", true,
                        false};
            case 6: {
                // The join may match nothing or be filtered down to nothing, and a tid that
                // repeats in t2 yields several rows for one id.
                std::string jw = num(0, 2) ? " WHERE " + cond(true) : "";
                return {"SELECT name, label, qty FROM t1 JOIN t2 ON id = tid" + jw, true, false};
            }
            case 7: {
                std::string jw = num(0, 1) ? " WHERE " + cond(true) : "";
                return {
                    "SELECT COUNT(*), MIN(qty), MAX(val) FROM t1 INNER JOIN t2 ON t1.grp = t2.qty" +
                        jw,
                    true, false};
            }
            case 8:
                return {"SELECT DISTINCT " +
                            pick(std::vector<std::string>{"grp", "name", "name, grp"}) +
                            " FROM t1" + where,
                        true, false};
            default: {
                // Rows that tie on label and tid also share id through the join, so they print the
                // same and their relative order cannot matter.
                std::string jw = " WHERE " + cond(true);
                return {"SELECT id, tid, label FROM t1 JOIN t2 ON tid = id" + jw +
                            " ORDER BY label, tid, id",
                        true, true};
            }
        }
    }

    // Makes one INSERT, UPDATE or DELETE on t1. `nextId` advances once per inserted row, and ids
    // of deleted rows are not handed out again.
    Step change(int& nextId) {
        switch (num(0, 2)) {
            case 0: {
                std::string s = "INSERT INTO t1 VALUES ";
                for (int i = 0, n = num(1, 3); i < n; ++i)
                    s += std::string(i ? ", " : "") + "(" + std::to_string(nextId++) + ", " +
                         quoted(name()) + ", " + std::to_string(num(0, 4)) + ", " +
                         std::to_string(num(0, 60)) + ")";
                return {s};
            }
            case 1:
                return {"UPDATE t1 SET val = " + std::to_string(num(0, 60)) +
                        ", grp = " + std::to_string(num(0, 4)) + " WHERE " + cond(false)};
            // Deletes stay narrow, so the table never runs empty (SUM over no rows differs).
            default:
                // The upper end is the id not yet given out, so a delete may name a missing row;
                // it then removes nothing, which is valid on both sides.
                return {"DELETE FROM t1 WHERE id IN (" + std::to_string(num(1, nextId)) + ", " +
                        std::to_string(num(1, nextId)) + ") AND " + cond(false)};
        }
    }

  private:
    std::mt19937 rng_;
};

// NULL becomes empty text, as sqlite3 prints it by default. COUNT, MIN and MAX over no rows
// therefore read "0||" on both sides.
std::string cellText(const db::CellValue& v) {
    return v.IsNull() ? "" : v.String();
}

// Splits at newlines and keeps empty lines inside the text, but a final newline adds no extra
// entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t nl = s.find('\n', i);
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(i, nl - i));
        i = nl + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sql_peer <sqlite3> <work dir>\n");
        return 2;
    }
    // The seed is fixed so that a failing statement comes up again on the next run of the same
    // build.
    Gen g(20261227);
    std::vector<Step> steps = {
        {"CREATE TABLE t1 (id INT, name TEXT, grp INT, val INT)"},
        {"CREATE TABLE t2 (tid INT, label TEXT, qty INT)"},
    };
    int nextId = 1;
    for (int i = 0; i < 12; ++i) steps.push_back(g.change(nextId));
    // These rows ensure that t1 has data before the first query. Twelve changes insert at most 36
    // rows, so ids from 100 cannot clash yet. The equal val of 7 forces ties, and 'Amy' and 'amy'
    // differ only in case.
    steps.push_back(
        {"INSERT INTO t1 VALUES (100, 'zed', 1, 7), (101, 'Amy', 2, 7), (102, 'amy', 3, 0)"});
    // t2 is filled once and not changed later. Its tid values may repeat or have no partner in t1,
    // and qty shares the 0 to 4 range of grp for the second kind of join.
    for (int i = 0; i < 25; ++i)
        steps.push_back({"INSERT INTO t2 VALUES (" + std::to_string(g.num(1, 45)) + ", '" +
                         g.pick(std::vector<std::string>{"red", "Green", "blue", "tan"}) + "', " +
                         std::to_string(g.num(0, 4)) + ")"});
    int queries = 0;
    for (int i = 0; i < 420; ++i) {
        // About one step in seven changes the data, so queries meet many states of t1.
        if (g.num(0, 6) == 0) {
            steps.push_back(g.change(nextId));
        } else {
            steps.push_back(g.query());
            ++queries;
        }
    }

    std::string script = std::string(argv[2]) + "/history.sql";
    {
        // The inner scope closes the file, which flushes it before sqlite3 reads it.
        std::ofstream out(script);
        for (const auto& s : steps) {
            out << s.sql << ";\n";
            // The marker row ends each query's answer, so a query without rows still leaves a
            // visible, empty block. No generated value equals it.
            if (s.query) out << "SELECT '@@';\n";
        }
    }
    // With -bail sqlite3 stops at its first error, so a failed statement leaves markers missing,
    // which the count after the loop detects.
    auto peer = base::RunCapture({argv[1], "-batch", "-bail", ":memory:", ".read " + script}, {},
                                 std::chrono::seconds(120));
    if (!peer.ok()) {
        std::fprintf(stderr, "sqlite3: %s\n", peer.error().Message().c_str());
        return 1;
    }
    // The peer's answers, one block of lines per query.
    std::vector<std::vector<std::string>> theirs(1);
    // Each marker opens the next block, so n queries give n + 1 blocks, the last one empty.
    for (const auto& l : lines(*peer)) {
        if (l == "@@")
            theirs.emplace_back();
        else
            theirs.back().push_back(l);
    }

    db::Engine engine;
    size_t q = 0;
    int failures = 0, answered = 0;
    for (const auto& s : steps) {
        auto st = db::Parse(s.sql);
        // A statement that fails to parse or run ends the test, since later answers depend on the
        // data it should have left.
        if (!st.ok()) {
            std::fprintf(stderr, "parse %s: %s\n", s.sql.c_str(), st.error().Message().c_str());
            return 1;
        }
        auto r = engine.execute(*st);
        if (!r.ok()) {
            std::fprintf(stderr, "run %s: %s\n", s.sql.c_str(), r.error().Message().c_str());
            return 1;
        }
        if (!s.query) continue;
        std::vector<std::string> ours;
        for (const auto& row : r->Rows) {
            std::string line;
            // Joins the cells with "|", the separator of sqlite3's default list output.
            for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + cellText(row[i]);
            ours.push_back(line);
        }
        if (!ours.empty()) ++answered;
        // A copy, so it can be sorted. If sqlite3 stopped early, the missing answers count as
        // empty here.
        std::vector<std::string> want = q < theirs.size() ? theirs[q] : std::vector<std::string>{};
        ++q;
        if (!s.ordered) {
            std::sort(ours.begin(), ours.end());
            std::sort(want.begin(), want.end());
        }
        // A difference does not stop the loop, so one run reports each differing query.
        if (ours != want) {
            ++failures;
            std::fprintf(stderr, "FAIL %s\n  ours:", s.sql.c_str());
            for (const auto& l : ours) std::fprintf(stderr, " [%s]", l.c_str());
            std::fprintf(stderr, "\n  sqlite3:");
            for (const auto& l : want) std::fprintf(stderr, " [%s]", l.c_str());
            std::fprintf(stderr, "\n");
        }
    }
    // The extra one is the empty block after the last marker.
    if (q + 1 != theirs.size()) {
        std::fprintf(stderr, "sqlite3 answered %zu queries of %zu\n", theirs.size() - 1, q);
        return 1;
    }
    std::printf("sql peer: %zu statements, %d queries (%d with rows), %d differ\n", steps.size(),
                queries, answered, failures);
    return failures == 0 ? 0 : 1;
}
