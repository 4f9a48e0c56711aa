// The web engine's HTTP client beside curl: 20 and 200 GETs of a 4 MiB file from nginx on
// loopback ("FetchGet4M/ours" against "FetchGet4M/linux", "FetchGet4Mx200/..."). One iteration
// is one process doing the GETs one after the other, each on a connection of its own: ours is
// this program started again with --fetch or --fetch200, calling fetch::Do and holding each
// body whole; curl gets the URLs on one command line with "Connection: close", which our client
// sends too, so neither side reuses a connection. Before timing, one GET by each side is
// compared with the file byte for byte, and curl is asked how many connections it opened. Both
// sides run under /usr/bin/time on CPU 13 and nginx (one worker, sendfile) on CPU 12; an item
// is one fetch, and each side's time includes its process's start.

#include <sched.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/strconv.h"
#include "h264_bench.h"
#include "web/fetch/fetch.h"
#include "wrk_bench.h"

namespace {

using namespace zelko;

constexpr int kNginxPort = 19083;
constexpr int kServerCPU = 12;
constexpr int kClientCPU = 13;
constexpr size_t kBodyBytes = size_t{4} << 20;

// The served file: every byte tells its place, so a piece lost, repeated or moved shows.
const std::string& content() {
    static const std::string bytes = [] {
        std::string b(kBodyBytes, '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + (i >> 11));
        return b;
    }();
    return bytes;
}

void pinTo(int cpu) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    ::sched_setaffinity(0, sizeof cpus, &cpus);
}

// Our side: `fetches` GETs of `url`, each body checked for its length.
template <int fetches>
base::Result<int64_t> fetchMany(const std::string& url) {
    for (int i = 0; i < fetches; ++i) {
        fetch::Response resp = TRY(fetch::Do("GET", url, {}, {}));
        if (resp.Status != 200 || resp.Body.size() != kBodyBytes || resp.Truncated) {
            return base::Errorf("bench: %s: %s with %d bytes", url, resp.StatusText,
                                resp.Body.size());
        }
    }
    return fetches;
}

// nginx on CPU 12 over a folder holding the 4 MiB file; the URL of the file.
struct Server : benchwrk::ServerPair {
    Server() {
        dir = bench::WorkDir();
        std::filesystem::create_directories(dir + "/site");
        std::ofstream(dir + "/site/4m.bin", std::ios::binary) << content();
        pinTo(kServerCPU);
        nginx = benchwrk::startNginx(dir, kNginxPort, 1, "  root " + dir + "/site;\n", "/4m.bin");
        pinTo(kClientCPU);
        theirs = base::Sprintf("http://127.0.0.1:%d/4m.bin", kNginxPort);
    }
};

// The server's URL once one GET by each side gave the file's bytes and curl fetched it twice
// on two connections; fails otherwise.
base::Result<std::string> served() {
    static Server server;
    static const base::Result<std::string> checked = []() -> base::Result<std::string> {
        fetch::Response ours = TRY(fetch::Do("GET", server.theirs, {}, {}));
        if (ours.Body != content()) {
            return base::Errorf("bench: our GET gave %d bytes, not the file's", ours.Body.size());
        }
        const std::string copy = server.dir + "/curl.out";
        (void)benchwrk::run("curl -s -o " + copy + " " + server.theirs);
        std::ifstream in(copy, std::ios::binary);
        const std::string theirs((std::istreambuf_iterator<char>(in)), {});
        if (theirs != content()) {
            return base::Errorf("bench: curl's GET gave %d bytes, not the file's", theirs.size());
        }
        const std::string out = benchwrk::run(
            "curl -s -o /dev/null -o /dev/null -H 'Connection: close' -w "
            "'%{http_code} %{size_download} %{num_connects}\\n' " +
            server.theirs + " " + server.theirs);
        const std::string want = base::Sprintf("200 %d 1\n", kBodyBytes);
        if (out != want + want) return base::Errorf("bench: curl gave %q, not twice %q", out, want);
        return server.theirs;
    }();
    return checked;
}

std::vector<std::string> pinned(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", std::to_string(kClientCPU)});
    return argv;
}

template <int fetches>
void FetchOurs(benchmark::State& state) {
    auto url = served();
    if (!url.ok()) return state.SkipWithError(url.error().Message().c_str());
    const char* flag = fetches == 20 ? "--fetch" : "--fetch200";
    bench::RunSide(state, pinned(bench::Self({flag, *url})), fetches);
}

template <int fetches>
void FetchCurl(benchmark::State& state) {
    auto url = served();
    if (!url.ok()) return state.SkipWithError(url.error().Message().c_str());
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-H", "Connection: close"};
    for (int i = 0; i < fetches; ++i) argv.insert(argv.end(), {"-o", "/dev/null", *url});
    bench::RunSide(state, pinned(std::move(argv)), fetches);
}

BENCHMARK(FetchOurs<20>)
    ->Name("FetchGet4M/ours")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FetchCurl<20>)
    ->Name("FetchGet4M/linux")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FetchOurs<200>)
    ->Name("FetchGet4Mx200/ours")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FetchCurl<200>)
    ->Name("FetchGet4Mx200/linux")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return zelko::bench::Main(argc, argv,
                              {{"--fetch", fetchMany<20>}, {"--fetch200", fetchMany<200>}});
}
