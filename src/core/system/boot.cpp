// The boot sequence: the phases in order, ending in the boot menu.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/system/internal.h"
#include "core/system/system.h"

namespace zelko::system {

int Run() {
    const bool init = isOSInit();
    std::unique_ptr<internal::bootState> st = internal::phaseEarly();
    if (init || ::getpid() == 1) {
        // Orphans are re-parented to us; children we wait for keep their status.
        auto reaper = base::StartReaper();
        if (reaper.ok()) st->reaper = std::move(reaper.value());
    }
    internal::phaseKernel(*st);
    internal::phaseServices(*st);
    internal::phasePostBoot(*st);
    if (svc::FsHost* fs = st->fsHost()) fs->Seal();
    internal::phaseInteractive(*st);
    if (init) {
        // The menu ended with no console left. The serial copier blocks on its pipe for as
        // long as the process lives, so the record is not torn down here.
        std::fflush(nullptr);
        if (::getpid() == 1) internal::parkInit();
        std::_Exit(0);
    }
    // The console's input was cut short by an over-long line (the reader said so).
    return st->scanner && st->scanner->Overlong() ? 1 : 0;
}

namespace internal {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

}  // namespace internal

}  // namespace zelko::system
