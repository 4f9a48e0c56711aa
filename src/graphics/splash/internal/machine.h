#pragma once

// What the splash reads and opens, behind one record so that tests run it over an in-memory
// screen, hardware trees of their own and no console.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::splash::internal {

struct Machine {
    // The default framebuffer (framebuffer::FB::Open with an empty path).
    std::function<base::Result<std::unique_ptr<framebuffer::FB>>()> openFB;
    std::string procDir;  // "/proc"
    std::string sysDir;   // "/sys"
    // The logical processors the process may use.
    std::function<int()> logicalCPUs;
    // The console device opened read-write, not as controlling terminal; -1 when it fails.
    std::function<int()> openConsole;
    // KDSETMODE on the console: 0, or -1 on failure.
    std::function<int(int fd, int mode)> setConsoleMode;
};

Machine RealMachine();
const Machine& CurrentMachine();

// The hardware summary lines of the banner, in order; a source that cannot be read gives no
// line (the CPU line falls back to the processor count).
std::vector<std::string> HardwareLines(const Machine& m);

// Replaces the machine for its lifetime; tests only, before any splash opens.
class ScopedMachine {
  public:
    explicit ScopedMachine(Machine m);
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

  private:
    Machine saved_;
};

}  // namespace zelko::splash::internal
