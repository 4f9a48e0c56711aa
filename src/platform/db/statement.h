#pragma once

// The statement model of the SQL dialect: what the parser makes of one statement text and
// what the executor runs. Statements and expressions are plain values; a Statement owns its
// expression trees.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace zelko::db {

// One value of a cell or of an expression: NULL, a 64-bit integer, a 64-bit float, a text
// or a boolean.
class CellValue {
  public:
    enum class Kind { Null, Int, Float, Text, Bool };

    CellValue() = default;
    static CellValue Int(int64_t v) { return CellValue(Rep(std::in_place_index<1>, v)); }
    static CellValue Float(double v) { return CellValue(Rep(std::in_place_index<2>, v)); }
    static CellValue Text(std::string v) {
        return CellValue(Rep(std::in_place_index<3>, std::move(v)));
    }
    static CellValue Bool(bool v) { return CellValue(Rep(std::in_place_index<4>, v)); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool IsNull() const { return v_.index() == 0; }
    int64_t AsInt() const { return std::get<1>(v_); }
    double AsFloat() const { return std::get<2>(v_); }
    const std::string& AsText() const { return std::get<3>(v_); }
    bool AsBool() const { return std::get<4>(v_); }

    // The printed form: "<nil>", decimal digits, the shortest float, the text, true/false.
    std::string String() const;
    void AppendTo(std::string& out) const;

    // Same kind and same value (floats compared by bits, so NaN equals NaN); for tests and
    // stored-state comparisons, not the dialect's "=".
    bool operator==(const CellValue& o) const;

  private:
    using Rep = std::variant<std::monostate, int64_t, double, std::string, bool>;
    explicit CellValue(Rep v) : v_(std::move(v)) {}
    Rep v_;
};

// Column types; the numbers are stored.
enum class ColType : int { Int = 0, Float = 1, Text = 2, Bool = 3 };

// "INT", "FLOAT", "TEXT", "BOOL", or "?" for any other value.
std::string_view String(ColType t);
// The type a type word names (already in upper case), or "unknown type: %s".
base::Result<ColType> ParseColType(std::string_view word);

// One column definition, also the column record of a stored table.
struct Column {
    std::string Name;
    ColType Type = ColType::Int;
    bool PrimaryKey = false;
    bool NotNull = false;
    CellValue Default;
    bool AutoInc = false;
    // Only in the column list of a join: the table the column comes from, so that a.id and
    // b.id name different columns. Never stored.
    std::string Table;
};

enum class ExprType : int {
    Literal = 0,
    ColumnRef = 1,
    Binary = 2,
    Unary = 3,
    Func = 4,
    Star = 5,
    Between = 6,
    In = 7,
    Like = 8,
    IsNull = 9,
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// One node of an expression tree; which fields a kind uses is told at ExprType's values.
struct Expr {
    ExprType Type = ExprType::Literal;
    CellValue Literal;
    std::string ColName;
    std::string Qualifier;  // a column reference's table, as written before its "."; or empty
    std::string Op;
    ExprPtr Left;
    ExprPtr Right;
    std::vector<ExprPtr> Args;
    std::string FuncName;  // upper case
};

enum class StmtType : int {
    Select = 0,
    Insert = 1,
    Update = 2,
    Delete = 3,
    CreateTable = 4,
    DropTable = 5,
    ShowTables = 8,
    Describe = 9,
    Begin = 10,
    Commit = 11,
    Rollback = 12,
    Checkpoint = 14,
};

struct OrderBy {
    ExprPtr Expr;
    bool Desc = false;
};

struct SetClause {
    std::string Column;
    struct Expr Value;
};

// One parsed statement; fields a statement does not use stay empty.
struct Statement {
    StmtType Type = StmtType::Select;
    std::string Table;
    std::vector<std::string> Columns;
    std::vector<Column> ColDefs;
    std::vector<std::vector<Expr>> Values;
    ExprPtr Where;
    std::vector<struct OrderBy> OrderBy;
    int64_t Limit = -1;
    int64_t Offset = 0;
    std::vector<ExprPtr> SelectExprs;
    std::vector<SetClause> SetClauses;
    bool IfNotExists = false;
    bool IfExists = false;
    std::string JoinTable;
    ExprPtr JoinCond;
    std::vector<ExprPtr> GroupBy;
    ExprPtr Having;
    bool Distinct = false;
};

// The deepest expression tree a statement may hold: the parser refuses deeper ones and the
// evaluator, which recurses along the tree, never goes further.
inline constexpr int kMaxExprDepth = 1000;

// The depth of an expression tree (a leaf is 1), measured without recursion so that a tree
// of any depth can be measured.
int ExprDepth(const Expr& e);

// A float truncated toward zero to a 64-bit integer; out of range saturates, NaN gives 0.
int64_t truncToInt(double v);

}  // namespace zelko::db
