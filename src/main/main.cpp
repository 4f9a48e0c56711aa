// The entry of tarmun. For now it boots the kernel object model, prints the version text and
// exits; role selection comes with the boot sequence.

#include <csignal>
#include <string>

#include "base/io.h"
#include "core/buildinfo/buildinfo.h"
#include "core/kernel/kernel.h"

int main() {
    // A closed pipe or socket is an error to report where it is written, not a way to die.
    std::signal(SIGPIPE, SIG_IGN);
    zelko::kernel::BootResult boot = zelko::kernel::Boot();
    auto written = zelko::base::Stdout().Write(zelko::buildinfo::Full() + "\n");
    return written.ok() ? 0 : 1;
}
