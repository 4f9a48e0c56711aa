#pragma once

// What the benchmarks that need root and namespaces of their own share: `ip` as a program,
// and a main that sets up once, measures, and says why nothing was measured when set-up
// was impossible.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/proc.h"

namespace zelko::benchns {

inline base::Result<void> ip(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    TRY(base::RunCapture(args, {}, std::chrono::seconds(10)));
    return {};
}

// Runs the registered benchmarks with `*global` pointing at what `setUp` made, or null when
// the process is not root or set-up failed (each benchmark then skips).
template <typename T, typename SetUp>
int Main(int argc, char** argv, const char* name, SetUp setUp, T*& global) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<T> setup;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "%s: not root; nothing measured\n", name);
    } else if (auto s = setUp(); !s.ok()) {
        std::fprintf(stderr, "%s: %s; nothing measured\n", name, s.error().Message().c_str());
    } else {
        setup = std::move(s).value();
        global = setup.get();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    global = nullptr;
    return 0;
}

}  // namespace zelko::benchns
