// Runs "containerd" over the Linux runtime, as the system installs it at program start, and
// answers one request per line of standard input: "<operation> <JSON argument>". Each reply
// is one line: "ok <data>" or "err <text>".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/svc/containerd/containerd.h"
#include "platform/container/runtime.h"

int main() {
    // Started again as a container's first process, it is the container init, as the
    // system's own executable is.
    const char* init = std::getenv("ZELKO_CONTAINER_INIT");
    if (init && std::string_view(init) == "1") return zelko::container::RunContainerInit();
    const char* enter = std::getenv("ZELKO_CONTAINER_ENTER");
    if (enter && std::string_view(enter) == "1") return zelko::container::RunContainerEnter();
    std::unique_ptr<zelko::svc::Service> mgr =
        zelko::svc::NewContainerMgr(zelko::container::RuntimeHooks());
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t blank = line.find(' ');
        zelko::svc::Msg m;
        m.Ordinal = static_cast<uint32_t>(std::stoul(line.substr(0, blank)));
        if (blank != std::string::npos) m.Data = zelko::base::json::RawJSON(line.substr(blank + 1));
        zelko::svc::Msg r = mgr->Handle(m);
        if (r.Err.empty())
            std::printf("ok %s\n", r.Data.str().c_str());
        else
            std::printf("err %s\n", r.Err.c_str());
        std::fflush(stdout);
    }
    return 0;
}
