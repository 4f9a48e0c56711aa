// The initramfs writer against `cpio -o -H newc | gzip -9` over the same tree on disk, in
// the same run: both read the tree from the file system and produce a gzip archive. Items
// are archives written; the tool's time includes starting its processes.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/io.h"
#include "core/initramfs/cpio.h"

namespace {

namespace base = zelko::base;
namespace initramfs = zelko::initramfs;
namespace fs = std::filesystem;

// A boot-image-like tree: 400 files of text and binary, about 8 MB.
const std::string& benchTree() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/initramfs_bench.XXXXXX";
        std::string d = ::mkdtemp(tmpl);
        std::mt19937 rng(7);
        for (int i = 0; i < 400; ++i) {
            std::string sub = d + base::Sprintf("/d%d/s%d", i % 10, i % 3);
            fs::create_directories(sub);
            std::string data;
            size_t size = 1000 + rng() % 40000;
            if (i % 2 == 0) {
                while (data.size() < size)
                    data += base::Sprintf("line %d of file %d: init text\n", data.size(), i);
            } else {
                // Compressible binary: runs of random bytes.
                while (data.size() < size) data.append(1 + rng() % 8, static_cast<char>(rng()));
            }
            (void)base::WriteFile(sub + base::Sprintf("/f%d", i), data, 0644);
        }
        return d;
    }();
    // Removed at exit, so runs leave nothing behind in /tmp.
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
            fs::remove("/tmp/initramfs_bench.gz", ec);
        }
    } cleanup;
    return dir;
}

std::vector<initramfs::Entry> readTree(const std::string& dir) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<initramfs::Entry> out;
    for (const auto& p : paths) {
        struct stat st;
        ::lstat(p.c_str(), &st);
        initramfs::Entry e;
        e.Name = p.lexically_relative(dir).string();
        e.Mode = st.st_mode;
        e.Mtime = static_cast<uint64_t>(st.st_mtime);
        if (S_ISREG(st.st_mode)) e.Data = base::ReadFile(p.string()).value_or("");
        out.push_back(std::move(e));
    }
    return out;
}

void BM_Ours(benchmark::State& state) {
    const std::string& dir = benchTree();
    size_t bytes = 0;
    for (auto _ : state) {
        base::StringWriter out;
        auto r = initramfs::WriteGz(out, readTree(dir));
        if (!r.ok()) state.SkipWithError(r.error().Message().c_str());
        bytes = out.Take().size();
    }
    state.counters["gz_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}

void BM_Linux(benchmark::State& state) {
    const std::string& dir = benchTree();
    std::string cmd =
        "cd " + dir + " && find . | cpio -o -H newc --quiet | gzip -9 > /tmp/initramfs_bench.gz";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cpio | gzip failed");
    }
    std::error_code ec;
    state.counters["gz_bytes"] = static_cast<double>(fs::file_size("/tmp/initramfs_bench.gz", ec));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Ours)->Name("InitramfsGz/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Linux)->Name("InitramfsGz/linux")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
