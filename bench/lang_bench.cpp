// The Tarvesh interpreter beside lua5.4 running the same two programs: fib(27) by plain
// recursion, and a 1,000,000-step loop of integer arithmetic that builds a short string by
// concatenation on every step. Both sides are one process per run reading the program from
// a file: ours is this program started again with "--tarvesh <file>" (a fresh interpreter,
// the built-ins registered, the file lexed, parsed and run), lua is /usr/bin/lua5.4 <file>.
// Both programs use global names on both sides, as the Tarvesh ones must.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "child_bench.h"
#include "platform/lang/interp.h"
#include "platform/lang/parser.h"

namespace {

using namespace zelko;

struct program {
    const char* name;
    const char* tarvesh;
    const char* lua;
    const char* want;  // what both print
};

const program kPrograms[] = {
    {"Fib27",
     "fn fib(n) { if n < 2 { return n }; return fib(n - 1) + fib(n - 2) }\nprint(fib(27))\n",
     "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
     "print(fib(27))\n",
     "196418\n"},
    {"Loop1M",
     "sum = 0\nn = 0\nfor i = 0; i < 1000000; i += 1 {\n"
     "  sum = (sum + i * 3) % 1000003\n  s = 'k' + i + ':' + sum\n  n = n + s.len()\n}\n"
     "print(sum, n)\n",
     "sum = 0\nn = 0\nfor i = 0, 999999 do\n"
     "  sum = (sum + i * 3) % 1000003\n  s = 'k' .. i .. ':' .. sum\n  n = n + #s\nend\n"
     "print(sum, n)\n",
     nullptr},
};

void runSide(benchmark::State& state, const program& p, bool ours) {
    const std::string file = bench::writeTemp(
        "lang", std::string(".") + p.name + (ours ? ".tv" : ".lua"), ours ? p.tarvesh : p.lua);
    std::vector<std::string> argv =
        ours ? std::vector<std::string>{bench::selfPath(), "--tarvesh", file}
             : std::vector<std::string>{"/usr/bin/lua5.4", file};
    // Each side's runs must agree with each other (the two print numbers differently).
    std::string first;
    bench::timeRuns(state, argv, p.want, first);
    std::filesystem::remove(file);
}

// The child side: runs one Tarvesh file the way `tv <file>` does.
int runTarvesh(const char* path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    auto toks = lang::Tokenize(text.str());
    if (!toks.ok()) return std::fprintf(stderr, "%s\n", toks.error().Message().c_str()), 1;
    auto prog = lang::Parse(std::move(toks).value());
    if (!prog.ok()) return std::fprintf(stderr, "%s\n", prog.error().Message().c_str()), 1;
    auto in = lang::NewInterpreter();
    if (!in->Global()->Get("print").found) {
        // A tree without the built-in set yet: the one print the programs need.
        lang::Interpreter* host = in.get();
        in->Global()->SetLocal("print",
                               lang::BuiltinVal([host](const std::vector<lang::ValueRef>& a) {
                                   std::string line;
                                   for (size_t i = 0; i < a.size(); ++i)
                                       line += (i ? " " : "") + a[i]->String();
                                   host->Emit(line + "\n");
                                   return lang::Nil();
                               }));
    }
    auto r = in->Run(prog.value());
    if (!r.ok()) return std::fprintf(stderr, "%s\n", r.error().Message().c_str()), 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--tarvesh") return runTarvesh(argv[2]);
    return zelko::bench::runSides(argc, argv, kPrograms, runSide);
}
