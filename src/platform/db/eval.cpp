// The evaluator: values of expressions on one row, grouping and aggregates, LIKE.

#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/db/engine.h"

namespace zelko::db {

namespace {

// The loop variable is unsigned on purpose: plain char may be signed, and then a byte of 0x80 or
// more would be negative and pass the test.
bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Column names match without regard to case.
bool nameEqualFold(std::string_view a, std::string_view b) {
    // The ASCII comparison is used only when both names qualify; one non-ASCII byte on either side
    // sends both through Unicode lowering.
    if (isAscii(a) && isAscii(b)) return base::strings::EqualFoldASCII(a, b);
    return base::unicode::ToLower(a) == base::unicode::ToLower(b);
}

bool isDigitByte(char c) {
    return c >= '0' && c <= '9';
}

// Scanning goes on in the source after each match, so text put in by `to` is not searched again:
// replacing "a" with "aa" in "aba" gives "aabaa" and ends.
std::string replaceAll(const std::string& s, const std::string& from, const std::string& to) {
    std::string out;
    if (from.empty()) {
        // The replacement goes before every character and at the end.
        size_t i = 0;
        // With "ab" and the replacement "-" this gives "-a-b-"; an empty s gives just "-".
        while (i < s.size()) {
            out += to;
            // Stepping by the decoded size keeps a multi-byte character in one piece. The loop
            // relies on that size being at least 1 to move forward.
            int n = base::utf8::DecodeRune(std::string_view(s).substr(i)).size;
            out.append(s, i, n);
            i += n;
        }
        out += to;
        return out;
    }
    size_t i = 0;
    for (;;) {
        size_t at = s.find(from, i);
        if (at == std::string::npos) break;
        out.append(s, i, at - i);
        out += to;
        i = at + from.size();
    }
    out.append(s, i);
    return out;
}

// Positions are bytes and start at 1; a null length means up to the end. For "abcdef", start 2 and
// length 3, b is 1 and e is 4, giving "bcd". A start below 1 is treated as 1 and does not shorten
// the length.
std::string substring(const std::string& s, double start, const double* length) {
    int64_t t = truncToInt(start);
    uint64_t b = t <= 1 ? 0 : static_cast<uint64_t>(t) - 1;
    // Beyond this check size() - b is at least 1, so the subtraction below cannot wrap and substr
    // cannot throw.
    if (b >= s.size()) return "";
    if (!length) return s.substr(b);
    int64_t n = truncToInt(*length);
    if (n <= 0) return "";
    // Compares the length with what remains instead of adding first, so a huge length cannot
    // overflow b + n. With 6 bytes, b = 4 and n = 10, 10 >= 2 sets e to 6.
    uint64_t e = static_cast<uint64_t>(n) >= s.size() - b ? s.size() : b + static_cast<uint64_t>(n);
    return s.substr(b, e - b);
}

}  // namespace

// Gives a number for every kind and reports no error: NULL is 0, "12abc" is 12 and "abc" is 0. The
// numeric operators and functions below rely on this to take mixed operands.
double toFloat(const CellValue& v) {
    switch (v.kind()) {
        case CellValue::Kind::Null:
            return 0;
        case CellValue::Kind::Int:
            return static_cast<double>(v.AsInt());
        case CellValue::Kind::Float:
            return v.AsFloat();
        case CellValue::Kind::Bool:
            return v.AsBool() ? 1 : 0;
        case CellValue::Kind::Text:
            break;
    }
    // The longest plain decimal number at the start, after blanks: sign, digits, point,
    // exponent.
    const std::string& s = v.AsText();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    size_t begin = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers while "-" and "." end
    // up as 0.
    size_t digits = 0;
    while (i < s.size() && isDigitByte(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigitByte(s[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is looked at through j and accepted only if a digit follows: "1e5" is taken
        // whole, while "1e" and "1e+" leave i at the e and give 1.
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && isDigitByte(s[j])) {
            while (j < s.size() && isDigitByte(s[j])) ++j;
            i = j;
        }
    }
    // strtod sees only the part scanned above, which keeps out forms it would accept by itself:
    // "inf" has already returned 0, and "0x10" is cut to "0".
    std::string num = s.substr(begin, i - begin);
    return std::strtod(num.c_str(), nullptr);
}

// Text is judged by being empty, not by its number, so the text "0" is true while the integer 0 is
// false.
bool isTruthy(const CellValue& v) {
    switch (v.kind()) {
        case CellValue::Kind::Null:
            return false;
        case CellValue::Kind::Bool:
            return v.AsBool();
        case CellValue::Kind::Int:
            return v.AsInt() != 0;
        case CellValue::Kind::Float:
            return v.AsFloat() != 0;  // NaN is true
        case CellValue::Kind::Text:
            return !v.AsText().empty();
    }
    return false;
}

bool isString(const CellValue& v) {
    return v.kind() == CellValue::Kind::Text;
}

// Two NULLs are equal here and NULL equals nothing else. The = operator and IN both take their
// answer from this function.
bool cellEqual(const CellValue& a, const CellValue& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    if (isString(a) && isString(b)) return a.AsText() == b.AsText();
    if (a.kind() == CellValue::Kind::Int && b.kind() == CellValue::Kind::Int)
        return a.AsInt() == b.AsInt();
    // Other pairs, two floats included, are compared by printed form, not by numeric value, so a
    // change to how String() spells numbers changes which cells are equal.
    return a.String() == b.String();
}

// Text is ordered by bytes, and mixed kinds by toFloat. A result of 0 does not imply cellEqual:
// NULL against the integer 0 gives 0 here, yet cellEqual says false.
int cellCompare(const CellValue& a, const CellValue& b) {
    if (isString(a) && isString(b)) {
        int c = a.AsText().compare(b.AsText());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // Integers are compared directly because a double cannot hold every 64-bit value:
    // 9007199254740993 would round to 9007199254740992 and the two would tie.
    if (a.kind() == CellValue::Kind::Int && b.kind() == CellValue::Kind::Int)
        return a.AsInt() < b.AsInt() ? -1 : a.AsInt() > b.AsInt() ? 1 : 0;
    double x = toFloat(a), y = toFloat(b);
    if (x < y) return -1;
    if (x > y) return 1;
    return 0;
}

// Exact byte comparison without recursion, keeping one restart point. For "abcbd" and "a%bd", the
// % sets star = 1 and mark = 1; "b" fits, then "d" fails against "c", so the scan restarts at text
// positions 2 and 3, where "bd" fits.
bool likeMatch(std::string_view text, std::string_view pattern) {
    size_t i = 0, j = 0;
    size_t star = std::string_view::npos, mark = 0;
    while (i < text.size()) {
        if (j < pattern.size() && pattern[j] == '_') {
            ++i, ++j;
        } else if (j < pattern.size() && pattern[j] == text[i]) {
            ++i, ++j;
        } else if (j < pattern.size() && pattern[j] == '%') {
            star = j;
            mark = i;
            ++j;
        } else if (star != std::string_view::npos) {
            // Lets the last recorded % cover one more byte and tries the pattern after it again.
            // mark only grows, so the restarts come to an end.
            ++mark;
            i = mark;
            j = star + 1;
        } else {
            return false;
        }
    }
    while (j < pattern.size() && pattern[j] == '%') ++j;
    // The text is used up, so the pattern matches only if nothing but % was left: "ab" fits "ab%%"
    // but not "ab_".
    return j == pattern.size();
}

// Case is ignored by lowering both sides here, since likeMatch itself compares bytes exactly.
bool matchLike(std::string_view text, std::string_view pattern) {
    return likeMatch(base::unicode::ToLower(text), base::unicode::ToLower(pattern));
}

// Names are not unique: a function is labelled without its arguments, so SUM(a) and SUM(b) are
// both "SUM", and operator expressions all become "?".
std::string exprName(const Expr& e, const std::vector<Column>&) {
    switch (e.Type) {
        case ExprType::Literal:
            return e.Literal.String();
        case ExprType::ColumnRef:
            return e.ColName;
        case ExprType::Func:
            return e.FuncName;
        case ExprType::Star:
            return "*";
        default:
            return "?";
    }
}

// The first match wins when several columns share a name; -1 means none, and resolveCol tests for
// it before indexing.
int Engine::colIndexFold(std::string_view name, const std::vector<Column>& cols) {
    for (size_t i = 0; i < cols.size(); ++i)
        if (nameEqualFold(cols[i].Name, name)) return static_cast<int>(i);
    return -1;
}

// A qualifier that fits no column is not an error: the search falls back to the bare name and
// takes the first column that has it.
int Engine::colIndexOf(const Expr& ref, const std::vector<Column>& cols) {
    if (!ref.Qualifier.empty()) {
        for (size_t i = 0; i < cols.size(); ++i)
            if (!cols[i].Table.empty() && nameEqualFold(cols[i].Table, ref.Qualifier) &&
                nameEqualFold(cols[i].Name, ref.ColName))
                return static_cast<int>(i);
    }
    return colIndexFold(ref.ColName, cols);
}

// An unknown column, or a row shorter than the column list, reads as NULL rather than failing.
CellValue Engine::resolveCol(const Expr& ref, const Row& row, const std::vector<Column>& cols) {
    int i = colIndexOf(ref, cols);
    if (i >= 0 && static_cast<size_t>(i) < row.size()) return row[static_cast<size_t>(i)];
    return CellValue();
}

// Recursion passes depth + 1 at every level, here and in the operator and function helpers, which
// is what makes the depth limit hold. A null child yields NULL, so callers pass Left and Right on
// without checking them.
CellValue Engine::evalExpr(const Expr* e, const Row& row, const std::vector<Column>& cols,
                           int depth) {
    // Parsed statements are never this deep; a tree built otherwise stops here.
    if (!e || depth >= kMaxExprDepth) return CellValue();
    switch (e->Type) {
        case ExprType::Literal:
            return e->Literal;
        case ExprType::ColumnRef:
            return resolveCol(*e, row, cols);
        case ExprType::Binary:
            return evalBinaryOp(*e, row, cols, depth);
        case ExprType::Unary:
            return evalUnary(*e, row, cols, depth);
        case ExprType::Func:
            return evalFunc(*e, row, cols, depth);
        case ExprType::Star:
            return CellValue::Text("*");
        case ExprType::Between: {
            // The bounds are in Args and both ends count: 5 BETWEEN 5 AND 9 is true. With fewer
            // than two bounds the answer is false.
            double v = toFloat(evalExpr(e->Left.get(), row, cols, depth + 1));
            if (e->Args.size() < 2) return CellValue::Bool(false);
            double lo = toFloat(evalExpr(e->Args[0].get(), row, cols, depth + 1));
            double hi = toFloat(evalExpr(e->Args[1].get(), row, cols, depth + 1));
            return CellValue::Bool(v >= lo && v <= hi);
        }
        case ExprType::In: {
            // The left side is evaluated once, and list items only until the first match. An empty
            // list gives false.
            CellValue v = evalExpr(e->Left.get(), row, cols, depth + 1);
            for (const auto& a : e->Args)
                if (cellEqual(v, evalExpr(a.get(), row, cols, depth + 1)))
                    return CellValue::Bool(true);
            return CellValue::Bool(false);
        }
        case ExprType::Like:
            return CellValue::Bool(
                matchLike(evalExpr(e->Left.get(), row, cols, depth + 1).String(),
                          evalExpr(e->Right.get(), row, cols, depth + 1).String()));
        case ExprType::IsNull:
            return CellValue::Bool(evalExpr(e->Left.get(), row, cols, depth + 1).IsNull());
    }
    return CellValue();
}

// Evaluates without a row, so only literals and minus signs over numbers have a value; the rest is
// NULL. An integer stays an integer here, whereas evalUnary turns it into a float.
CellValue Engine::evalExprStatic(const Expr& e, int depth) {
    if (depth >= kMaxExprDepth) return CellValue();
    if (e.Type == ExprType::Literal) return e.Literal;
    if (e.Type == ExprType::Unary && e.Op == "-" && e.Left) {
        CellValue v = evalExprStatic(*e.Left, depth + 1);
        // The integer is negated as unsigned because negating the smallest int64_t overflows as
        // signed, which is undefined; this way it wraps back to itself.
        if (v.kind() == CellValue::Kind::Int)
            return CellValue::Int(static_cast<int64_t>(0ULL - static_cast<uint64_t>(v.AsInt())));
        if (v.kind() == CellValue::Kind::Float) return CellValue::Float(-v.AsFloat());
    }
    return CellValue();
}

// A null e evaluates to NULL and so counts as false. A caller that wants every row when there is
// no condition has to decide that before calling.
bool Engine::evalCondition(const Expr* e, const Row& row, const std::vector<Column>& cols) {
    return isTruthy(evalExpr(e, row, cols));
}

CellValue Engine::evalBinaryOp(const Expr& e, const Row& row, const std::vector<Column>& cols,
                               int depth) {
    // Both sides are evaluated before the operator is looked at, so AND and OR do not skip the
    // right one.
    CellValue l = evalExpr(e.Left.get(), row, cols, depth + 1);
    CellValue r = evalExpr(e.Right.get(), row, cols, depth + 1);
    const std::string& op = e.Op;
    if (op == "=") return CellValue::Bool(cellEqual(l, r));
    if (op == "!=" || op == "<>") return CellValue::Bool(!cellEqual(l, r));
    if (op == "AND") return CellValue::Bool(isTruthy(l) && isTruthy(r));
    if (op == "OR") return CellValue::Bool(isTruthy(l) || isTruthy(r));
    // Has to come before the conversion to numbers: one text operand makes + a concatenation, so 1
    // + "2" is the text "12", not 3.
    if (op == "+" && (isString(l) || isString(r))) return CellValue::Text(l.String() + r.String());
    // From here on operands are doubles, so +, - and * return floats even for two integers, and
    // integers beyond 2^53 may lose their last digits.
    double x = toFloat(l), y = toFloat(r);
    if (op == "<") return CellValue::Bool(x < y);
    if (op == "<=") return CellValue::Bool(x <= y);
    if (op == ">") return CellValue::Bool(x > y);
    if (op == ">=") return CellValue::Bool(x >= y);
    if (op == "+") return CellValue::Float(x + y);
    if (op == "-") return CellValue::Float(x - y);
    if (op == "*") return CellValue::Float(x * y);
    if (op == "/") return y == 0 ? CellValue() : CellValue::Float(x / y);
    if (op == "%") {
        int64_t d = truncToInt(y);
        // The divisor is tested after its conversion to an integer, because a nonzero fraction can
        // turn into 0 and an integer remainder by 0 is undefined.
        if (d == 0) return CellValue();
        // Any remainder by -1 is 0, but computing it for the smallest int64_t overflows, so the
        // answer is given directly.
        if (d == -1) return CellValue::Int(0);
        return CellValue::Int(truncToInt(x) % d);
    }
    return CellValue();
}

CellValue Engine::evalUnary(const Expr& e, const Row& row, const std::vector<Column>& cols,
                            int depth) {
    CellValue v = evalExpr(e.Left.get(), row, cols, depth + 1);
    if (e.Op == "-") return CellValue::Float(-toFloat(v));
    // Logic has two values here: NULL is not truthy, so NOT NULL is true.
    if (e.Op == "NOT") return CellValue::Bool(!isTruthy(v));
    return CellValue();
}

// Names are compared exactly, so FuncName must be in upper case. The checks on n rise from 1 to 3
// and protect the indexing in arg; a new function belongs below the check for the number of
// arguments it reads.
CellValue Engine::evalFunc(const Expr& e, const Row& row, const std::vector<Column>& cols,
                           int depth) {
    const std::string& f = e.FuncName;
    size_t n = e.Args.size();
    // Arguments are evaluated on demand, so COALESCE and IFNULL leave those after the chosen value
    // untouched.
    auto arg = [&](size_t i) { return evalExpr(e.Args[i].get(), row, cols, depth + 1); };
    if (f == "COUNT") return CellValue::Int(1);
    if (f == "CONCAT") {
        std::string out;
        for (size_t i = 0; i < n; ++i) arg(i).AppendTo(out);
        return CellValue::Text(std::move(out));
    }
    if (f == "COALESCE") {
        for (size_t i = 0; i < n; ++i)
            if (CellValue v = arg(i); !v.IsNull()) return v;
        return CellValue();
    }
    if (n < 1) return CellValue();
    if (f == "ABS") return CellValue::Float(std::fabs(toFloat(arg(0))));
    if (f == "ROUND") return CellValue::Float(std::round(toFloat(arg(0))));
    if (f == "UPPER") return CellValue::Text(base::unicode::ToUpper(arg(0).String()));
    if (f == "LOWER") return CellValue::Text(base::unicode::ToLower(arg(0).String()));
    if (f == "TRIM") return CellValue::Text(std::string(base::unicode::TrimSpace(arg(0).String())));
    // Counts bytes, the same unit SUBSTRING uses for its positions, so the two can be combined.
    if (f == "LENGTH" || f == "LEN")
        return CellValue::Int(static_cast<int64_t>(arg(0).String().size()));
    // On a single row an aggregate stands for that row's own value, as COUNT does with 1 above;
    // totals over many rows come from computeAggregate.
    if (f == "CAST" || f == "SUM" || f == "AVG" || f == "MIN" || f == "MAX") return arg(0);
    if (n < 2) return CellValue();
    if (f == "SUBSTRING" || f == "SUBSTR") {
        std::string s = arg(0).String();
        double start = toFloat(arg(1));
        if (n < 3) return CellValue::Text(substring(s, start, nullptr));
        double length = toFloat(arg(2));
        return CellValue::Text(substring(s, start, &length));
    }
    if (f == "IFNULL") {
        CellValue v = arg(0);
        return v.IsNull() ? arg(1) : v;
    }
    if (n < 3) return CellValue();
    if (f == "REPLACE") {
        std::string s = arg(0).String(), from = arg(1).String(), to = arg(2).String();
        return CellValue::Text(replaceAll(s, from, to));
    }
    return CellValue();
}

// Only a call at the top of an expression counts: SUM(a) + 1 is a Binary node and makes the result
// false. An empty list gives true.
bool Engine::allAggregates(const std::vector<ExprPtr>& list) {
    for (const auto& e : list) {
        if (!e || e->Type != ExprType::Func) return false;
        const std::string& f = e->FuncName;
        if (f != "COUNT" && f != "SUM" && f != "AVG" && f != "MIN" && f != "MAX") return false;
    }
    return true;
}

CellValue Engine::computeAggregate(const Expr& call, const std::vector<Row>& rows,
                                   const std::vector<Column>& cols) {
    const std::string& f = call.FuncName;
    const Expr* arg = call.Args.empty() ? nullptr : call.Args[0].get();
    if (f == "COUNT") {
        // COUNT(*) and COUNT without an argument count rows without evaluating anything; with
        // another argument only rows where it is not NULL count.
        if (!arg || (call.Args.size() == 1 && arg->Type == ExprType::Star))
            return CellValue::Int(static_cast<int64_t>(rows.size()));
        int64_t count = 0;
        for (const Row& r : rows)
            if (!evalExpr(arg, r, cols).IsNull()) ++count;
        return CellValue::Int(count);
    }
    if (f == "SUM" || f == "AVG") {
        double sum = 0;
        for (const Row& r : rows) sum += toFloat(evalExpr(arg, r, cols));
        if (f == "SUM") return CellValue::Float(sum);
        // Over no rows SUM is 0 but AVG is NULL, which also avoids dividing by zero.
        if (rows.empty()) return CellValue();
        return CellValue::Float(sum / static_cast<double>(rows.size()));
    }
    if (f == "MAX" || f == "MIN") {
        // Keeps the cell itself rather than its number, so the result has the kind of the chosen
        // value. The comparison is strict, so the earlier of two equal values stays. No rows give
        // NULL.
        CellValue kept;
        if (!arg) return kept;
        bool max = f == "MAX";
        for (const Row& r : rows) {
            CellValue v = evalExpr(arg, r, cols);
            if (kept.IsNull()) {
                kept = std::move(v);
                continue;
            }
            double x = toFloat(v), k = toFloat(kept);
            if (max ? x > k : x < k) kept = std::move(v);
        }
        return kept;
    }
    return CellValue();
}

std::vector<Row> Engine::applyGroupBy(const Statement& st, const std::vector<Row>& rows,
                                      const std::vector<Column>& cols) {
    // Rows are gathered here in order of first appearance, and the map only finds a group's
    // position, so the output order does not depend on hashing. Without GROUP BY expressions every
    // key is empty and all rows form one group; no rows give no groups.
    std::vector<std::vector<Row>> groups;
    std::unordered_map<std::string, size_t> index;
    for (const Row& r : rows) {
        std::string key;
        for (size_t i = 0; i < st.GroupBy.size(); ++i) {
            // The separator keeps neighbouring values apart: without it ("a", "bc") and ("ab",
            // "c") would share the key "abc".
            if (i > 0) key += '\0';
            evalExpr(st.GroupBy[i].get(), r, cols).AppendTo(key);
        }
        // groups.size() is the position the next group will take. try_emplace stores it only for a
        // new key, so the group must be appended right away for the two to stay in step.
        auto [it, fresh] = index.try_emplace(std::move(key), groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(r);
    }
    std::vector<Row> out;
    out.reserve(groups.size());
    for (const auto& g : groups) {
        Row row;
        row.reserve(st.SelectExprs.size());
        // Expressions other than calls take their value from the group's first row, so a column
        // outside GROUP BY shows what that row holds. front() is valid because a group is created
        // only together with its first row.
        for (const auto& e : st.SelectExprs) {
            if (e && e->Type == ExprType::Func)
                row.push_back(computeAggregate(*e, g, cols));
            else
                row.push_back(evalExpr(e.get(), g.front(), cols));
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace zelko::db
