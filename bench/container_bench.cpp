// The container runtime beside the programs a user would otherwise pick, in the same run:
// - LayerExtract: one gzip-compressed layer of about 50 MB (1,200 files) applied to a fresh
//   directory, beside `tar -xzf` into another (the tool's time includes its process start);
// - ImagePull: that layer as an image pulled from Debian's docker-registry on loopback into
//   the store (download, digest check and extraction into a fresh tree), beside `skopeo copy`
//   of the same image to a directory followed by `tar -xzf` of its layer into a fresh tree;
//   the counter download_ms is each side's download and digest check alone (ours up to its
//   first read of the checked blob, the reference's skopeo copy);
// - ContainerRun: from the start of a container whose command is `echo hi` to that line in its
//   log, beside `unshare -m -p -f -u -i chroot <image> /bin/echo hi` to that line on its
//   output (root only); each side's end is waited for untimed before the next run. The container
//   init is the static tarmun of the release tree beside this one (build/release), as on the
//   system, where it is the running executable; without that build it is this program, which is
//   linked dynamically against some twenty libraries and says so in its label.
//   ContainerRunMounts/linux is the same reference doing the mounts ours must: an overlay of the
//   image and /proc in it, by busybox's mount, before the chroot.
// Items are layers extracted, images pulled, containers run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
#include "core/svc/containerd/containerd.h"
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

// Milliseconds since `from`.
double msSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from)
        .count();
}

// Times a pull's download and digest check from its start: the pull streams a layer into a
// temporary .blob- file in `imagesDir` while it hashes it, and reads that file for the first
// time only once the digest matched, to extract it. The first read of it ends the phase. One
// inotify instance serves every pull: closing one waits for the kernel's notification grace
// period, some 15 ms here.
class blobReads {
  public:
    explicit blobReads(const std::string& imagesDir)
        : watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (watch_.valid()) (void)::inotify_add_watch(watch_.get(), imagesDir.c_str(), IN_ACCESS);
        thread_ = std::thread([this] { run(); });
    }
    ~blobReads() {
        stop_ = true;
        thread_.join();
    }
    // At the start of a pull.
    void arm() {
        seen_ = 0;
        start_ = now();
    }
    // The phase's length in the last pull, or a negative value when no read was seen.
    double ms() const {
        const int64_t seen = seen_;
        return seen == 0 ? -1 : static_cast<double>(seen - start_) / 1e6;
    }

  private:
    static int64_t now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void run() {
        alignas(inotify_event) char buf[4096];
        while (!stop_) {
            pollfd p{watch_.get(), POLLIN, 0};
            if (::poll(&p, 1, 5) != 1) continue;
            const ssize_t n = ::read(watch_.get(), buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                if (ev->len > 0 && std::string_view(ev->name).starts_with(".blob-") && seen_ == 0)
                    seen_ = now();
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }

    base::Fd watch_;
    std::atomic<int64_t> start_{0};
    std::atomic<int64_t> seen_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_PullOurs(benchmark::State& state) {
    fixture& f = setup();
    if (!ensureRegistry(f)) return state.SkipWithError("no registry");
    container::Registry reg;
    reg.apiBase = base::Sprintf("http://127.0.0.1:%d", f.regPort);
    reg.tokenURL = base::Sprintf("http://127.0.0.1:%d/token", f.tokPort);
    reg.service = "bench";
    reg.http.timeout = std::chrono::seconds(300);
    const std::string store = f.dir + "/pulled";
    fs::create_directories(store + "/images");
    double download = 0;
    blobReads phase(store + "/images");
    for (auto _ : state) {
        // Into a fresh tree, as the reference's tar: the earlier pull's image goes untimed.
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(store + "/images/bench", ec);
        state.ResumeTiming();
        phase.arm();
        if (auto r = container::PullImage(reg, store, "bench/big:1", {}); !r.ok())
            state.SkipWithError(r.error().Message().c_str());
        download += phase.ms();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["download_ms"] = download / static_cast<double>(state.iterations());
}

// `skopeo copy` of the image to a directory, then `tar -xzf` of its layer blob (the largest
// file there) into a fresh tree: the download, check and extraction of ours.
void BM_PullSkopeo(benchmark::State& state) {
    fixture& f = setup();
    if (!ensureRegistry(f)) return state.SkipWithError("no registry");
    double download = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string tree = f.dir + base::Sprintf("/skopeo-tree%d", n++);
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(f.dir + "/skopeo", ec);
        fs::create_directories(tree);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto r = base::RunCapture({"/usr/bin/skopeo", "copy", "--quiet", "--src-tls-verify=false",
                                   base::Sprintf("docker://127.0.0.1:%d/bench/big:1", f.regPort),
                                   "dir:" + f.dir + "/skopeo"},
                                  {"PATH=/usr/bin:/bin", "HOME=" + f.dir}, std::chrono::minutes(5));
        download += msSince(start);
        if (!r.ok()) state.SkipWithError(r.error().Message().c_str());
        std::string blob;
        uintmax_t biggest = 0;
        for (const auto& e : fs::directory_iterator(f.dir + "/skopeo", ec)) {
            if (e.is_regular_file(ec) && e.file_size(ec) > biggest) {
                biggest = e.file_size(ec);
                blob = e.path().string();
            }
        }
        if (!base::RunCapture({"/bin/tar", "-xzf", blob, "-C", tree}, {}, std::chrono::minutes(5))
                 .ok())
            state.SkipWithError("tar of the layer failed");
        state.PauseTiming();
        fs::remove_all(tree, ec);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["download_ms"] = download / static_cast<double>(state.iterations());
}

// The static tarmun of the release tree beside this benchmark's tree, or empty.
std::string releaseTarmun() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    // <build>/bench/bench/container_bench -> <build>/release/src/main/tarmun
    const fs::path tree =
        fs::path(std::string(exe, static_cast<size_t>(n))).parent_path().parent_path();
    const fs::path tarmun = tree.parent_path() / "release/src/main/tarmun";
    return ::access(tarmun.c_str(), X_OK) == 0 ? tarmun.string() : std::string();
}

// Blocks until `path` holds `line`, woken by every write to it rather than by a timer.
// `watch` is an inotify instance kept for the whole benchmark: closing one waits for the
// kernel's notification grace period, some 15 ms here.
bool awaitLine(int watch, const std::string& path, std::string_view line) {
    const int wd = ::inotify_add_watch(watch, path.c_str(), IN_MODIFY);
    if (wd < 0) return false;
    bool seen = false;
    for (;;) {
        auto text = base::ReadFile(path);
        if (text.ok() && text->find(line) != std::string::npos) {
            seen = true;
            break;
        }
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) break;
        char events[4096];
        (void)::read(watch, events, sizeof events);
    }
    (void)::inotify_rm_watch(watch, wd);
    // The removal's own event.
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
    return seen;
}

void BM_RunOurs(benchmark::State& state) {
    fixture& f = setup();
    if (::getuid() != 0) return state.SkipWithError("not root");
    // Without the release build the runtime starts the container init through /proc/self/exe:
    // this program answers as the init (see main).
    const std::string tarmun = releaseTarmun();
    state.SetLabel(tarmun.empty() ? "init: this program (dynamic)" : "init: " + tarmun);
    container::Runtime rt(f.dir + "/store", "/sys/fs/cgroup",
                          tarmun.empty() ? std::string(container::kSelf) : tarmun);
    static int n = 0;  // ids stay unique across the library's calls of this function
    double started = 0;
    base::Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch.valid()) return state.SkipWithError("no inotify");
    for (auto _ : state) {
        zelko::svc::Container c;
        c.ID = base::Sprintf("%012x", n++);
        c.Name = "bench";
        c.Image = "busybox:latest";
        c.Args = {"echo", "hi"};
        const auto begin = std::chrono::steady_clock::now();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto pid = rt.Start(c, [ended](int64_t) { *ended = true; });
        started += msSince(begin);
        if (!pid.ok()) return state.SkipWithError(pid.error().Message().c_str());
        if (!awaitLine(watch.get(), f.dir + "/store/run/" + c.ID + "/log", "hi\n"))
            return state.SkipWithError("no line from the container");
        // One container at a time, as the references: its end is waited for untimed.
        state.PauseTiming();
        while (!*ended) std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    // How much of it the start itself takes, to its return; the rest is the init's.
    state.counters["start_ms"] = started / static_cast<double>(state.iterations());
}

// Runs `argv` with its output on a pipe and times it to the first `line` it writes, as ours
// is timed; its end, the namespace's teardown included, is waited for untimed.
bool runToLine(benchmark::State& state, const std::vector<std::string>& argv,
               std::string_view line) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    base::Fd readEnd(fds[0]), writeEnd(fds[1]);
    base::SpawnOptions o;
    o.path = argv.front();
    o.argv = argv;
    o.fds = {{writeEnd.get(), 1}, {writeEnd.get(), 2}};
    auto child = base::Spawn(o);
    writeEnd.reset();
    if (!child.ok()) return false;
    std::string out;
    char buf[4096];
    bool seen = false;
    for (;;) {
        if (!seen && out.find(line) != std::string::npos) {
            seen = true;
            state.PauseTiming();
        }
        const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    if (!seen) state.PauseTiming();
    auto status = child->Wait();
    state.ResumeTiming();
    return seen && out == line && status.ok() && status->Success();
}

void BM_RunUnshare(benchmark::State& state) {
    fixture& f = setup();
    if (::getuid() != 0) return state.SkipWithError("not root");
    for (auto _ : state) {
        if (!runToLine(state,
                       {"/usr/bin/unshare", "-m", "-p", "-f", "-u", "-i", "/usr/sbin/chroot",
                        f.image, "/bin/echo", "hi"},
                       "hi\n"))
            state.SkipWithError("unshare chroot echo failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// The reference with the mounts of ours: an overlay of the image, /proc in it, then the chroot.
void BM_RunUnshareMounts(benchmark::State& state) {
    fixture& f = setup();
    if (::getuid() != 0) return state.SkipWithError("not root");
    const std::string run = f.dir + "/reference";
    for (const char* d : {"upper", "work", "merged"}) fs::create_directories(run + "/" + d);
    const std::string script = base::Sprintf(
        "/bin/busybox mount -t overlay overlay -o lowerdir=%s,upperdir=%s/upper,workdir=%s/work "
        "%s/merged && /bin/busybox mount -t proc proc %s/merged/proc && "
        "exec /usr/sbin/chroot %s/merged /bin/echo hi",
        f.image, run, run, run, run, run);
    for (auto _ : state) {
        if (!runToLine(state,
                       {"/usr/bin/unshare", "-m", "-p", "-f", "-u", "-i", "/bin/busybox", "sh",
                        "-c", script},
                       "hi\n"))
            state.SkipWithError("unshare mount chroot echo failed");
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
BENCHMARK(BM_RunOurs)
    ->Name("ContainerRunMounts/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunUnshareMounts)
    ->Name("ContainerRunMounts/linux")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const char* init = std::getenv("ZELKO_CONTAINER_INIT");
    if (init && std::string_view(init) == "1") return container::ContainerInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
