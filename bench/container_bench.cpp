// The container runtime beside the programs a user would otherwise pick, in the same run:
// - LayerExtract: one gzip-compressed layer of about 50 MB (1,200 files) applied to a fresh
//   directory, beside `tar -xzf` into another (the tool's time includes its process start);
// - ImagePull: that layer as an image pulled from Debian's docker-registry on loopback into
//   the store (download, digest check and extraction), beside `skopeo copy` of the same image
//   to a directory (download and digest check, no extraction);
// - ContainerRun: from the start of a container whose command is `echo hi` to that line in its
//   log, beside `unshare -m -p -f -u -i chroot <image> /bin/echo hi` (root only).
// Items are layers extracted, images pulled, containers run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "core/svc/containerd.h"
#include "platform/container/extract.h"
#include "platform/container/init.h"
#include "platform/container/pull.h"
#include "platform/container/start.h"

namespace {

namespace base = zelko::base;
namespace container = zelko::container;
namespace fs = std::filesystem;

struct fixture {
    std::string dir;
    std::string layer;  // the .tar.gz
    std::string image;  // busybox tree for runs
    std::unique_ptr<base::Child> registry, tokens;
    int regPort = 0, tokPort = 0;
    bool pushed = false;

    ~fixture() {
        for (auto* c : {registry.get(), tokens.get()}) {
            if (c == nullptr) continue;
            (void)c->Kill(SIGKILL);
            (void)c->Wait();
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

int freePort() {
    auto out = base::RunCapture(
        {"/usr/bin/python3", "-c",
         "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"},
        {}, std::chrono::seconds(10));
    return out.ok() ? std::atoi(out->c_str()) : 0;
}

void prepare(fixture& x) {
    {
        char tmpl[] = "/tmp/container_bench.XXXXXX";
        x.dir = ::mkdtemp(tmpl);
        // About 50 MB of files: text, and binary in runs, which gzip shrinks to about half.
        const std::string tree = x.dir + "/tree";
        std::mt19937 rng(11);
        size_t total = 0;
        for (int i = 0; total < (50u << 20); ++i) {
            const std::string sub = tree + base::Sprintf("/usr/d%d/s%d", i % 20, i % 4);
            fs::create_directories(sub);
            std::string data;
            const size_t size = 4000 + rng() % 80000;
            if (i % 2 == 0) {
                while (data.size() < size)
                    data += base::Sprintf("line %d of file %d\n", data.size(), i);
            } else {
                while (data.size() < size) data.append(1 + rng() % 6, static_cast<char>(rng()));
            }
            total += data.size();
            (void)base::WriteFile(sub + base::Sprintf("/f%d", i), data, 0644);
        }
        x.layer = x.dir + "/layer.tar.gz";
        (void)base::RunCapture({"/bin/tar", "-C", tree, "-czf", x.layer, "."}, {},
                               std::chrono::minutes(5));
        // A busybox tree for the runs.
        x.image = x.dir + "/store/images/busybox/latest";
        fs::create_directories(x.image + "/bin");
        fs::create_directories(x.image + "/proc");
        std::error_code ec;
        fs::copy_file("/bin/busybox", x.image + "/bin/busybox", ec);
        for (const char* a : {"sh", "echo"})
            fs::create_symlink("busybox", x.image + "/bin/" + a, ec);
    }
}

fixture& setup() {
    static fixture f;
    static const bool ready = (prepare(f), true);
    (void)ready;
    return f;
}

// The registry, the token endpoint and the image in it, once.
bool ensureRegistry(fixture& f) {
    if (f.pushed) return true;
    f.regPort = freePort();
    f.tokPort = freePort();
    (void)base::WriteFile(
        f.dir + "/registry.yml",
        base::Sprintf("version: 0.1\nlog:\n  level: error\nstorage:\n  filesystem:\n"
                      "    rootdirectory: %s/registry\nhttp:\n  addr: 127.0.0.1:%d\n",
                      f.dir, f.regPort),
        0644);
    fs::create_directories(f.dir + "/tokens");
    (void)base::WriteFile(f.dir + "/tokens/token", "{\"token\":\"bench\"}", 0644);
    base::SpawnOptions reg;
    reg.path = "/usr/bin/docker-registry";
    reg.argv = {reg.path, "serve", f.dir + "/registry.yml"};
    auto r = base::Spawn(reg);
    if (!r.ok()) return false;
    f.registry = std::make_unique<base::Child>(std::move(r).release_value());
    base::SpawnOptions tok;
    tok.path = "/usr/bin/python3";
    tok.argv = {tok.path,    "-m",          "http.server",     "--bind",
                "127.0.0.1", "--directory", f.dir + "/tokens", std::to_string(f.tokPort)};
    auto t = base::Spawn(tok);
    if (!t.ok()) return false;
    f.tokens = std::make_unique<base::Child>(std::move(t).release_value());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto push = base::RunCapture(
        {"/usr/bin/skopeo", "copy", "--quiet", "--dest-tls-verify=false", "tarball:" + f.layer,
         base::Sprintf("docker://127.0.0.1:%d/bench/big:1", f.regPort)},
        {"PATH=/usr/bin:/bin", "HOME=" + f.dir}, std::chrono::minutes(5));
    f.pushed = push.ok();
    return f.pushed;
}

void BM_ExtractOurs(benchmark::State& state) {
    fixture& f = setup();
    int n = 0;
    for (auto _ : state) {
        const std::string root = f.dir + base::Sprintf("/ours%d", n++);
        fs::create_directories(root);
        base::Fd fd(::open(f.layer.c_str(), O_RDONLY | O_CLOEXEC));
        if (auto r = container::ExtractLayer(fd.get(), root); !r.ok())
            state.SkipWithError(r.error().Message().c_str());
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(root, ec);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ExtractTar(benchmark::State& state) {
    fixture& f = setup();
    int n = 0;
    for (auto _ : state) {
        const std::string root = f.dir + base::Sprintf("/tar%d", n++);
        fs::create_directories(root);
        if (!base::RunCapture({"/bin/tar", "-xzf", f.layer, "-C", root}, {},
                              std::chrono::minutes(5))
                 .ok())
            state.SkipWithError("tar failed");
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(root, ec);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PullOurs(benchmark::State& state) {
    fixture& f = setup();
    if (!ensureRegistry(f)) return state.SkipWithError("no registry");
    container::Registry reg;
    reg.apiBase = base::Sprintf("http://127.0.0.1:%d", f.regPort);
    reg.tokenURL = base::Sprintf("http://127.0.0.1:%d/token", f.tokPort);
    reg.service = "bench";
    reg.http.timeout = std::chrono::seconds(300);
    for (auto _ : state) {
        if (auto r = container::PullImage(reg, f.dir + "/pulled", "bench/big:1", {}); !r.ok())
            state.SkipWithError(r.error().Message().c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PullSkopeo(benchmark::State& state) {
    fixture& f = setup();
    if (!ensureRegistry(f)) return state.SkipWithError("no registry");
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(f.dir + "/skopeo", ec);
        state.ResumeTiming();
        auto r = base::RunCapture({"/usr/bin/skopeo", "copy", "--quiet", "--src-tls-verify=false",
                                   base::Sprintf("docker://127.0.0.1:%d/bench/big:1", f.regPort),
                                   "dir:" + f.dir + "/skopeo"},
                                  {"PATH=/usr/bin:/bin", "HOME=" + f.dir}, std::chrono::minutes(5));
        if (!r.ok()) state.SkipWithError(r.error().Message().c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RunOurs(benchmark::State& state) {
    fixture& f = setup();
    if (::getuid() != 0) return state.SkipWithError("not root");
    // The runtime starts the container init through /proc/self/exe: this program answers
    // as the init (see main).
    container::Runtime rt(f.dir + "/store", "/sys/fs/cgroup");
    int n = 0;
    for (auto _ : state) {
        zelko::svc::Container c;
        c.ID = base::Sprintf("%012x", n++);
        c.Name = "bench";
        c.Image = "busybox:latest";
        c.Args = {"echo", "hi"};
        auto pid = rt.Start(c, [](int64_t) {});
        if (!pid.ok()) return state.SkipWithError(pid.error().Message().c_str());
        const std::string log = f.dir + "/store/run/" + c.ID + "/log";
        for (;;) {
            auto text = base::ReadFile(log);
            if (text.ok() && text->find("hi\n") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RunUnshare(benchmark::State& state) {
    fixture& f = setup();
    if (::getuid() != 0) return state.SkipWithError("not root");
    for (auto _ : state) {
        auto r = base::RunCapture({"/usr/bin/unshare", "-m", "-p", "-f", "-u", "-i",
                                   "/usr/sbin/chroot", f.image, "/bin/echo", "hi"},
                                  {}, std::chrono::seconds(30));
        if (!r.ok() || *r != "hi\n") state.SkipWithError("unshare chroot echo failed");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ExtractOurs)->Name("LayerExtract/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractTar)->Name("LayerExtract/linux")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullOurs)->Name("ImagePull/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullSkopeo)->Name("ImagePull/linux")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunOurs)->Name("ContainerRun/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunUnshare)->Name("ContainerRun/linux")->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const char* init = std::getenv("ZELKO_CONTAINER_INIT");
    if (init && std::string_view(init) == "1") return container::ContainerInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
