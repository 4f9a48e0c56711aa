// Generated programs run here and in node, where the two languages agree: arithmetic and the
// text of doubles, ASCII string methods, array methods, JSON round trips, regular expressions
// inside the syntax both engines read alike, and the order of promise reactions and timers.
// Each program prints what it computed; both sides must print the same. Where this language
// writes a number in another notation (it never uses an exponent for fractions, always for
// whole numbers of 10^15 and more), a line that is one number on both sides is compared by
// its digits and exponent instead.
//
// The seed and the number of programs come from JS_DIFF_SEED and JS_DIFF_CASES; a failure
// prints both, and the program, so that it can be run again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/proc.h"
#include "web/js/js_testing.h"

namespace zelko::js {
namespace {

constexpr uint64_t kDefaultSeed = 20261228;
constexpr int kDefaultCases = 1200;

class gen {
  public:
    explicit gen(uint64_t seed) : rng_(seed) {}

    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
    bool coin() { return pick(2) == 0; }
    template <class T, size_t N>
    const T& one(const T (&xs)[N]) {
        return xs[pick(static_cast<int>(N))];
    }

    // A number literal: small integers, halves and the usual decimal fractions.
    std::string numLit() {
        static const char* const kLits[] = {
            "0",   "1",    "2",     "3",    "7",    "10",      "255",      "1000",   "0.1",
            "0.2", "0.5",  "1.5",   "2.25", "3.75", "123.456", "1e3",      "2.5e-3", "1e-6",
            "1e5", "4096", "65535", "0.3",  "9.99", "1e10",    "123456789"};
        return one(kLits);
    }

    // An arithmetic expression over doubles, parenthesised wherever precedence could be
    // read two ways, with ** only on bases and exponents whose result is exact.
    std::string arith(int depth) {
        if (depth == 0 || pick(4) == 0) {
            std::string lit = numLit();
            return coin() ? lit : "(-" + lit + ")";
        }
        switch (pick(9)) {
            case 0:
                return "(" + arith(depth - 1) + " + " + arith(depth - 1) + ")";
            case 1:
                return "(" + arith(depth - 1) + " - " + arith(depth - 1) + ")";
            case 2:
                return arith(depth - 1) + " * " + arith(depth - 1);
            case 3:
                return "(" + arith(depth - 1) + " / " + arith(depth - 1) + ")";
            case 4:
                return "(" + arith(depth - 1) + " % " + arith(depth - 1) + ")";
            case 5: {
                static const char* const kBases[] = {"2", "(-2)", "0.5", "1.5", "3", "10"};
                const std::string base = one(kBases);
                const bool twoish = base == "2" || base == "(-2)" || base == "0.5";
                const int e = twoish ? pick(21) - 10 : pick(8);
                return "(" + base + " ** " + std::to_string(e) + ")";
            }
            case 6:
                return "(" + bits(2) + ")";
            case 7:
                return arith(depth - 1) + " + " + arith(depth - 1) + " * " + arith(depth - 1);
            default:
                return "(" + arith(depth - 1) + " < " + arith(depth - 1) + " ? " +
                       arith(depth - 1) + " : " + arith(depth - 1) + ")";
        }
    }

    // A bitwise expression whose operands stay well inside the range where the two
    // languages' integer conversions agree.
    std::string bits(int depth) {
        if (depth == 0 || pick(3) == 0) {
            static const char* const kInts[] = {"0",          "1",     "5",           "-1", "255",
                                                "-16",        "1024",  "2147483647",  "-7", "3.9",
                                                "4294967295", "65536", "-2147483648", "31"};
            return one(kInts);
        }
        static const char* const kOps[] = {"&", "|", "^", "<<", ">>", ">>>"};
        const std::string op = one(kOps);
        std::string e = bits(depth - 1) + " " + op + " " + bits(depth - 1);
        if (pick(4) == 0) e = "~(" + e + ")";
        return "(" + e + ")";
    }

    std::string asciiWord(int maxLen) {
        static const char kChars[] = "abcABC xyz-_.,01";
        std::string s;
        const int n = pick(maxLen + 1);
        for (int i = 0; i < n; ++i) s += kChars[pick(sizeof(kChars) - 1)];
        return s;
    }
    std::string quoted(const std::string& s) { return "'" + s + "'"; }
    std::string smallInt() { return std::to_string(pick(17) - 8); }

    std::string stringCase() {
        const std::string s = quoted(asciiWord(12));
        const std::string t = quoted(asciiWord(3));
        std::string e;
        switch (pick(16)) {
            case 0:
                e = s + ".slice(" + smallInt() + (coin() ? ", " + smallInt() : "") + ")";
                break;
            case 1:
                e = s + ".substring(" + smallInt() + ", " + smallInt() + ")";
                break;
            case 2:
                e = s + ".indexOf(" + t + (coin() ? ", " + smallInt() : "") + ")";
                break;
            case 3:
                e = s + ".toUpperCase() + " + s + ".toLowerCase()";
                break;
            case 4:
                e = "JSON.stringify(" + s + ".split(" + t + "))";
                break;
            case 5:
                // (an empty search with "$" in the replacement changes nothing here)
                e = s + ".replace(" + (t == "''" ? "'a'" : t) + ", '[$&]')";
                break;
            case 6:
                e = s + ".replaceAll(" + (t == "''" ? "'a'" : t) + ", '+')";
                break;
            case 7:
                e = s + ".repeat(" + std::to_string(pick(4)) + ")";
                break;
            case 8:
                e = s + ".padStart(" + std::to_string(pick(16)) + ", " + (t == "''" ? "'*'" : t) +
                    ") + '|' + " + s + ".padEnd(" + std::to_string(pick(16)) + ")";
                break;
            case 9:
                e = "'[' + ' \\t' + " + s + " + '\\n '.trim() + ']' + " + s + ".trim()";
                break;
            case 10:
                e = s + ".charAt(" + smallInt() + ") + " + s + ".charCodeAt(" +
                    std::to_string(pick(4)) + ")";
                break;
            case 11:
                e = "[" + s + ".startsWith(" + t + "), " + s + ".endsWith(" + t + "), " + s +
                    ".includes(" + t + ")].join()";
                break;
            case 12:
                e = s + ".lastIndexOf(" + t + ")";
                break;
            case 13:
                e = "`<${" + s + "}|${" + smallInt() + " * 2}>` + " + s + ".length";
                break;
            case 14:
                e = s + ".concat(" + t + ", 1, true)";
                break;
            default:
                e = s + ".at(" + smallInt() + ")";
                break;
        }
        return "console.log('' + (" + e + "));";
    }

    std::string intArray(int maxLen) {
        std::string s = "[";
        const int n = pick(maxLen + 1);
        for (int i = 0; i < n; ++i) {
            if (i) s += ", ";
            s += std::to_string(pick(21) - 5);
        }
        return s + "]";
    }

    std::string arrayCase() {
        std::string body = "var a = " + intArray(8) + ";\n";
        const int steps = 1 + pick(4);
        for (int i = 0; i < steps; ++i) {
            switch (pick(14)) {
                case 0:
                    body += "a.push(" + smallInt() + ", " + smallInt() + ");\n";
                    break;
                case 1:
                    body += "a.pop();\n";
                    break;
                case 2:
                    body += "a = a.slice(" + smallInt() + ");\n";
                    break;
                case 3:
                    body +=
                        "a.splice(" + smallInt() + ", " + std::to_string(pick(3)) + ", 9, 8);\n";
                    break;
                case 4:
                    body += "a = a.concat(" + intArray(3) + ");\n";
                    break;
                case 5:
                    body += "a.reverse();\n";
                    break;
                case 6:
                    body += std::string("a.sort(function (x, y) { return ") +
                            (coin() ? "x - y" : "y - x") + "; });\n";
                    break;
                case 7:
                    body += "a = a.map(function (x, i) { return x * 2 + i; });\n";
                    break;
                case 8:
                    body += "a = a.filter(function (x) { return x % 2 === 0; });\n";
                    break;
                case 9:
                    body += "console.log('' + a.reduce(function (s, x) { return s + x; }, 0));\n";
                    break;
                case 10:
                    body += "console.log('' + a.indexOf(" + smallInt() + ") + ' ' + a.includes(" +
                            smallInt() + "));\n";
                    break;
                case 11:
                    body += "a.unshift(" + smallInt() + ");\n";
                    break;
                case 12:
                    body += "console.log(a.join('-') + ' ' + a.length);\n";
                    break;
                default:
                    body += "a.shift();\n";
                    break;
            }
        }
        return body + "console.log(JSON.stringify(a));\n";
    }

    // A JSON value whose object keys come in the order both languages list them (sorted,
    // none integer-like), with numbers in the range where both write the same text.
    std::string jsonValue(int depth) {
        const int k = depth == 0 ? pick(4) : pick(6);
        switch (k) {
            case 0: {
                static const char* const kNums[] = {
                    "0", "-1", "3.5", "1e3", "0.001", "12345678901234", "-0.25", "2e-5", "7"};
                return one(kNums);
            }
            case 1: {
                static const char* const kStrs[] = {"\"\"",
                                                    "\"a\"",
                                                    "\"q\\\"uote\"",
                                                    "\"tab\\t\"",
                                                    "\"\\u00e9t\\u00e9\"",
                                                    "\"back\\\\slash\"",
                                                    "\"line\\nbreak\"",
                                                    "\"\\u20ac\"",
                                                    "\"\\u0001\""};
                return one(kStrs);
            }
            case 2: {
                // No null: here it is undefined, which JSON leaves out of objects.
                static const char* const kLits[] = {"true", "false"};
                return one(kLits);
            }
            case 3:
            case 4: {
                std::string s = "[";
                const int n = pick(4);
                for (int i = 0; i < n; ++i) s += (i ? "," : "") + jsonValue(depth - 1);
                return s + "]";
            }
            default: {
                static const char* const kKeys[] = {"a", "b", "c", "id", "name", "x_y", "z"};
                std::vector<std::string> keys;
                for (const char* key : kKeys) {
                    if (pick(3) == 0) keys.push_back(key);
                }
                std::string s = "{";
                for (size_t i = 0; i < keys.size(); ++i) {
                    s += (i ? "," : "") + ("\"" + keys[i] + "\":") + jsonValue(depth - 1);
                }
                return s + "}";
            }
        }
    }

    std::string jsonCase() {
        const std::string text = jsonValue(3);
        std::string lit;
        for (char c : text) {
            if (c == '\\' || c == '\'') lit += '\\';
            lit += c;
        }
        return "var v = JSON.parse('" + lit + "');\nconsole.log(JSON.stringify(v));\n" +
               "console.log(JSON.stringify(v, null, " + std::to_string(pick(4)) + "));\n" +
               "console.log(JSON.stringify(JSON.parse(JSON.stringify(v))) === "
               "JSON.stringify(v));\n";
    }

    // A pattern both engines read alike: no look-around, no back-references, no classes of
    // Unicode properties.
    // With the g flag, and in split, every match is kept non-empty: the rule for an empty
    // match right after another one differs between the two engines.
    std::string regexAtom(int depth) {
        switch (depth == 0 ? pick(5) : pick(8)) {
            case 0:
                return std::string(1, "abcxyz"[pick(6)]);
            case 1: {
                static const char* const kClasses[] = {"\\d",   "\\w", "\\s",    "[a-c]",
                                                       "[^x ]", ".",   "[0-9_]", "\\."};
                return one(kClasses);
            }
            case 2:
                return "ab";
            case 3:
                return "[xyz]";
            case 4:
                return "\\-";
            case 5: {
                nonEmpty_ = true;
                const std::string inner = regex(depth - 1);
                return open() + inner + ")";
            }
            case 6: {
                nonEmpty_ = true;
                const std::string a = regex(depth - 1);
                const std::string b = regex(depth - 1);
                return "(?:" + a + "|" + b + ")";
            }
            default: {
                nonEmpty_ = true;
                const std::string a = regexAtom(depth - 1);
                const std::string b = regexAtom(depth - 1);
                return open() + a + b + ")";
            }
        }
    }
    // A group; split here adds no pieces for groups, so its patterns get none that capture.
    std::string open() const { return noGroups_ ? "(?:" : "("; }
    // Groups hold nothing that can match empty, and repeat only in ways that cannot either:
    // what a group captures in an empty pass of a loop differs between the engines.
    std::string regex(int depth) {
        std::string r;
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
            const bool outer = nonEmpty_;
            std::string atom = regexAtom(depth);
            nonEmpty_ = outer;
            r += atom;
            if (atom[0] == '(') {
                static const char* const kGroupQuant[] = {"", "", "+", "{2}"};
                r += one(kGroupQuant);
                continue;
            }
            static const char* const kQuant[] = {"",  "",      "",   "*",  "+",
                                                 "?", "{1,2}", "+?", "*?", "{2}"};
            static const char* const kNonEmpty[] = {"", "", "", "+", "{1,2}", "+?", "{2}"};
            r += nonEmpty_ ? one(kNonEmpty) : one(kQuant);
        }
        return r;
    }

    std::string regexCase() {
        const std::string flags = pick(3) == 0 ? "gi" : (coin() ? "g" : "");
        const int form = pick(6);
        // split and every global form walk all matches.
        nonEmpty_ = !flags.empty() || form == 3;
        noGroups_ = form == 3;
        std::string re = regex(2);
        // (a global search here reads each remainder as a text of its own, so ^ matches
        // again after the first match)
        if (pick(5) == 0 && flags.empty()) re = "^" + re;
        if (pick(5) == 0) re += "$";
        const std::string lit = "/" + re + "/" + flags;
        static const char kChars[] = "abcxyz ABC01_-.";
        std::string subject;
        const int n = pick(16);
        for (int i = 0; i < n; ++i) subject += kChars[pick(sizeof(kChars) - 1)];
        const std::string s = quoted(subject);
        switch (form) {
            case 0:  // (no match is undefined here, null there)
                return "console.log(JSON.stringify(" + s + ".match(" + lit + ") || 'none'));\n";
            case 1:
                return "console.log('' + " + lit + ".test(" + s + "));\n";
            case 2:
                return "console.log(" + s + ".replace(" + lit + ", '<$&>'));\n";
            case 3:
                return "console.log(JSON.stringify(" + s + ".split(" + lit + ")));\n";
            case 4:
                return "var m = " + lit + ".exec(" + s +
                       ");\nconsole.log(m ? JSON.stringify([m.index, m[0], m[1]]) : 'none');\n";
            default:
                return "console.log('' + " + s + ".search(" + lit + "));\n";
        }
    }

    // Reactions, microtasks and timers that log in an order both loops agree on: no
    // adoption of promises by promises, no combinators, finally only at the end of a chain,
    // and no two timers due at the same time unless one callback made both (node orders
    // such ties by the wall clock): timers at the top are due at multiples of 40 ms, those
    // made one level down 5, 15 or 25 ms after their maker ran, and none further down.
    std::string delay(int depth) {
        static const char* const kTop[] = {"40", "80", "120", "160"};
        static const char* const kInner[] = {"5", "15", "25"};
        return depth == 2 ? one(kTop) : one(kInner);
    }

    std::string promiseOp(int& next, int depth) {
        const std::string tag = std::to_string(next++);
        switch (depth == 0 ? pick(5) : pick(7)) {
            case 0:
                return "log.push('s" + tag + "');";
            case 1: {
                std::string e =
                    "Promise.resolve(" + tag + ").then(function (v) { log.push('p' + v); })";
                if (coin()) e += ".then(function () { log.push('q" + tag + "'); })";
                if (pick(3) == 0) e += ".finally(function () { log.push('f" + tag + "'); })";
                return e + ";";
            }
            case 2:
                return "queueMicrotask(function () { log.push('m" + tag + "'); });";
            case 3:
                return "new Promise(function (res) { log.push('e" + tag +
                       "'); res(); }).then(function () { log.push('r" + tag + "'); });";
            case 4:
                return "Promise.reject(" + tag + ").catch(function (v) { log.push('c' + v); });";
            case 5:
                return "setTimeout(function () { log.push('t" + tag + "'); }, " + delay(depth) +
                       ");";
            default: {
                std::string inner = promiseOp(next, depth - 1) + " " + promiseOp(next, depth - 1);
                if (coin()) {
                    return "setTimeout(function () { log.push('T" + tag + "'); " + inner + " }, " +
                           delay(depth) + ");";
                }
                return "Promise.resolve().then(function () { log.push('P" + tag + "'); " + inner +
                       " });";
            }
        }
    }

    std::string promiseCase() {
        std::string body = "var log = [];\n";
        int next = 0;
        const int n = 2 + pick(5);
        for (int i = 0; i < n; ++i) body += promiseOp(next, 2) + "\n";
        body += "log.push('end');\n";
        body += "await new Promise(function (r) { setTimeout(r, 250); });\n";
        return body + "console.log(log.join(' '));\n";
    }

    std::string program(int i) {
        const int kind = i % 12;
        if (kind < 4) return "console.log('' + (" + arith(3) + "));\n";
        if (kind == 4) return "console.log('' + (" + bits(3) + "));\n";
        if (kind < 7) return stringCase() + "\n";
        if (kind == 7) return arrayCase();
        if (kind == 8) return jsonCase();
        if (kind < 11) return regexCase();
        return promiseCase();
    }

  private:
    std::mt19937_64 rng_;
    bool nonEmpty_ = false;
    bool noGroups_ = false;
};

// A number's text as sign, significant digits and decimal exponent, whatever its notation;
// empty when the text is not one finite number.
std::string numberKey(std::string_view s) {
    if (s.empty() || s.size() > 400) return "";
    std::string neg;
    if (s[0] == '-') {
        neg = "-";
        s.remove_prefix(1);
    }
    std::string digits;
    long exp10 = 0;
    bool point = false, any = false;
    size_t i = 0;
    for (; i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.'); ++i) {
        if (s[i] == '.') {
            if (point) return "";
            point = true;
            continue;
        }
        any = true;
        digits += s[i];
        if (point) --exp10;
    }
    if (!any) return "";
    if (i < s.size()) {
        if (s[i] != 'e') return "";
        const std::string rest(s.substr(i + 1));
        char* end = nullptr;
        const long e = std::strtol(rest.c_str(), &end, 10);
        if (rest.empty() || *end != '\0') return "";
        exp10 += e;
    }
    const size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) return "0";
    digits.erase(0, lead);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exp10;
    }
    return neg + digits + "e" + std::to_string(exp10 + static_cast<long>(digits.size()));
}

bool sameLine(std::string_view ours, std::string_view theirs) {
    if (ours == theirs) return true;
    const std::string a = numberKey(ours);
    return !a.empty() && a == numberKey(theirs);
}

std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const size_t nl = s.find('\n');
        out.push_back(s.substr(0, nl));
        if (nl == std::string_view::npos) break;
        s.remove_prefix(nl + 1);
    }
    return out;
}

uint64_t envOr(const char* name, uint64_t dflt) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : dflt;
}

TEST(NodeDiffTest, GeneratedPrograms) {
    const std::string node = "/usr/bin/node";
    if (::access(node.c_str(), X_OK) != 0) GTEST_SKIP() << "node is not installed";
    const uint64_t seed = envOr("JS_DIFF_SEED", kDefaultSeed);
    const int cases = static_cast<int>(envOr("JS_DIFF_CASES", kDefaultCases));

    gen g(seed);
    std::vector<std::string> programs;
    for (int i = 0; i < cases; ++i) programs.push_back(g.program(i));

    // node runs them all in one process, one after another, each in a function of its own.
    std::string file = "(async () => {\n";
    for (int i = 0; i < cases; ++i) {
        file += "console.log('@@');\ntry { await (async () => {\n" + programs[i] +
                "})(); } catch (e) { console.log('threw ' + e); }\n";
    }
    file += "})();\n";
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("zelko-js-diff-" + std::to_string(::getpid()) + ".js");
    std::ofstream(path) << file;
    // Each promise program waits a quarter of a second of node's wall clock.
    auto out = base::RunCapture({node, path.string()}, {},
                                std::chrono::minutes(1) + std::chrono::milliseconds(50) * cases);
    std::filesystem::remove(path);
    ASSERT_TRUE(out.ok()) << out.error().Message();

    std::vector<std::string_view> theirs;
    std::vector<std::string> chunks;
    for (std::string_view rest = *out; !rest.empty();) {
        const size_t at = rest.find("@@\n");
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 3);
        const size_t nextAt = rest.find("@@\n");
        chunks.emplace_back(rest.substr(0, nextAt));
        if (nextAt == std::string_view::npos) break;
    }
    ASSERT_EQ(chunks.size(), programs.size()) << "node printed:\n" << out->substr(0, 2000);

    int failures = 0;
    for (int i = 0; i < cases && failures < 40; ++i) {
        VM vm;
        vm.EnableEventLoop();
        testing::bufWriter buf;
        vm.Out = &buf;
        vm.Eval(programs[i]);
        std::string ours = buf.text;
        if (vm.Err()) ours += "threw " + vm.Err()->Message() + "\n";
        const auto a = lines(ours), b = lines(chunks[i]);
        bool same = a.size() == b.size();
        for (size_t k = 0; same && k < a.size(); ++k) same = sameLine(a[k], b[k]);
        if (!same) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ", program " << i << " of " << cases << ":\n"
                          << programs[i] << "-- ours:\n"
                          << ours << "-- node:\n"
                          << chunks[i];
        }
    }
    RecordProperty("seed", std::to_string(seed));
    RecordProperty("cases", std::to_string(cases));
}

}  // namespace
}  // namespace zelko::js
