#pragma once

// The in-memory tables of one database and the executor that runs parsed statements on
// them, with the evaluator of expressions, grouping and aggregates. The executor knows
// nothing of logging or transactions: the engine's entry decides when a statement runs.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "platform/db/statement.h"
#include "platform/db/table.h"

namespace zelko::db {

// Tables by name, matched exactly; kept in byte order of the names.
using TableMap = std::map<std::string, Table, std::less<>>;

class WAL;
class Txn;

// The most bytes the rows of one statement may hold: a join's pairs and the rows of its
// result, each row counted as the larger of its encoded size and the memory it holds. A
// statement past it fails with "result too large: more than 67108864 bytes".
inline constexpr size_t kMaxResultBytes = size_t{64} << 20;

// Counts rows against the bound as a result is built.
class ResultBudget {
  public:
    ResultBudget();
    // Counts a row of `encoded` bytes on the wire that holds `held` bytes of memory; false
    // once the rows counted pass the bound.
    bool Take(size_t encoded, size_t held);
    bool Take(const Row& row);
    bool Exceeded() const { return used_ > limit_; }
    // "result too large: more than <bound> bytes", code OutOfRange.
    base::Error Refusal() const;

  private:
    size_t limit_;
    size_t used_ = 0;
};

// A row's size in a reply (its JSON array, a text's escapes counted at their longest) and
// the memory it holds.
size_t EncodedSize(const Row& row);
size_t HeldSize(const Row& row);

namespace internal {
// Test seam: the bound ResultBudget counts against from now on; 0 restores kMaxResultBytes.
void SetMaxResultBytes(size_t n);
}  // namespace internal

struct QueryResult {
    std::vector<std::string> Columns;
    std::vector<Row> Rows;
    int64_t Affected = 0;
    std::string Message;
};

class Engine {
  public:
    // The entry (durable.cpp): parses `sql`, handles BEGIN, COMMIT, ROLLBACK and CHECKPOINT,
    // queues a change into the session's open transaction, and otherwise logs and syncs a
    // checked change before it runs. Each session has a transaction of its own; the
    // session-less form is the session "". One Exec at a time (execMu).
    base::Result<QueryResult> Exec(std::string_view sql) EXCLUDES(execMu);
    base::Result<QueryResult> Exec(std::string_view session, std::string_view sql) EXCLUDES(execMu);

    // Runs one statement under the engine's lock (exclusive for changes, shared for
    // queries). A failing statement changes nothing.
    base::Result<QueryResult> execute(const Statement& st) EXCLUDES(mu);

    // Whether `st` would run on the current tables without an error, changing nothing: a
    // statement can be checked before it is logged.
    base::Result<void> Validate(const Statement& st) EXCLUDES(mu);

    // The same two steps on a caller's tables, for callers that hold their own copy or lock.
    static base::Result<void> validateOn(const TableMap& tables, const Statement& st);
    static base::Result<QueryResult> executeOn(TableMap& tables, const Statement& st);

    // The evaluator; it uses no state of the engine.
    static CellValue evalExpr(const Expr* e, const Row& row, const std::vector<Column>& cols,
                              int depth = 0);
    static CellValue evalExprStatic(const Expr& e, int depth = 0);
    static bool evalCondition(const Expr* e, const Row& row, const std::vector<Column>& cols);
    static CellValue resolveCol(const Expr& ref, const Row& row, const std::vector<Column>& cols);
    // The first of `cols` whose name matches `name` without regard to case, or -1.
    static int colIndexFold(std::string_view name, const std::vector<Column>& cols);
    // The column a reference names: with a qualifier, the first column of that table (in a
    // join's list) with its name; otherwise, or when no table of that name has it, as
    // colIndexFold finds the bare name.
    static int colIndexOf(const Expr& ref, const std::vector<Column>& cols);

    // The pairs of a join (from's cells, then join's) that pass the ON condition and WHERE,
    // in the order of a loop over from's rows and, inside it, join's rows. An ON condition
    // that is an equality of a column of each side is answered from a hash of join's rows
    // unless NestedLoop is asked for; the rows and their order are the same either way.
    enum class JoinMethod { Best, NestedLoop };
    // The pairs count against `budget`; past it the pairs made so far come back and the
    // budget tells.
    static std::vector<Row> joinRows(const Table& from, const Table& join, const Statement& st,
                                     const std::vector<Column>& cols, ResultBudget& budget,
                                     JoinMethod method = JoinMethod::Best);
    // The rows of `t` that a WHERE can keep when one of its AND-conjuncts equates an indexed
    // column with a value that names no column: the positions of the rows that hold the
    // value, from the column's index. Nothing when every row must be read.
    static std::optional<std::span<const size_t>> keyedRows(const Table& t, const Expr* where,
                                                            const std::vector<Column>& cols);
    static std::vector<Row> applyGroupBy(const Statement& st, const std::vector<Row>& rows,
                                         const std::vector<Column>& cols);
    static CellValue computeAggregate(const Expr& call, const std::vector<Row>& rows,
                                      const std::vector<Column>& cols);
    static bool allAggregates(const std::vector<ExprPtr>& list);

    base::Mutex execMu;
    base::SharedMutex mu ACQUIRED_AFTER(execMu);
    TableMap tables GUARDED_BY(mu);

    // The log (none for an engine that only runs in memory) and its directory, both set
    // before the engine is shared; the open transaction of each session.
    std::shared_ptr<WAL> wal;
    std::string walDir;
    std::map<std::string, std::shared_ptr<Txn>, std::less<>> activeTxn GUARDED_BY(execMu);

  private:
    base::Result<QueryResult> execBegin(std::string_view session) REQUIRES(execMu);
    base::Result<QueryResult> execCommit(std::string_view session) REQUIRES(execMu);
    base::Result<QueryResult> execRollbackTx(std::string_view session) REQUIRES(execMu);
    base::Result<QueryResult> execCheckpoint() REQUIRES(execMu);

    static CellValue evalBinaryOp(const Expr& e, const Row& row, const std::vector<Column>& cols,
                                  int depth);
    static CellValue evalUnary(const Expr& e, const Row& row, const std::vector<Column>& cols,
                               int depth);
    static CellValue evalFunc(const Expr& e, const Row& row, const std::vector<Column>& cols,
                              int depth);

    static base::Result<QueryResult> execSelect(const TableMap& tables, const Statement& st);
    static QueryResult execInsert(TableMap& tables, const Statement& st);
    static QueryResult execUpdate(TableMap& tables, const Statement& st);
    static QueryResult execDelete(TableMap& tables, const Statement& st);
    static QueryResult execCreateTable(TableMap& tables, const Statement& st);
    static QueryResult execDropTable(TableMap& tables, const Statement& st);
    static QueryResult execShowTables(const TableMap& tables);
    static QueryResult execDescribe(const TableMap& tables, const Statement& st);
    // Orders `rows` by `keys`, equal keys in their order, and keeps the first `keep`.
    static void applyOrderBy(std::vector<const Row*>& rows, const std::vector<struct OrderBy>& keys,
                             const std::vector<Column>& cols, size_t keep);
};

// The readings of a value used throughout the dialect.
double toFloat(const CellValue& v);
bool isTruthy(const CellValue& v);
bool isString(const CellValue& v);
// Equal: both NULL, or neither NULL with the same printed form.
bool cellEqual(const CellValue& a, const CellValue& b);
// -1, 0 or 1: texts by bytes, anything else by numeric reading (0 when either is NaN).
int cellCompare(const CellValue& a, const CellValue& b);
// LIKE: both lower-cased, then likeMatch.
bool matchLike(std::string_view text, std::string_view pattern);
// "%" any run of bytes, "_" exactly one byte; no escape.
bool likeMatch(std::string_view text, std::string_view pattern);
// A result column's name.
std::string exprName(const Expr& e, const std::vector<Column>& cols);
// DISTINCT: the rows without repeats of the same printed form, first kept.
std::vector<Row> dedup(std::vector<Row> rows);

}  // namespace zelko::db
