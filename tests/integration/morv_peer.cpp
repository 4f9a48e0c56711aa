// Runs the object store service over the root directory given, built and started as boot
// builds and starts it (settings from the environment), until standard input ends.
#include <unistd.h>

#include <cstdio>

#include "core/svc/morv/morv.h"
#include "core/svc/morv/ops.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morv_peer ROOT\n");
        return 2;
    }
    std::unique_ptr<zelko::svc::Service> svc = zelko::svc::NewMorv(std::string_view(argv[1]));
    zelko::svc::Msg r = svc->Handle(zelko::svc::request(zelko::svc::ops::morv::kStart));
    if (!r.Err.empty()) {
        std::fprintf(stderr, "%s\n", r.Err.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    r = svc->Handle(zelko::svc::request(zelko::svc::ops::morv::kStop));
    std::printf("%s\n", r.Data.str().c_str());
    return 0;
}
