// The file manager's listing of a 10,000-entry folder, as the window does it when it opens the
// folder: the file service's list operation through the process-wide caller, the reply decoded
// into entries, the check of every name, and the sort (folders first, then by lower-case
// name). Beside it, the same listing of a host folder holding the same 10,000 names and sizes:
// readdir, one fstatat per entry for its kind and size (the two fields the window shows), and
// the same sort. Both sides run in this process: neither starts a process per listing.
//
// The goal is a listing under 100 ms, so that opening a folder of that size in the window does
// not keep its callback waiting noticeably.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "apps/files/internal/veskar.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"

namespace {

namespace files = zelko::files;
namespace svc = zelko::svc;

constexpr int kEntries = 10000;
constexpr int kFolders = 1000;  // the first kFolders names are folders, the rest files

struct entry {
    std::string name;
    bool isDir = false;
    int size = 0;
};

// Mixed-case names in a shuffled order, so that the sort has real work on both sides.
std::vector<entry> entriesToList() {
    std::vector<entry> out;
    std::mt19937 rng(20261229);
    for (int i = 0; i < kEntries; i++) {
        entry e;
        char name[48];
        std::snprintf(name, sizeof name, "%s%05d%s", (rng() % 2) != 0U ? "Report-" : "report-",
                      static_cast<int>(rng() % 100000), i < kFolders ? "" : ".txt");
        e.name = std::string(name) + "-" + std::to_string(i);
        e.isDir = i < kFolders;
        e.size = e.isDir ? 0 : static_cast<int>(rng() % 4096);
        out.push_back(std::move(e));
    }
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

struct fixture {
    std::unique_ptr<svc::FsHost> host = svc::NewFsHost();
    std::string hostDir;
    bool ok = false;

    fixture() {
        const std::vector<entry> list = entriesToList();
        if (!host->EnsureDir("/big").ok()) return;
        for (const entry& e : list) {
            const std::string path = "/big/" + e.name;
            const auto made =
                e.isDir ? host->EnsureDir(path) : host->EnsureFile(path, std::string(e.size, 'x'));
            if (!made.ok()) return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string templ =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/files_bench.XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) return;
        hostDir = templ;
        for (const entry& e : list) {
            const std::string path = hostDir + "/" + e.name;
            if (e.isDir) {
                if (::mkdir(path.c_str(), 0755) != 0) return;
                continue;
            }
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return;
            const bool sized = ::ftruncate(fd, e.size) == 0;
            ::close(fd);
            if (!sized) return;
        }
        ok = true;
    }
    ~fixture() {
        if (hostDir.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(hostDir, ec);
    }
};

fixture& shared() {
    static fixture f;
    return f;
}

void Veskar10kOurs(benchmark::State& state) {
    fixture& f = shared();
    if (!f.ok) {
        state.SkipWithError("files_bench: could not build the folders");
        return;
    }
    zelko::deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*f.host));
    files::internal::veskarApp app;
    app.cwd = "/big";
    for (auto _ : state) {
        app.load();
        benchmark::DoNotOptimize(app.entries.data());
    }
    zelko::deskenv::SetSvc(nullptr);
    if (app.entries.size() != static_cast<size_t>(kEntries)) {
        state.SkipWithError("files_bench: the window listed the wrong number of entries");
        return;
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.counters["entries"] = static_cast<double>(app.entries.size());
}

void Veskar10kLinux(benchmark::State& state) {
    fixture& f = shared();
    if (!f.ok) {
        state.SkipWithError("files_bench: could not build the folders");
        return;
    }
    size_t listed = 0;
    for (auto _ : state) {
        std::vector<svc::DirEntry> entries;
        DIR* d = ::opendir(f.hostDir.c_str());
        if (d == nullptr) {
            state.SkipWithError("files_bench: opendir failed");
            return;
        }
        const int dfd = ::dirfd(d);
        while (const dirent* de = ::readdir(d)) {
            const std::string_view name = de->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            svc::DirEntry e;
            e.Name = std::string(name);
            e.IsDir = S_ISDIR(st.st_mode);
            e.Size = e.IsDir ? 0 : st.st_size;
            entries.push_back(std::move(e));
        }
        ::closedir(d);
        files::internal::sortEntries(entries);
        listed = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    if (listed != static_cast<size_t>(kEntries)) {
        state.SkipWithError("files_bench: the host listing has the wrong number of entries");
        return;
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.counters["entries"] = static_cast<double>(listed);
}

BENCHMARK(Veskar10kOurs)->Name("Veskar10k/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Veskar10kLinux)->Name("Veskar10k/linux")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
