// The executor: one statement against the tables. Every error is found by validateOn before
// anything changes, so a failed statement leaves the tables as they were.

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <unordered_set>

#include "base/fmt.h"
#include "platform/db/engine.h"

namespace zelko::db {

using base::Error;
using base::ErrorCode;
using base::Result;

namespace {

// Shared by validateOn's cases, so a missing table gives the same NotFound error whichever
// statement names it.
Error missingTable(std::string_view name) {
    return Error::New(base::Sprintf("table '%s' does not exist", name), ErrorCode::NotFound);
}

// Decides which lock execute takes. A statement type that changes tables has to be listed here,
// otherwise it would run under the reader lock, and execute's read switch would send it to
// execDescribe.
bool writes(StmtType t) {
    return t == StmtType::Insert || t == StmtType::Update || t == StmtType::Delete ||
           t == StmtType::CreateTable || t == StmtType::DropTable;
}

// Every expression tree of a statement, for the depth check.
template <typename F>
void eachExpr(const Statement& st, F&& f) {
    // Optional clauses such as WHERE and HAVING are null when absent, so null pointers are skipped
    // here and the callback gets a real node. An expression field added to Statement must be
    // visited below too, or the depth check in validateOn won't see it.
    auto one = [&](const Expr* e) {
        if (e) f(*e);
    };
    for (const auto& row : st.Values)
        for (const auto& e : row) one(&e);
    one(st.Where.get());
    for (const auto& k : st.OrderBy) one(k.Expr.get());
    for (const auto& e : st.SelectExprs) one(e.get());
    for (const auto& sc : st.SetClauses) one(&sc.Value);
    one(st.JoinCond.get());
    for (const auto& e : st.GroupBy) one(e.get());
    one(st.Having.get());
}

// Builds the key by which dedup compares rows. The space goes before each cell but the first, and
// a row without cells prints as "[]".
std::string printedRow(const Row& row) {
    std::string out = "[";
    for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ' ';
        row[i].AppendTo(out);
    }
    out += ']';
    return out;
}

// The reply of statements that return no rows. CREATE and DROP leave the affected count at 0,
// while INSERT, UPDATE and DELETE pass theirs.
QueryResult message(std::string text, int64_t affected = 0) {
    QueryResult r;
    r.Affected = affected;
    r.Message = std::move(text);
    return r;
}

// Tells keyedRows whether an operand can be computed without a row: a column reference anywhere in
// the tree rules it out. The walk keeps its own stack instead of recursing, and looks through
// Left, Right and the arguments, so a column inside a function call or an IN list is found as
// well.
bool namesNoColumn(const Expr& e) {
    std::vector<const Expr*> todo{&e};
    while (!todo.empty()) {
        const Expr* x = todo.back();
        todo.pop_back();
        if (x->Type == ExprType::ColumnRef) return false;
        if (x->Left) todo.push_back(x->Left.get());
        if (x->Right) todo.push_back(x->Right.get());
        for (const auto& a : x->Args)
            if (a) todo.push_back(a.get());
    }
    return true;
}

// Atomic because statements may read it while SetMaxResultBytes stores a new value. A ResultBudget
// copies it when constructed, so a change affects budgets made afterwards and not one already
// counting.
std::atomic<size_t> maxResultBytes{kMaxResultBytes};

// The longest JSON form of a cell: in a text, six bytes for each byte the encoder may
// escape.
size_t encodedCellSize(const CellValue& v) {
    switch (v.kind()) {
        case CellValue::Kind::Null:
            // The four letters of null.
            return 4;
        case CellValue::Kind::Int:
            // The longest 64-bit integer, -9223372036854775808, takes 20 characters with its sign.
            return 20;
        case CellValue::Kind::Float:
            // Room for a double with 17 significant digits, sign, point and exponent:
            // -2.2250738585072014e-308 is 24 characters.
            return 24;
        case CellValue::Kind::Bool:
            // The word false, the longer of the two.
            return 5;
        case CellValue::Kind::Text:
            break;
    }
    // Starts with the two quotes. The text a<b then counts 2 + 1 + 6 + 1 = 10.
    size_t n = 2;
    // The bytes are read as unsigned: as signed chars, those from 0x80 up could be negative, pass
    // the test for control characters and count six instead of one.
    for (unsigned char c : v.AsText())
        n += c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' ? 6 : 1;
    return n;
}

}  // namespace

namespace internal {
// Zero brings back the default limit, so a caller that lowered it can undo that without knowing
// the number.
void SetMaxResultBytes(size_t n) {
    maxResultBytes = n == 0 ? kMaxResultBytes : n;
}
}  // namespace internal

// An upper bound, not the exact length. A row holding an integer and a null counts 2 + 2 + 20 + 4
// = 28, one comma more than the row needs.
size_t EncodedSize(const Row& row) {
    size_t n = 2 + row.size();  // the brackets and the commas
    for (const CellValue& v : row) n += encodedCellSize(v);
    return n;
}

// Estimates the memory a row holds, by capacity rather than size, since reserved space is occupied
// too. A text whose capacity is no more than an empty string's sits in the string object's inline
// buffer and adds nothing. A longer one has a heap block, counted with one byte for the
// terminator.
size_t HeldSize(const Row& row) {
    size_t n = sizeof(Row) + row.capacity() * sizeof(CellValue);
    for (const CellValue& v : row)
        if (v.kind() == CellValue::Kind::Text && v.AsText().capacity() > std::string().capacity())
            n += v.AsText().capacity() + 1;
    return n;
}

// The limit is fixed here for the life of the budget, so one statement is measured against a
// single number even if the setting changes meanwhile.
ResultBudget::ResultBudget() : limit_(maxResultBytes) {}

// Charges the larger of the two sizes, so a row that is small as JSON but large in memory, or the
// reverse, counts in full: 28 encoded and 100 held adds 100. The row is charged before the test,
// so the one that passes the limit is already included when false comes back.
bool ResultBudget::Take(size_t encoded, size_t held) {
    used_ += std::max(encoded, held);
    return !Exceeded();
}

bool ResultBudget::Take(const Row& row) {
    return Take(EncodedSize(row), HeldSize(row));
}

// To be returned once Take has given false or Exceeded is true. The number in the text is this
// budget's own limit, not the current setting.
Error ResultBudget::Refusal() const {
    return Error::New(base::Sprintf("result too large: more than %d bytes", limit_),
                      ErrorCode::OutOfRange);
}

// Keeps the first of the rows that print alike, in their original order. The key is a separate
// string made before the row is moved, so moving the row into the result doesn't disturb the set.
std::vector<Row> dedup(std::vector<Row> rows) {
    std::unordered_set<std::string> seen;
    std::vector<Row> out;
    for (auto& r : rows)
        if (seen.insert(printedRow(r)).second) out.push_back(std::move(r));
    return out;
}

// The exec methods lean on what passes here: they dereference tables.find(...) without testing it
// and use column positions without checking for -1. Removing a check here turns a clean error into
// an invalid access there. The map is a parameter and no lock is taken, so the caller has to hold
// whatever guards it.
Result<void> Engine::validateOn(const TableMap& tables, const Statement& st) {
    bool tooDeep = false;
    // Once one expression is found too deep, the short circuit skips measuring the rest.
    eachExpr(st, [&](const Expr& e) { tooDeep = tooDeep || ExprDepth(e) > kMaxExprDepth; });
    if (tooDeep)
        return Error::New(
            base::Sprintf("expression nested too deeply (more than %d levels)", kMaxExprDepth),
            ErrorCode::InvalidArgument);
    auto table = tables.find(st.Table);
    bool exists = table != tables.end();
    // Reads table->second, so it may be called only after the test of exists. An empty list
    // passes, which is the case of an INSERT without column names.
    auto knownColumns = [&](const std::vector<std::string>& names) -> Result<void> {
        for (const auto& n : names)
            if (table->second.ColIndex(n) < 0)
                return Error::New(base::Sprintf("unknown column '%s'", n),
                                  ErrorCode::InvalidArgument);
        return {};
    };
    switch (st.Type) {
        case StmtType::Select:
            if (!exists) return missingTable(st.Table);
            if (!st.JoinTable.empty() && tables.find(st.JoinTable) == tables.end())
                return missingTable(st.JoinTable);
            return {};
        case StmtType::Insert:
            if (!exists) return missingTable(st.Table);
            return knownColumns(st.Columns);
        case StmtType::Update: {
            if (!exists) return missingTable(st.Table);
            std::vector<std::string> names;
            for (const auto& sc : st.SetClauses) names.push_back(sc.Column);
            return knownColumns(names);
        }
        case StmtType::Delete:
        case StmtType::Describe:
            if (!exists) return missingTable(st.Table);
            return {};
        case StmtType::CreateTable:
            // With IF NOT EXISTS an existing table is no error. The statement goes on to
            // execCreateTable, which answers with a message and changes nothing.
            if (exists && !st.IfNotExists)
                return Error::New(base::Sprintf("table '%s' already exists", st.Table),
                                  ErrorCode::AlreadyExists);
            return {};
        case StmtType::DropTable:
            // With IF EXISTS a missing table passes, and execDropTable reports it as a message.
            if (!exists && !st.IfExists) return missingTable(st.Table);
            return {};
        case StmtType::ShowTables:
            return {};
        // BEGIN, COMMIT, ROLLBACK and CHECKPOINT, which the parser does accept, end here as
        // Unsupported: they don't act on a table map.
        default:
            break;
    }
    return Error::New(base::Sprintf("unsupported statement type: %d", static_cast<int>(st.Type)),
                      ErrorCode::Unsupported);
}

// Runs the statement on the map it is given and takes no lock. execute calls it with the writer
// lock held.
Result<QueryResult> Engine::executeOn(TableMap& tables, const Statement& st) {
    TRY(validateOn(tables, st));
    switch (st.Type) {
        case StmtType::Select:
            return execSelect(tables, st);
        case StmtType::Insert:
            return execInsert(tables, st);
        case StmtType::Update:
            return execUpdate(tables, st);
        case StmtType::Delete:
            return execDelete(tables, st);
        case StmtType::CreateTable:
            return execCreateTable(tables, st);
        case StmtType::DropTable:
            return execDropTable(tables, st);
        case StmtType::ShowTables:
            return execShowTables(tables);
        // Only Describe can get here, because validateOn has refused the types without a case.
        default:
            return execDescribe(tables, st);
    }
}

// Validation and execution happen under one hold of the lock, so a table found by the first can't
// be dropped before the second uses it. Reads have their own switch because executeOn takes a map
// it may change, while the methods called under the reader lock take theirs as const.
Result<QueryResult> Engine::execute(const Statement& st) {
    if (writes(st.Type)) {
        base::WriterLock lock(mu);
        return executeOn(tables, st);
    }
    base::ReaderLock lock(mu);
    TRY(validateOn(tables, st));
    switch (st.Type) {
        case StmtType::Select:
            return execSelect(tables, st);
        case StmtType::ShowTables:
            return execShowTables(tables);
        default:
            return execDescribe(tables, st);
    }
}

// Checks without executing. The lock is released on return, so the answer can be outdated by the
// time the statement runs, which is why execute validates again.
Result<void> Engine::Validate(const Statement& st) {
    base::ReaderLock lock(mu);
    return validateOn(tables, st);
}

QueryResult Engine::execCreateTable(TableMap& tables, const Statement& st) {
    // After validateOn this is reached just for IF NOT EXISTS on a table that is there.
    if (tables.find(st.Table) != tables.end()) return message("table already exists");
    Table t;
    t.Name = st.Table;
    t.Columns = st.ColDefs;
    // Called once the columns are set and before the table enters the map.
    t.RebuildIndexes();
    tables.emplace(st.Table, std::move(t));
    return message(base::Sprintf("table '%s' created", st.Table));
}

QueryResult Engine::execDropTable(TableMap& tables, const Statement& st) {
    auto it = tables.find(st.Table);
    if (it == tables.end()) return message("table does not exist");
    tables.erase(it);
    return message(base::Sprintf("table '%s' dropped", st.Table));
}

// Builds each row in two passes, first the generated and default cells, then the given values over
// them. For a table (a, b, c), INSERT (c, a) VALUES (7, 8) has targets {2, 0}: 7 goes to cell 2, 8
// to cell 0, and b keeps its default or null.
QueryResult Engine::execInsert(TableMap& tables, const Statement& st) {
    Table& t = tables.find(st.Table)->second;
    std::vector<int> targets;
    for (const auto& n : st.Columns) targets.push_back(t.ColIndex(n));
    // How many values of a row have a place: the length of the column list, or without one the
    // width of the table.
    size_t slots = st.Columns.empty() ? t.Columns.size() : targets.size();
    for (const auto& values : st.Values) {
        Row row(t.Columns.size());
        for (size_t c = 0; c < t.Columns.size(); ++c) {
            // The counter moves on for each inserted row, also when the statement supplies a value
            // for the column and overwrites this one below.
            if (t.Columns[c].AutoInc)
                row[c] = CellValue::Int(++t.AutoSeq);
            else if (!t.Columns[c].Default.IsNull())
                row[c] = t.Columns[c].Default;
        }
        // Both bounds matter: a short list of values leaves the remaining cells as the first pass
        // made them, and values beyond the slots aren't read.
        for (size_t j = 0; j < slots && j < values.size(); ++j) {
            size_t c = st.Columns.empty() ? j : static_cast<size_t>(targets[j]);
            row[c] = evalExprStatic(values[j]);
        }
        t.Append(std::move(row));
    }
    auto n = static_cast<int64_t>(st.Values.size());
    return message(base::Sprintf("%d row(s) inserted", n), n);
}

QueryResult Engine::execUpdate(TableMap& tables, const Statement& st) {
    Table& t = tables.find(st.Table)->second;
    std::vector<int> targets;
    for (const auto& sc : st.SetClauses) targets.push_back(t.ColIndex(sc.Column));
    int64_t matched = 0;
    auto update = [&](size_t pos) {
        // Tested for indexed rows too, since the index answers just one conjunct of the WHERE.
        if (st.Where && !evalCondition(st.Where.get(), t.Rows[pos], t.Columns)) return;
        // Counts the rows that meet the condition, whether or not a cell ends up with a different
        // value.
        ++matched;
        for (size_t i = 0; i < st.SetClauses.size(); ++i) {
            // The clauses run in order on the stored row, so a later one reads what an earlier one
            // set: after SET a = 5, b = a both cells hold 5.
            CellValue v = evalExpr(&st.SetClauses[i].Value, t.Rows[pos], t.Columns);
            // A short row has no cell for the column to set.
            auto c = static_cast<size_t>(targets[i]);
            if (c < t.Rows[pos].size()) t.Set(pos, c, std::move(v));
        }
    };
    if (auto keyed = keyedRows(t, st.Where.get(), t.Columns)) {
        // A copy: setting a key moves rows in the index being read.
        std::vector<size_t> positions(keyed->begin(), keyed->end());
        for (size_t pos : positions) update(pos);
    } else {
        // Set replaces cells and neither adds nor removes rows, so walking by position visits each
        // row once.
        for (size_t pos = 0; pos < t.Rows.size(); ++pos) update(pos);
    }
    return message(base::Sprintf("%d row(s) updated", matched), matched);
}

// Has three ways to remove rows: all of them without a WHERE, by index when a key narrows the
// search, or by a full scan. The rows that stay keep their order in each case.
QueryResult Engine::execDelete(TableMap& tables, const Statement& st) {
    Table& t = tables.find(st.Table)->second;
    size_t before = t.Rows.size();
    if (!st.Where) {
        t.Rows.clear();
    } else if (auto keyed = keyedRows(t, st.Where.get(), t.Columns)) {
        std::vector<size_t> gone;
        // Positions have to be collected in ascending order, because the loop below compares them
        // one after another with a rising row number.
        for (size_t pos : *keyed)
            if (evalCondition(st.Where.get(), t.Rows[pos], t.Columns)) gone.push_back(pos);
        // The rows after each removed one move up, in their order.
        size_t to = gone.empty() ? before : gone[0];
        // With five rows and gone = {1, 3}, to starts at 1: row 1 is skipped, row 2 moves to 1,
        // row 3 is skipped, row 4 moves to 2, and the table is cut to 3 rows. If nothing matched,
        // to equals before and the loop doesn't run.
        for (size_t from = to, g = 0; from < before; ++from) {
            if (g < gone.size() && gone[g] == from) {
                ++g;
                continue;
            }
            t.Rows[to++] = std::move(t.Rows[from]);
        }
        t.Rows.resize(to);
    } else {
        // The predicate is true for rows to keep, which gathers them at the front. A plain
        // partition could reorder them.
        auto end = std::stable_partition(t.Rows.begin(), t.Rows.end(), [&](const Row& r) {
            return !evalCondition(st.Where.get(), r, t.Columns);
        });
        t.Rows.erase(end, t.Rows.end());
    }
    // Removing rows shifts the positions the indexes hold, so they are rebuilt, but not when
    // nothing was deleted. This has to stay after all three branches.
    if (t.Rows.size() != before) t.RebuildIndexes();
    auto n = static_cast<int64_t>(before - t.Rows.size());
    return message(base::Sprintf("%d row(s) deleted", n), n);
}

QueryResult Engine::execShowTables(const TableMap& tables) {
    QueryResult r;
    r.Columns = {"table_name"};
    for (const auto& [name, t] : tables) r.Rows.push_back({CellValue::Text(name)});
    return r;
}

QueryResult Engine::execDescribe(const TableMap& tables, const Statement& st) {
    const Table& t = tables.find(st.Table)->second;
    QueryResult r;
    r.Columns = {"column", "type", "flags"};
    for (const auto& c : t.Columns) {
        std::string flags;
        if (c.PrimaryKey) flags += "PK ";
        if (c.NotNull) flags += "NOT NULL ";
        if (c.AutoInc) flags += "AUTO ";
        // Each flag is added with a trailing space, and the last is dropped here: "PK AUTO "
        // becomes "PK AUTO". The test is needed because pop_back on an empty string is undefined.
        if (!flags.empty()) flags.pop_back();
        r.Rows.push_back({CellValue::Text(c.Name), CellValue::Text(std::string(String(c.Type))),
                          CellValue::Text(std::move(flags))});
    }
    return r;
}

void Engine::applyOrderBy(std::vector<const Row*>& rows, const std::vector<struct OrderBy>& keys,
                          const std::vector<Column>& cols, size_t keep) {
    // The keys of each row are computed once; evaluation is deterministic, so this orders
    // as evaluating them at every comparison would. Equal keys keep the rows' order through
    // their positions, so the first `keep` of a bounded heap are those of a stable sort.
    struct Keyed {
        std::vector<CellValue> keys;
        size_t index;
    };
    // A strict order in which no two rows tie, as their indexes differ. DESC turns the sign of its
    // own key around and leaves the others and the final index test alone.
    auto before = [&](const Keyed& x, const Keyed& y) {
        for (size_t k = 0; k < keys.size(); ++k) {
            int c = cellCompare(x.keys[k], y.keys[k]);
            if (c != 0) return keys[k].Desc ? c > 0 : c < 0;
        }
        return x.index < y.index;
    };
    auto keyOf = [&](size_t i) {
        Keyed k{{}, i};
        k.keys.reserve(keys.size());
        for (const auto& key : keys) k.keys.push_back(evalExpr(key.Expr.get(), *rows[i], cols));
        return k;
    };
    std::vector<Keyed> keyed;
    if (keep < rows.size()) {
        // A heap of the `keep` first rows so far, the last of them on top.
        keyed.reserve(keep);
        // With keep = 2 and keys 5, 3, 4, the heap fills with 5 and 3, 5 on top. Then 4 comes
        // before 5 and replaces it, and sorting gives 3, 4.
        for (size_t i = 0; i < rows.size(); ++i) {
            Keyed k = keyOf(i);
            if (keyed.size() < keep) {
                keyed.push_back(std::move(k));
                std::push_heap(keyed.begin(), keyed.end(), before);
            } else if (keep > 0 && before(k, keyed.front())) {
                // pop_heap moves the top to the back, where the new row overwrites it, and
                // push_heap restores the heap. With keep at 0 the condition stops before front()
                // is asked of an empty vector.
                std::pop_heap(keyed.begin(), keyed.end(), before);
                keyed.back() = std::move(k);
                std::push_heap(keyed.begin(), keyed.end(), before);
            }
        }
        std::sort_heap(keyed.begin(), keyed.end(), before);
    } else {
        keyed.reserve(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) keyed.push_back(keyOf(i));
        std::sort(keyed.begin(), keyed.end(), before);
    }
    std::vector<const Row*> sorted;
    sorted.reserve(keyed.size());
    // Replaces the caller's list, which is shorter afterwards when keep was less than its length.
    for (const Keyed& k : keyed) sorted.push_back(rows[k.index]);
    rows = std::move(sorted);
}

namespace {

bool allOfWidth(const std::vector<Row>& rows, size_t width) {
    return std::all_of(rows.begin(), rows.end(), [&](const Row& r) { return r.size() == width; });
}

}  // namespace

// A row outside the positions fails the conjunct that gave them, and so the whole condition.
std::optional<std::span<const size_t>> Engine::keyedRows(const Table& t, const Expr* where,
                                                         const std::vector<Column>& cols) {
    // No value means that no index helps and the caller has to scan. An empty span is a different
    // answer: an index was used and no row has the key.
    if (!where || t.Indexes.empty()) return std::nullopt;
    std::vector<const Expr*> todo{where};
    while (!todo.empty()) {
        const Expr* e = todo.back();
        todo.pop_back();
        // Just AND is taken apart, because both its sides must hold for the whole to hold. One
        // side of an OR says nothing about rows that pass through the other.
        if (e->Type != ExprType::Binary || !e->Left || !e->Right) continue;
        if (e->Op == "AND") {
            // The right side is pushed first so that the left is popped first, and the leftmost
            // usable comparison picks the index.
            todo.push_back(e->Right.get());
            todo.push_back(e->Left.get());
            continue;
        }
        if (e->Op != "=") continue;
        // Tries the comparison both ways round, so 5 = id finds the index as id = 5 does. For a =
        // b both sides name columns and neither order qualifies.
        for (auto [ref, value] :
             {std::pair{e->Left.get(), e->Right.get()}, std::pair{e->Right.get(), e->Left.get()}}) {
            if (ref->Type != ExprType::ColumnRef || !namesNoColumn(*value)) continue;
            int c = colIndexOf(*ref, cols);
            const KeyIndex* index = c < 0 ? nullptr : t.IndexOf(static_cast<size_t>(c));
            // An empty row will do because the value names no column. The span returned refers to
            // the index's own storage, so it must be copied before the index changes.
            if (index) return index->Find(evalExpr(value, Row(), cols));
        }
    }
    return std::nullopt;
}

std::vector<Row> Engine::joinRows(const Table& from, const Table& join, const Statement& st,
                                  const std::vector<Column>& cols, ResultBudget& budget,
                                  JoinMethod method) {
    std::vector<Row> rows;
    // One buffer reused for the candidates. A pair is copied into the result only after it has
    // passed the conditions.
    Row pair;
    // False once the pairs kept pass the budget.
    auto emit = [&](const Row& a, const Row& b, bool onChecked) {
        pair.assign(a.begin(), a.end());
        pair.insert(pair.end(), b.begin(), b.end());
        if ((!st.Where || evalCondition(st.Where.get(), pair, cols)) &&
            (onChecked || !st.JoinCond || evalCondition(st.JoinCond.get(), pair, cols))) {
            // The pair that exceeds the budget is kept and the join stops, so the rows returned
            // may be incomplete. The caller must test budget.Exceeded() before using them, as
            // execSelect does.
            rows.push_back(pair);
            return budget.Take(rows.back());
        }
        return true;
    };

    // The columns of an ON condition "x = y" with x on one side and y on the other, found
    // as the evaluator finds them. Rows of another width would shift the columns of the
    // pairs, so those keep the loop.
    int fromCol = -1, joinCol = -1;
    const Expr* on = st.JoinCond.get();
    size_t width = from.Columns.size();
    if (method == JoinMethod::Best && on && on->Type == ExprType::Binary && on->Op == "=" &&
        on->Left && on->Right && on->Left->Type == ExprType::ColumnRef &&
        on->Right->Type == ExprType::ColumnRef && allOfWidth(from.Rows, width) &&
        allOfWidth(join.Rows, join.Columns.size())) {
        int l = colIndexOf(*on->Left, cols);
        int r = colIndexOf(*on->Right, cols);
        // Puts the smaller position first, so the two sides of ON may come in either order. With
        // three columns in from, positions 0 and 4 give fromCol 0 and joinCol 1. An unknown column
        // is negative, lands in l and fails the next test, as do two columns of the same table.
        if (l > r) std::swap(l, r);
        if (l >= 0 && static_cast<size_t>(l) < width && static_cast<size_t>(r) >= width) {
            fromCol = l;
            joinCol = r - static_cast<int>(width);
        }
    }

    if (fromCol < 0) {
        for (const Row& a : from.Rows)
            for (const Row& b : join.Rows)
                if (!emit(a, b, false)) return rows;
        return rows;
    }
    // Each key's rows of join in their order, so the pairs come out as the loop makes them:
    // join's own index of the column, or one made for this statement.
    KeyIndex made;
    const KeyIndex* byKey = join.IndexOf(static_cast<size_t>(joinCol));
    if (!byKey) {
        // Builds a temporary index, so join is read once here rather than once for each row of
        // from.
        made.Build(join.Rows, static_cast<size_t>(joinCol));
        byKey = &made;
    }
    for (const Row& a : from.Rows)
        for (size_t i : byKey->Find(a[static_cast<size_t>(fromCol)]))
            if (!emit(a, join.Rows[i], true)) return rows;
    return rows;
}

// Runs the query in stages: filter or join, then either grouping or ordering with OFFSET and
// LIMIT, then the output columns. Until the output is built the rows are handled as pointers, so
// nothing may resize pairs or the table in between.
Result<QueryResult> Engine::execSelect(const TableMap& tables, const Statement& st) {
    const Table& from = tables.find(st.Table)->second;
    const Table* join = st.JoinTable.empty() ? nullptr : &tables.find(st.JoinTable)->second;

    std::vector<Column> cols = from.Columns;
    if (join) {
        cols.insert(cols.end(), join->Columns.begin(), join->Columns.end());
        // Both tables may have a column of the same name. Recording the table lets a qualified
        // reference tell them apart.
        for (size_t i = 0; i < cols.size(); ++i)
            cols[i].Table = i < from.Columns.size() ? st.Table : st.JoinTable;
    }

    auto kept = [&](const Row& r) {
        return (!st.Where || evalCondition(st.Where.get(), r, cols)) &&
               (!st.JoinCond || evalCondition(st.JoinCond.get(), r, cols));
    };
    // The rows that pass, as pointers into the table (or into the join's pairs, which are
    // made here): only the rows of the result are copied.
    ResultBudget budget;
    std::vector<Row> pairs;
    std::vector<const Row*> rows;
    if (join) {
        pairs = joinRows(from, *join, st, cols, budget);
        // joinRows stops early when the budget is passed, so its rows must not be used before this
        // test.
        if (budget.Exceeded()) return budget.Refusal();
        rows.reserve(pairs.size());
        for (const Row& p : pairs) rows.push_back(&p);
    } else if (auto keyed = keyedRows(from, st.Where.get(), cols)) {
        // The index covers one conjunct, so the rest of the WHERE is still tested.
        for (size_t i : *keyed)
            if (kept(from.Rows[i])) rows.push_back(&from.Rows[i]);
    } else {
        for (const Row& row : from.Rows)
            if (kept(row)) rows.push_back(&row);
    }
    auto take = [&](const Row* p) -> Row {
        // A pair belongs to this call and is moved out, so a pointer may be taken once and its row
        // not read afterwards. Table rows are shared with other readers and have to be copied. The
        // index is computed because p is const and can't be moved from.
        if (join) return std::move(pairs[static_cast<size_t>(p - pairs.data())]);
        return *p;
    };

    QueryResult r;
    auto counted = [&]() -> Result<QueryResult> {
        // A fresh budget, as the first one measured the join's pairs and this one measures the
        // finished rows. The result is moved out at the end, so counted() has to be the last use
        // of r.
        ResultBudget out;
        for (const Row& row : r.Rows)
            if (!out.Take(row)) return out.Refusal();
        return std::move(r);
    };
    for (const auto& e : st.SelectExprs) r.Columns.push_back(e ? exprName(*e, cols) : "?");
    if (!st.GroupBy.empty() || allAggregates(st.SelectExprs)) {
        std::vector<Row> whole;
        whole.reserve(rows.size());
        for (const Row* p : rows) whole.push_back(take(p));
        if (!st.GroupBy.empty()) {
            r.Rows = applyGroupBy(st, whole, cols);
        } else {
            // Without GROUP BY the aggregates give exactly one row, even when no row passed the
            // filter.
            Row row;
            for (const auto& e : st.SelectExprs) row.push_back(computeAggregate(*e, whole, cols));
            r.Rows.push_back(std::move(row));
        }
        return counted();
    }
    if (!st.OrderBy.empty()) {
        // Only the rows up to the end of the LIMIT are ordered among themselves.
        size_t keep = rows.size();
        // LIMIT 10 OFFSET 20 needs the first 30 rows in order, fewer if there are fewer. A
        // negative offset counts as 0 and a negative limit means none. The sum is unsigned, where
        // two non-negative 64-bit integers can't overflow.
        if (st.Limit >= 0)
            keep = static_cast<size_t>(
                std::min<uint64_t>(keep, static_cast<uint64_t>(std::max<int64_t>(st.Offset, 0)) +
                                             static_cast<uint64_t>(st.Limit)));
        applyOrderBy(rows, st.OrderBy, cols, keep);
    }
    if (st.Offset > 0) {
        // An offset past the end is cut to the number of rows and leaves an empty result instead
        // of an iterator out of range.
        auto drop = std::min<uint64_t>(static_cast<uint64_t>(st.Offset), rows.size());
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    // Comes after the offset, so the limit counts the rows that remain. LIMIT 0 leaves none.
    if (st.Limit >= 0 && static_cast<uint64_t>(st.Limit) < rows.size())
        rows.resize(static_cast<size_t>(st.Limit));

    bool star = st.SelectExprs.size() == 1 && st.SelectExprs[0] &&
                st.SelectExprs[0]->Type == ExprType::Star;
    if (star) {
        r.Columns.clear();
        for (const auto& c : cols) r.Columns.push_back(c.Name);
    }
    if (star && join && st.OrderBy.empty() && st.Offset <= 0) {
        // The pairs in their own order, cut at the limit: the result itself.
        pairs.resize(rows.size());
        // With the pointers gone, the loop below adds nothing to the rows moved here.
        rows.clear();
        r.Rows = std::move(pairs);
    }
    r.Rows.reserve(rows.size());
    for (const Row* p : rows) {
        if (star) {
            r.Rows.push_back(take(p));
            continue;
        }
        Row out;
        out.reserve(st.SelectExprs.size());
        for (const auto& e : st.SelectExprs) out.push_back(evalExpr(e.get(), *p, cols));
        r.Rows.push_back(std::move(out));
    }
    if (st.Distinct) r.Rows = dedup(std::move(r.Rows));
    return counted();
}

}  // namespace zelko::db
