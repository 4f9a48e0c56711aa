// Runs the object store service over the root directory given, built and started as boot
// builds and starts it (settings from the environment), until standard input ends.
#include <unistd.h>

#include <cstdio>

#include "core/svc/morv/client.h"
#include "core/svc/morv/morv.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morv_peer ROOT\n");
        return 2;
    }
    std::unique_ptr<zelko::svc::Service> svc = zelko::svc::NewMorv(std::string_view(argv[1]));
    zelko::svc::DirectCaller caller(*svc);
    zelko::svc::MorvClient morv(caller);
    if (auto started = morv.Start(); !started.ok()) {
        std::fprintf(stderr, "%s\n", started.error().Message().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    // The status after the stop, as the operation answers it.
    auto stopped = morv.Stop();
    std::printf("%s\n",
                stopped.ok() ? zelko::base::json::Marshal(*stopped).value_or("").c_str() : "");
    return 0;
}
