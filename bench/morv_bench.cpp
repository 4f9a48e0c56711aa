// The object store under wrk: GET of a 4 KiB and a 64 MiB object from ours against nginx
// serving the same files from the same disk ("MorvGet4K/ours" against "MorvGet4K/linux"),
// PUT of both sizes (ours only: nginx stores nothing), ten as-of GETs at once of a 64 MiB
// version, and the latency of an as-of GET after 100,000 writes to one bucket. Both servers
// run on the same two CPUs (nginx with two workers; ours, one task per connection, is held to
// them by the process's CPU mask) and wrk on two others. Each iteration is one wrk run of a
// few seconds; its time is that of one request (1 / requests per second). Counters: bytes per
// second, and the process's peak resident memory, which streaming keeps flat.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/http.h"
#include "base/time.h"
#include "core/svc/morv/client.h"
#include "core/svc/morv/morv.h"
#include "storage/objstore/store.h"
#include "wrk_bench.h"

namespace {

using namespace zelko;
namespace fs = std::filesystem;

constexpr const char* kToken = "bench-token";
constexpr int kNginxPort = 19080;
constexpr int kServerCPUs[] = {11, 12};
const std::string kWrkPin = "taskset -c 13,14 ";

// A reader of `left` copies of one byte.
struct repeat final : base::Reader {
    repeat(size_t n, char c) : left(n), c(c) {}
    base::Result<size_t> Read(char* buf, size_t n) override {
        n = std::min(n, left);
        std::fill_n(buf, n, c);
        left -= n;
        return n;
    }
    size_t left;
    const char c;
};

// The two servers over one directory: ours in this process, nginx as a child.
struct Servers : benchwrk::ServerPair {
    Servers() {
        // Set before any thread starts, so every task of ours and nginx inherit it.
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        for (int c : kServerCPUs) CPU_SET(c, &cpus);
        ::sched_setaffinity(0, sizeof cpus, &cpus);
        char tmpl[] = "/tmp/morv_bench.XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto store = objstore::NewFS(dir);
        MUST(store->Put("b", "4k", std::string(4096, 'a')));
        // Streamed in, so the peak memory counter shows the serving, not the set-up.
        repeat big(size_t{64} << 20, 'z');
        MUST(store->PutStream("b", "64m", big));
        // A 64 MiB version in the history, read back as of a time between two puts.
        repeat old(size_t{64} << 20, 'o'), replaced(size_t{64} << 20, 'n');
        MUST(store->PutStream("b", "old64m", old));
        const base::Time between = base::Now();
        MUST(store->PutStream("b", "old64m", replaced));
        asOf = "/o/b/old64m?asof=" + base::http::QueryEscape(base::FormatRFC3339Nano(between));
        svc::MorvOptions o;
        o.listen = "127.0.0.1:0";
        o.token = kToken;
        morv = svc::NewMorv(std::move(store), o);
        svc::DirectCaller caller(*morv);
        (void)svc::MorvClient(caller).Start();
        ours = "http://127.0.0.1:" + std::to_string(morv->ListeningPort());
        nginx = benchwrk::startNginx(dir, kNginxPort, 2, "  location /o/ { alias " + dir + "/; }\n",
                                     "/o/b/4k");
        theirs = "http://127.0.0.1:" + std::to_string(kNginxPort);
        std::ofstream(dir + "/put4k.lua")
            << "wrk.method = \"PUT\"\nwrk.body = string.rep(\"p\", 4096)\n"
            << "wrk.headers[\"Authorization\"] = \"Bearer " << kToken
            << "\"\nrequest = function() return wrk.format(nil, "
               "\"/o/p/k\" .. math.random(1000)) end\n";
        std::ofstream(dir + "/put64m.lua")
            << "wrk.method = \"PUT\"\nwrk.body = string.rep(\"p\", 64 * 1048576)\n"
            << "wrk.headers[\"Authorization\"] = \"Bearer " << kToken << "\"\n";
        // Each side has served each object once before it is timed, and ours only serves
        // objects whose change time is settled: nginx's page cache is warm the same way.
        ::sleep(3);
        for (const char* path : {"/o/b/4k", "/o/b/64m"}) {
            (void)base::http::Client().Get(ours + path);
            (void)base::http::Client().Get(theirs + path);
        }
    }
    std::unique_ptr<svc::Morv> morv;
    std::string asOf;  // the path of the as-of read of "old64m"
};

Servers& servers() {
    static Servers s;
    return s;
}

using benchwrk::wrk;

void MorvGet4K_ours(benchmark::State& s) {
    wrk(s, servers().ours + "/o/b/4k", 16, 3, "", kWrkPin);
}
void MorvGet4K_linux(benchmark::State& s) {
    wrk(s, servers().theirs + "/o/b/4k", 16, 3, "", kWrkPin);
}
void MorvGet64M_ours(benchmark::State& s) {
    wrk(s, servers().ours + "/o/b/64m", 4, 5, "", kWrkPin);
}
void MorvGet64M_linux(benchmark::State& s) {
    wrk(s, servers().theirs + "/o/b/64m", 4, 5, "", kWrkPin);
}
void MorvPut4K_ours(benchmark::State& s) {
    wrk(s, servers().ours, 16, 3, servers().dir + "/put4k.lua", kWrkPin);
}
void MorvPut64M_ours(benchmark::State& s) {
    wrk(s, servers().ours + "/o/p/big", 2, 5, servers().dir + "/put64m.lua", kWrkPin);
}
// Ten as-of reads of the 64 MiB version at once; the peak memory counter is this run's own
// (the high-water mark is reset before it).
void MorvAsOf64MTen_ours(benchmark::State& s) {
    Servers& srv = servers();
    std::ofstream("/proc/self/clear_refs") << "5";
    wrk(s, srv.ours + srv.asOf, 10, 5, "", kWrkPin);
}

// As-of reads of one key in a bucket whose history holds 100,000 writes (on tmpfs, so the
// set-up's syncs are quick; the read itself is what is timed).
void MorvAsOfAfter100k_ours(benchmark::State& state) {
    const std::string base = fs::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    const std::string root = base + "/morv_asof_" + std::to_string(::getpid());
    auto store = objstore::NewFS(root);
    base::Time mid;
    for (int i = 0; i < 100000; ++i) {
        MUST(store->Put("hist", "k" + std::to_string(i % 100), "v" + std::to_string(i)));
        if (i == 50000) mid = base::Now();
    }
    svc::MorvOptions o;
    o.listen = "127.0.0.1:0";
    auto morv = svc::NewMorv(std::move(store), o);
    svc::DirectCaller caller(*morv);
    (void)svc::MorvClient(caller).Start();
    const std::string url = "http://127.0.0.1:" + std::to_string(morv->ListeningPort()) +
                            "/o/hist/k7?asof=" + std::to_string(mid.Unix());
    base::http::Client client;
    for (auto _ : state) {
        const base::MonoTime t0 = base::MonoNow();
        auto r = client.Get(url);
        if (!r.ok() || r->status != 200) {
            state.SkipWithError("as-of get failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(base::MonoNow() - t0).count());
    }
    morv.reset();
    fs::remove_all(root);
}

}  // namespace

BENCHMARK(MorvGet4K_ours)
    ->Name("MorvGet4K/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(MorvGet4K_linux)
    ->Name("MorvGet4K/linux")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(MorvGet64M_ours)
    ->Name("MorvGet64M/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MorvGet64M_linux)
    ->Name("MorvGet64M/linux")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MorvPut4K_ours)
    ->Name("MorvPut4K/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(MorvPut64M_ours)
    ->Name("MorvPut64M/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MorvAsOf64MTen_ours)
    ->Name("MorvAsOf64MTen/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MorvAsOfAfter100k_ours)
    ->Name("MorvAsOfAfter100k/ours")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
