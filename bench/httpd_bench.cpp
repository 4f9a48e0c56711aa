// The web server in disk mode under wrk: GET of a 4 KiB and a 5 MiB file from ours against
// nginx serving the same directory ("HttpdGet4K/ours" against "HttpdGet4K/linux"). Both
// servers run on the same two CPUs (nginx with two workers; ours, one task per connection,
// is held to them by the process's CPU mask) and wrk on two others, with the same
// connections on both sides. Each iteration is one wrk run of a few seconds; its time is
// that of one request (1 / requests per second).

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/svc/httpd/client.h"
#include "core/svc/httpd/httpd.h"
#include "wrk_bench.h"

namespace {

using namespace zelko;
namespace fs = std::filesystem;

constexpr int kNginxPort = 19081;
constexpr int kServerCPUs = 2;
const std::string kWrkPin = "taskset -c 2,3 ";

struct Servers : benchwrk::ServerPair {
    Servers() {
        // Set before any thread starts, so every task of ours and nginx inherit it.
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        for (int i = 0; i < kServerCPUs; ++i) CPU_SET(i, &cpus);
        ::sched_setaffinity(0, sizeof cpus, &cpus);
        char tmpl[] = "/tmp/httpd_bench.XXXXXX";
        dir = ::mkdtemp(tmpl);
        fs::create_directories(dir + "/site");
        std::ofstream(dir + "/site/4k.bin") << std::string(4096, 'a');
        std::ofstream(dir + "/site/5m.bin") << std::string(size_t{5} << 20, 'b');
        httpd = std::make_unique<svc::HTTPD>(nullptr, 0, dir + "/site", svc::HTTPDSettings{});
        svc::HTTPDStartArg arg;
        arg.Port = 0;
        arg.Disk = true;
        arg.Root = dir + "/site";
        svc::DirectCaller caller(*httpd);
        const svc::HTTPDStatus st =
            svc::HTTPDClient(caller).Start(arg).value_or(svc::HTTPDStatus{});
        ours = "http://127.0.0.1:" + std::to_string(st.Port);
        nginx = benchwrk::startNginx(dir, kNginxPort, kServerCPUs, "  root " + dir + "/site;\n",
                                     "/4k.bin");
        theirs = "http://127.0.0.1:" + std::to_string(kNginxPort);
    }
    std::unique_ptr<svc::HTTPD> httpd;
};

Servers& servers() {
    static Servers s;
    return s;
}

void HttpdGet4K_ours(benchmark::State& s) {
    benchwrk::wrk(s, servers().ours + "/4k.bin", 16, 3, "", kWrkPin);
}
void HttpdGet4K_linux(benchmark::State& s) {
    benchwrk::wrk(s, servers().theirs + "/4k.bin", 16, 3, "", kWrkPin);
}
void HttpdGet5M_ours(benchmark::State& s) {
    benchwrk::wrk(s, servers().ours + "/5m.bin", 8, 3, "", kWrkPin);
}
void HttpdGet5M_linux(benchmark::State& s) {
    benchwrk::wrk(s, servers().theirs + "/5m.bin", 8, 3, "", kWrkPin);
}

}  // namespace

BENCHMARK(HttpdGet4K_ours)
    ->Name("HttpdGet4K/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(HttpdGet4K_linux)
    ->Name("HttpdGet4K/linux")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(HttpdGet5M_ours)
    ->Name("HttpdGet5M/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HttpdGet5M_linux)
    ->Name("HttpdGet5M/linux")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
