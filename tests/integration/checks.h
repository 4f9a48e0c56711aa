#pragma once

// The small kit of the integration programs that check themselves against real peers: one
// line per check ("ok: ..." or "FAIL: ..."), shell commands with their output, and the
// closing count.

#include <cstdio>
#include <string>

namespace zelko::checks {

inline int passed = 0;
inline int failed = 0;

inline void expect(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
}

struct Command {
    int status;
    std::string out;  // standard output and error together
};

inline Command run(const std::string& cmd) {
    Command c{-1, ""};
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return c;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) c.out.append(buf, n);
    c.status = ::pclose(p);
    return c;
}

inline bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// Prints the count; the exit status for main.
inline int finish() {
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

}  // namespace zelko::checks
