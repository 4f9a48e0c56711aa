/*
 * Supplies the basics that SQL statements rest on: text and equality for cell values, names for
 * column types, double to integer conversion and the depth of an expression tree. String and
 * AppendTo share one rendering.
 */
#include "platform/db/statement.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::db {

void CellValue::AppendTo(std::string& out) const {
    switch (kind()) {
        case Kind::Null:
            out += "<nil>";
            break;
        case Kind::Int:
            base::strconv::AppendInt(out, AsInt());
            break;
        case Kind::Float:
            base::strconv::AppendFloat(out, AsFloat(), 'g', -1);
            break;
        case Kind::Text:
            out += AsText();
            break;
        case Kind::Bool:
            out += AsBool() ? "true" : "false";
            break;
    }
}

std::string CellValue::String() const {
    std::string out;
    AppendTo(out);
    return out;
}

// Kinds must match first, so Int(1) and Float(1) differ. Floats compare by bit pattern: a NaN
// equals an identical NaN, while 0.0 and -0.0 differ.
bool CellValue::operator==(const CellValue& o) const {
    if (kind() != o.kind()) return false;
    if (kind() == Kind::Float) {
        double a = AsFloat(), b = o.AsFloat();
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    }
    return v_ == o.v_;
}

std::string_view String(ColType t) {
    switch (t) {
        case ColType::Int:
            return "INT";
        case ColType::Float:
            return "FLOAT";
        case ColType::Text:
            return "TEXT";
        case ColType::Bool:
            return "BOOL";
    }
    return "?";
}

// Matching is exact, so words must arrive in upper case.
base::Result<ColType> ParseColType(std::string_view word) {
    if (word == "INT" || word == "INTEGER") return ColType::Int;
    if (word == "FLOAT" || word == "REAL" || word == "DOUBLE") return ColType::Float;
    if (word == "TEXT" || word == "CHAR" || word == "VARCHAR" || word == "STRING")
        return ColType::Text;
    if (word == "BOOL" || word == "BOOLEAN") return ColType::Bool;
    return base::Error::New(base::Sprintf("unknown type: %s", word),
                            base::ErrorCode::InvalidArgument);
}

// Drops the fraction (-2.9 gives -2). Casting a NaN or an out-of-range double is undefined, so
// those cases return first. The upper constant rounds to 2^63 as a double, hence >= and not >.
int64_t truncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Uses its own stack instead of recursion, so a deep tree cannot exhaust the call stack. A lone
// node counts 1, a + 1 counts 2.
int ExprDepth(const Expr& e) {
    int deepest = 0;
    std::vector<std::pair<const Expr*, int>> todo{{&e, 1}};
    while (!todo.empty()) {
        auto [x, d] = todo.back();
        todo.pop_back();
        if (d > deepest) deepest = d;
        if (x->Left) todo.push_back({x->Left.get(), d + 1});
        if (x->Right) todo.push_back({x->Right.get(), d + 1});
        for (const auto& a : x->Args)
            if (a) todo.push_back({a.get(), d + 1});
    }
    return deepest;
}

}  // namespace zelko::db
