#pragma once

// Test helpers of the page-script interpreter: running a script on a fresh VM and reading
// back its console output and its result or error as one text, tables of such runs, and
// runs in a child process for programs that would take the machine's memory.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/io.h"
#include "web/js/convert.h"
#include "web/js/vm.h"

namespace zelko::js::testing {

// Collects console output.
class bufWriter : public base::Writer {
  public:
    base::Result<void> Write(std::string_view b) override {
        text.append(b);
        writes++;
        return {};
    }
    std::string text;
    int writes = 0;
};

// Runs `src` on `vm`: the console output, then "=" and toStr of the result, or "!" and the
// error text.
inline std::string runOn(VM& vm, std::string_view src) {
    bufWriter out;
    base::Writer* was = vm.Out;
    vm.Out = &out;
    Value v = vm.Eval(src);
    vm.Out = was;
    if (vm.Err().has_value()) return out.text + "!" + vm.Err()->Message();
    return out.text + "=" + toStr(v);
}

// runOn a new VM, with a step budget when `budget` is positive.
inline std::string run(std::string_view src, int64_t budget = 0) {
    VM vm;
    vm.Budget = budget;
    return runOn(vm, src);
}

struct evalCase {
    std::string src;
    std::string want;
};

// Each script on a new VM, against runOn's text.
inline void runTable(const std::vector<evalCase>& cases) {
    for (const evalCase& c : cases) EXPECT_EQ(run(c.src), c.want) << c.src;
}

// toStr of the completion value of `src` on `vm`, or "!" and the error text; console
// output goes where vm.Out points.
inline std::string resultOn(VM& vm, std::string_view src) {
    Value v = vm.Eval(src);
    if (vm.Err().has_value()) return "!" + vm.Err()->Message();
    return toStr(v);
}

// The scripts one after another on one VM, against resultOn's text.
inline void runTableShared(const std::vector<evalCase>& cases) {
    VM vm;
    for (const evalCase& c : cases) EXPECT_EQ(resultOn(vm, c.src), c.want) << c.src;
}

// A child process stops itself past this resident size (or two minutes) instead of growing
// on, so that a fault fails the test alone.
inline constexpr long kChildRssCapKb = 2L << 20;  // 2 GB

inline long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    if (!(statm >> pages >> resident)) return 0;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline void writeAllTo(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// What a run in a child process gave: the text `body` returned, and the child's peak
// resident size.
struct childRun {
    std::string text;
    long peakKb = 0;
};

// Runs `body` in a child process. Past kChildRssCapKb the text is "!resident size passed
// 2 GB"; a child killed by a signal adds "!killed by signal N".
inline childRun runInChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return {"!pipe failed", 0};
    const pid_t pid = fork();
    if (pid < 0) return {"!fork failed", 0};
    if (pid == 0) {
        close(fds[0]);
        alarm(120);
        const int out = fds[1];
        // The child's own watchdog, never joined: past the cap it says so and ends the child.
        std::thread watch([out] {
            for (;;) {
                if (residentKb() > kChildRssCapKb) {
                    writeAllTo(out, "!resident size passed 2 GB");
                    _exit(3);
                }
                usleep(2000);
            }
        });
        writeAllTo(out, body());
        _exit(0);
    }
    close(fds[1]);
    childRun r;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        r.text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return {"!wait failed", 0};
    if (WIFSIGNALED(status)) r.text += "!killed by signal " + std::to_string(WTERMSIG(status));
    r.peakKb = ru.ru_maxrss;
    return r;
}

}  // namespace zelko::js::testing
