// A 1 GiB put and a 1 GiB get with OpenSSH's sftp client over `sftp -D`: against ServeSFTP
// ("Put/ours", "Get/ours"; this program serves it when started as "sftp_bench --serve <home>")
// beside OpenSSH's own sftp-server ("Put/linux", "Get/linux"). Both sides write to the same
// disk-backed directory without syncing, and each transfer is one sftp process. The counter
// cpu_s is the CPU time of the client and server processes together.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sftp_bench.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kBytes = size_t{1} << 30;
constexpr const char* kServer = "/usr/lib/openssh/sftp-server";

std::string self() {
    return fs::read_symlink("/proc/self/exe").string();
}

// One home per side, each holding "big" (a hard link to the local file, for the gets), and
// a local directory with the file to put.
struct Fixture {
    fs::path top;
    std::string local, ours, theirs;

    Fixture() {
        top = fs::temp_directory_path() / ("sftp_bench." + std::to_string(::getpid()));
        local = (top / "local").string();
        ours = (top / "ours").string();
        theirs = (top / "theirs").string();
        for (const std::string& d : {local, ours, theirs}) fs::create_directories(d);
        zelko::benchsftp::WriteRandomFile(local + "/big", kBytes);
        fs::create_hard_link(local + "/big", ours + "/big");
        fs::create_hard_link(local + "/big", theirs + "/big");
        std::ofstream(top / "put") << "put big up\n";
        std::ofstream(top / "get") << "get big down\n";
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(top, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double childCPU() {
    struct rusage ru {};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void transfer(benchmark::State& state, const char* batch, bool ours) {
    Fixture& f = fixture();
    if (::access(kServer, X_OK) != 0) {
        state.SkipWithError("sftp-server is not installed (openssh-sftp-server)");
        return;
    }
    const std::string server =
        ours ? self() + " --serve " + f.ours : std::string(kServer) + " -d " + f.theirs;
    const std::string cmd = "cd " + f.local + " && sftp -q -b " + (f.top / batch).string() +
                            " -D '" + server + "' >/dev/null";
    const double cpu0 = childCPU();
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("sftp failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));  // one transfer
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
    state.counters["cpu_s"] = (childCPU() - cpu0) / static_cast<double>(state.iterations());
}

void BM_PutOurs(benchmark::State& state) {
    transfer(state, "put", true);
}
void BM_PutServer(benchmark::State& state) {
    transfer(state, "put", false);
}
void BM_GetOurs(benchmark::State& state) {
    transfer(state, "get", true);
}
void BM_GetServer(benchmark::State& state) {
    transfer(state, "get", false);
}

BENCHMARK(BM_PutOurs)
    ->Name("Put/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_PutServer)
    ->Name("Put/linux")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_GetOurs)
    ->Name("Get/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_GetServer)
    ->Name("Get/linux")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    if (zelko::benchsftp::IsServeCommand(argc, argv)) return zelko::benchsftp::Serve(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
