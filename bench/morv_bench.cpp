// The object store under wrk: GET of a 4 KiB and a 64 MiB object from ours against nginx
// serving the same files from the same disk ("MorvGet4K/ours" against "MorvGet4K/linux"),
// PUT of both sizes (ours only: nginx stores nothing), and the latency of an as-of GET after
// 100,000 writes to one bucket. Each iteration is one wrk run of a few seconds; its time is
// that of one request (1 / requests per second). Counters: bytes per second, and the
// process's peak resident memory, which streaming keeps flat.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "base/http.h"
#include "base/time.h"
#include "core/svc/morv.h"
#include "core/svc/morv_ops.h"
#include "storage/objstore/store.h"

namespace {

using namespace zelko;
namespace fs = std::filesystem;

constexpr const char* kToken = "bench-token";
constexpr int kNginxPort = 19080;

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

double peakRSSKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
    return 0;
}

// The two servers over one directory: ours in this process, nginx as a child.
struct Servers {
    Servers() {
        char tmpl[] = "/tmp/morv_bench.XXXXXX";
        root = ::mkdtemp(tmpl);
        auto store = objstore::NewFS(root);
        MUST(store->Put("b", "4k", std::string(4096, 'a')));
        // Streamed in, so the peak memory counter shows the serving, not the set-up.
        struct repeat final : base::Reader {
            size_t left = size_t{64} << 20;
            base::Result<size_t> Read(char* buf, size_t n) override {
                n = std::min(n, left);
                std::fill_n(buf, n, 'z');
                left -= n;
                return n;
            }
        } big;
        MUST(store->PutStream("b", "64m", big));
        svc::MorvOptions o;
        o.listen = "127.0.0.1:0";
        o.token = kToken;
        morv = svc::NewMorv(std::move(store), o);
        (void)morv->Handle(svc::request(svc::ops::morv::kStart));
        ours = "http://127.0.0.1:" + std::to_string(morv->ListeningPort());
        std::ofstream(root + "/nginx.conf")
            << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 2;\ndaemon off;\npid "
            << root << "/nginx.pid;\nerror_log " << root
            << "/nginx.err;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
            << " sendfile on;\n client_body_temp_path " << root
            << "/ngtmp;\n server {\n  listen 127.0.0.1:" << kNginxPort
            << ";\n  location /o/ { alias " << root << "/; }\n }\n}\n";
        nginx = ::fork();
        if (nginx == 0) {
            ::execlp("nginx", "nginx", "-c", (root + "/nginx.conf").c_str(), "-p", root.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        theirs = "http://127.0.0.1:" + std::to_string(kNginxPort);
        for (int i = 0; i < 100 && !base::http::Client().Get(theirs + "/o/b/4k").ok(); ++i)
            ::usleep(20000);
        std::ofstream(root + "/put4k.lua")
            << "wrk.method = \"PUT\"\nwrk.body = string.rep(\"p\", 4096)\n"
            << "wrk.headers[\"Authorization\"] = \"Bearer " << kToken
            << "\"\nrequest = function() return wrk.format(nil, "
               "\"/o/p/k\" .. math.random(1000)) end\n";
        std::ofstream(root + "/put64m.lua")
            << "wrk.method = \"PUT\"\nwrk.body = string.rep(\"p\", 64 * 1048576)\n"
            << "wrk.headers[\"Authorization\"] = \"Bearer " << kToken << "\"\n";
    }
    ~Servers() {
        if (nginx > 0) {
            ::kill(nginx, SIGTERM);
            (void)run("sleep 0.2");
        }
        morv.reset();
        fs::remove_all(root);
    }

    std::string root, ours, theirs;
    std::unique_ptr<svc::Morv> morv;
    pid_t nginx = -1;
};

Servers& servers() {
    static Servers s;
    return s;
}

// One wrk run; sets the iteration's time to that of one request.
void wrk(benchmark::State& state, const std::string& url, int conns, int secs,
         const std::string& script = "") {
    for (auto _ : state) {
        std::string cmd =
            "wrk -t2 -c" + std::to_string(conns) + " -d" + std::to_string(secs) + "s ";
        if (!script.empty()) cmd += "-s " + script + " ";
        const std::string out = run(cmd + url + " 2>&1");
        std::smatch m;
        double rps = 0;
        if (std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)")))
            rps = std::stod(m[1]);
        if (rps <= 0 || out.find("Non-2xx") != std::string::npos) {
            state.SkipWithError(("wrk: " + out).c_str());
            return;
        }
        state.SetIterationTime(1.0 / rps);
        state.counters["req/s"] = rps;
    }
    state.counters["peak_rss_KiB"] = peakRSSKiB();
}

void MorvGet4K_ours(benchmark::State& s) {
    wrk(s, servers().ours + "/o/b/4k", 16, 3);
}
void MorvGet4K_linux(benchmark::State& s) {
    wrk(s, servers().theirs + "/o/b/4k", 16, 3);
}
void MorvGet64M_ours(benchmark::State& s) {
    wrk(s, servers().ours + "/o/b/64m", 4, 5);
}
void MorvGet64M_linux(benchmark::State& s) {
    wrk(s, servers().theirs + "/o/b/64m", 4, 5);
}
void MorvPut4K_ours(benchmark::State& s) {
    wrk(s, servers().ours, 16, 3, servers().root + "/put4k.lua");
}
void MorvPut64M_ours(benchmark::State& s) {
    wrk(s, servers().ours + "/o/p/big", 2, 5, servers().root + "/put64m.lua");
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
    (void)morv->Handle(svc::request(svc::ops::morv::kStart));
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
BENCHMARK(MorvAsOfAfter100k_ours)
    ->Name("MorvAsOfAfter100k/ours")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
