// The page-script interpreter beside duktape (/usr/bin/duk) running the same source files:
// loops of arithmetic, property access, closures, string building, array push and sort, a
// JSON round trip, 100,000 keys in a Map, a regular expression inside a loop, and calls:
// deep recursion (tak, ackermann), one closure called in a loop, and map/filter/reduce
// chains whose callbacks are script functions. Both sides
// are one process per run reading the program from a file: ours is this program started
// again with "--js <file>" (a fresh VM with the library installed, the step budget lifted,
// the file parsed and run), duktape's is `duk <file>`. Each program prints one line, which
// must be the same on both sides.
//
// duktape has no Map, so the Map program's duktape side runs the same steps on a plain
// object (its string-keyed table); the "Keys100k" program runs that object form on both
// sides, like for like.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_bench.h"
#include "web/js/convert.h"
#include "web/js/vm.h"

namespace {

using namespace zelko;

struct program {
    const char* name;
    const char* src;
    const char* duk;  // the duktape side when it differs; null: the same source
};

const program kPrograms[] = {
    {"Arith",
     "var s = 0;\n"
     "for (var i = 0; i < 2000000; i++) { s = (s + i * 7) % 1000003; s = s ^ (i & 255); }\n"
     "console.log(s);\n",
     nullptr},
    {"Props",
     "var o = {x: 1, y: 2, z: 3, name: 'p'};\n"
     "for (var i = 0; i < 1000000; i++) { o.x = o.y + o.z; o.y = o.x % 97; o.z = o.y + 1; }\n"
     "console.log(o.x + o.y + o.z);\n",
     nullptr},
    {"Closures",
     "function counter(step) { var n = 0; return function () { n += step; return n; }; }\n"
     "var total = 0;\n"
     "for (var i = 0; i < 100000; i++) { var c = counter(i % 7); c(); c(); total += c(); }\n"
     "console.log(total);\n",
     nullptr},
    {"Strings",
     "var s = '';\n"
     "for (var i = 0; i < 60000; i++) { s += 'ab' + (i % 10); }\n"
     "var n = 0; for (var j = 0; j < s.length; j += 1000) n += s.charCodeAt(j);\n"
     "console.log(s.length + ' ' + n);\n",
     nullptr},
    {"PushSort",
     "var a = []; var x = 12345;\n"
     "for (var i = 0; i < 200000; i++) { x = (x * 1103515245 + 12345) % 2147483648; a.push(x); }\n"
     "a.sort(function (p, q) { return p - q; });\n"
     "console.log(a[0] + ' ' + a[100000] + ' ' + a[199999]);\n",
     nullptr},
    {"JSON",
     "var rows = [];\n"
     "for (var i = 0; i < 2000; i++) rows.push({id: i, name: 'row' + i, tags: ['a', 'b'], "
     "score: i * 1.5, ok: i % 2 === 0});\n"
     "var n = 0;\n"
     "for (var k = 0; k < 20; k++) { var t = JSON.stringify(rows); rows = JSON.parse(t); n += "
     "t.length; }\n"
     "console.log(n + ' ' + rows[1999].name);\n",
     nullptr},
    {"Map100k",
     "var m = new Map();\n"
     "for (var i = 0; i < 100000; i++) m.set('k' + i, i);\n"
     "var s = 0;\n"
     "for (var j = 0; j < 100000; j++) s += m.get('k' + j);\n"
     "for (var d = 0; d < 100000; d += 2) m.delete('k' + d);\n"
     "console.log(s + ' ' + m.size + ' ' + m.has('k3'));\n",
     "var m = {}; var size = 0;\n"
     "for (var i = 0; i < 100000; i++) { if (!(('k' + i) in m)) size++; m['k' + i] = i; }\n"
     "var s = 0;\n"
     "for (var j = 0; j < 100000; j++) s += m['k' + j];\n"
     "for (var d = 0; d < 100000; d += 2) { if (('k' + d) in m) size--; delete m['k' + d]; }\n"
     "console.log(s + ' ' + size + ' ' + (('k3') in m));\n"},
    {"Keys100k",
     "var m = {}; var size = 0;\n"
     "for (var i = 0; i < 100000; i++) { if (!(('k' + i) in m)) size++; m['k' + i] = i; }\n"
     "var s = 0;\n"
     "for (var j = 0; j < 100000; j++) s += m['k' + j];\n"
     "for (var d = 0; d < 100000; d += 2) { if (('k' + d) in m) size--; delete m['k' + d]; }\n"
     "console.log(s + ' ' + size + ' ' + (('k3') in m));\n",
     nullptr},
    {"Regex",
     "var n = 0; var re = /(\\d+)-([a-z]+)/;\n"
     "for (var i = 0; i < 100000; i++) { var m = re.exec('id ' + i + '-abc' + (i % 3)); if (m) "
     "n += m[1].length + m[2].length; }\n"
     "console.log(n);\n",
     nullptr},
    {"RegexLiteral",
     "var n = 0;\n"
     "for (var i = 0; i < 100000; i++) { if (/^k(\\d+)$/.test('k' + i)) n++; }\n"
     "console.log(n);\n",
     nullptr},
    {"Tak",
     "function tak(x, y, z) {\n"
     "    if (y >= x) return z;\n"
     "    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y));\n"
     "}\n"
     "console.log(tak(24, 16, 8));\n",
     nullptr},
    {"Ackermann",
     "function ack(m, n) {\n"
     "    if (m === 0) return n + 1;\n"
     "    if (n === 0) return ack(m - 1, 1);\n"
     "    return ack(m - 1, ack(m, n - 1));\n"
     "}\n"
     "console.log(ack(3, 8));\n",
     nullptr},
    {"ClosureCalls",
     "function make() { var n = 0; return function (k) { n = (n + k) % 1000003; return n; }; }\n"
     "var f = make(); var s = 0;\n"
     "for (var i = 0; i < 100000; i++) s = f(i);\n"
     "console.log(s);\n",
     nullptr},
    {"MapFilterReduce",
     "var a = [];\n"
     "for (var i = 0; i < 1000; i++) a.push(i);\n"
     "var t = 0;\n"
     "for (var k = 0; k < 1000; k++) {\n"
     "    t += a.map(function (x) { return x * 2 + k; })\n"
     "          .filter(function (x) { return x % 3 === 0; })\n"
     "          .reduce(function (s, x) { return s + x; }, 0);\n"
     "}\n"
     "console.log(t);\n",
     nullptr},
};

// What both sides printed for each program, kept across the two sides' runs.
std::string& firstOutput(const program& p) {
    static std::vector<std::pair<const program*, std::string>> seen;
    for (auto& [q, out] : seen) {
        if (q == &p) return out;
    }
    return seen.emplace_back(&p, std::string()).second;
}

void runSide(benchmark::State& state, const program& p, bool ours) {
    const std::string src = ours || p.duk == nullptr ? p.src : p.duk;
    const std::string file =
        bench::writeTemp("js", std::string(".") + p.name + (ours ? ".ours.js" : ".duk.js"), src);
    std::vector<std::string> argv = ours ? std::vector<std::string>{bench::selfPath(), "--js", file}
                                         : std::vector<std::string>{"/usr/bin/duk", file};
    bench::timeRuns(state, argv, nullptr, firstOutput(p));
    std::filesystem::remove(file);
}

// The child side: one script file on a fresh VM, with no step budget to speak of.
int runJS(const char* path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    js::VM vm;
    vm.Budget = int64_t{1} << 60;
    vm.Eval(text.str());
    if (vm.Err()) return std::fprintf(stderr, "%s\n", vm.Err()->Message().c_str()), 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--js") return runJS(argv[2]);
    return zelko::bench::runSides(argc, argv, kPrograms, runSide);
}
