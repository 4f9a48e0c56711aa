#include "platform/lang/format.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/fmt.h"
#include "base/strconv.h"
#include "base/utf8.h"

namespace zelko::lang {

namespace {

using base::internal::FmtArg;

// The formatter's view of one argument; `text` holds the text form it borrows, when it
// takes one.
FmtArg argOf(const Value& v, std::string& text, BoolArgs bools) {
    FmtArg a;
    switch (v.Type) {
        case TypeInt:
            a = base::internal::MakeFmtArg(v.Int);
            a.type = "int";
            return a;
        case TypeFloat:
            a = base::internal::MakeFmtArg(v.Float);
            a.type = "float";
            return a;
        case TypeBool:
            if (bools == BoolArgs::AsBool) {
                a = base::internal::MakeFmtArg(v.Bool);
                a.type = "bool";
                return a;
            }
            break;
        default:
            break;
    }
    text = v.String();
    a = base::internal::MakeFmtArg(std::string_view(text));
    a.type = "string";
    return a;
}

// Takes up to `budget` of the padding allowance for a width or precision of `n`.
uint64_t takeBudget(uint64_t n, size_t& budget) {
    n = std::min<uint64_t>(n, budget);
    budget -= static_cast<size_t>(n);
    return n;
}

// A star takes its width or precision from an int argument; the formatter refuses any
// other argument there, so only an int draws on the allowance.
void clampStar(FmtArg* args, size_t n, size_t& arg_num, size_t& budget) {
    if (arg_num >= n) return;
    FmtArg& a = args[arg_num++];
    if (a.kind != FmtArg::Kind::Int) return;
    const bool negative = a.i < 0;
    const uint64_t mag = negative ? ~static_cast<uint64_t>(a.i) + 1 : static_cast<uint64_t>(a.i);
    const auto kept = static_cast<int64_t>(takeBudget(mag, budget));
    a.i = negative ? -kept : kept;
}

// A run of digits at `i`, saturated far above any allowance; false when there is none.
bool readDigits(std::string_view format, size_t& i, uint64_t& n) {
    const size_t start = i;
    n = 0;
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
        n = std::min<uint64_t>(n * 10 + uint64_t(format[i] - '0'), uint64_t{1} << 60);
    return i > start;
}

// `format` with every width and precision cut to what is left of the allowance, and the
// star arguments among `args` cut the same way. It walks the format as the formatter does:
// flags, width (digits or a star), a precision after a point that is not the last byte,
// then one verb, which takes an argument unless it is a percent sign.
std::string clampPadding(std::string_view format, FmtArg* args, size_t n) {
    std::string out;
    out.reserve(format.size());
    size_t budget = kMaxFormatPadding;
    size_t arg_num = 0;
    size_t i = 0;
    auto widthOrPrecision = [&] {
        if (i < format.size() && format[i] == '*') {
            out += '*';
            ++i;
            clampStar(args, n, arg_num, budget);
            return;
        }
        uint64_t num = 0;
        if (readDigits(format, i, num)) base::strconv::AppendUint(out, takeBudget(num, budget));
    };
    while (i < format.size()) {
        const size_t pct = format.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, pct + 1 - i));
        i = pct + 1;
        while (i < format.size() &&
               std::string_view("#0+- ").find(format[i]) != std::string_view::npos)
            out += format[i++];
        widthOrPrecision();
        if (i + 1 < format.size() && format[i] == '.') {
            out += '.';
            ++i;
            widthOrPrecision();
        }
        if (i >= format.size()) break;
        const auto verb = base::utf8::DecodeRune(format.substr(i));
        const size_t len = std::max(verb.size, 1);
        if (format[i] != '%') ++arg_num;
        out.append(format.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace

std::string FormatValues(std::string_view format, std::span<const ValueRef> args, BoolArgs bools) {
    // Sized once: the arguments borrow these texts.
    std::vector<std::string> texts(args.size());
    std::vector<FmtArg> fmtArgs;
    fmtArgs.reserve(args.size());
    for (size_t k = 0; k < args.size(); ++k) fmtArgs.push_back(argOf(*args[k], texts[k], bools));
    const std::string clamped = clampPadding(format, fmtArgs.data(), fmtArgs.size());
    std::string out;
    base::internal::AppendFormat(out, clamped, fmtArgs.data(), fmtArgs.size(), nullptr);
    return out;
}

}  // namespace zelko::lang
