// The built-in globals that come before the library (console, parseInt, parseFloat, isNaN),
// and the member tables of numbers and booleans.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/scope.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int digitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

double parseIntText(std::string_view s, int64_t radix) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    if ((radix == 0 || radix == 16) && i + 1 < s.size() && s[i] == '0' &&
        (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        radix = 16;
        i += 2;
    }
    if (radix == 0) radix = 10;
    double v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        const int d = digitOf(s[i]);
        if (d >= radix) break;
        v = v * static_cast<double>(radix) + d;
        any = true;
    }
    if (!any) return kNaN;
    return neg ? -v : v;
}

double parseFloatText(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    const size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (s.substr(i).substr(0, 8) == "Infinity") {
        return s[start] == '-' ? -std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::infinity();
    }
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return kNaN;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
            i = j;
        }
    }
    const std::string text(s.substr(start, i - start));
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

void VM::initBuiltins() {
    Ref<Object> console = heap_.New<Object>();
    Value log(NewNative(heap_, [this](Args args) {
        std::string line;
        for (size_t i = 0; i < args.size(); ++i) {
            if (i > 0) line += ' ';
            line += toStr(args[i]);
        }
        line += '\n';
        (void)Out->Write(line);  // console output has no one to report a failure to
        return Value();
    }));
    for (const char* name : {"log", "warn", "error", "info"}) console->Set(name, log);
    global_->set("console", Value(console));
    global_->set("parseInt", Value(NewNative(heap_, [](Args args) {
                     if (args.empty()) return Value::Num(kNaN);
                     int64_t radix = 0;
                     if (args.size() > 1) {
                         const int64_t r = toInteger(toNum(args[1]));
                         if (r >= 2 && r <= 36) radix = r;
                     }
                     return Value::Num(parseIntText(toStr(args[0]), radix));
                 })));
    global_->set("parseFloat", Value(NewNative(heap_, [](Args args) {
                     if (args.empty()) return Value::Num(kNaN);
                     return Value::Num(parseFloatText(toStr(args[0])));
                 })));
    global_->set("isNaN", Value(NewNative(heap_, [](Args args) {
                     if (args.empty()) return Value::Bool(true);
                     return Value::Bool(std::isnan(toNum(args[0])));
                 })));
}

Value numberMember(VM&, std::string_view, const Value&) {
    return Value();
}

Value boolMember(VM& vm, std::string_view name, bool b) {
    if (name == "valueOf") {
        return Value(NewNative(vm.heap(), [b](Args) { return Value::Bool(b); }));
    }
    if (name == "toString") {
        return Value(
            NewNative(vm.heap(), [b](Args) { return Value::String(b ? "true" : "false"); }));
    }
    return Value();
}

}  // namespace zelko::js
