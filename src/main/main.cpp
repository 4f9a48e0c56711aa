// The entry of tarmun. For now it boots the kernel object model, prints the version text and
// exits; role selection comes with the boot sequence.

#include <csignal>
#include <cstdlib>
#include <string>

#include "base/io.h"
#include "core/buildinfo/buildinfo.h"
#include "core/kernel/kernel.h"
#include "core/svc/service_mode.h"

int main() {
    // A closed pipe or socket is an error to report where it is written, not a way to die.
    std::signal(SIGPIPE, SIG_IGN);
    // The container init and enter roles are chosen here, before service mode.
    if (const char* svc = std::getenv("ZELKO_SVC"); svc != nullptr && *svc != '\0') {
        const char* sock = std::getenv("ZELKO_SVC_SOCK");
        return zelko::svc::RunServiceMode(svc, sock == nullptr ? "" : sock);
    }
    zelko::kernel::BootResult boot = zelko::kernel::Boot();
    auto written = zelko::base::Stdout().Write(zelko::buildinfo::Full() + "\n");
    return written.ok() ? 0 : 1;
}
