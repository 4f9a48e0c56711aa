// The FAT32 writer beside mkfs.fat: formatting a sparse image of the same size and geometry
// (1 GiB and 16 GiB), and ours writing 1,000 files into the 1 GiB volume. An item is one
// volume written and synced to the disk. mkfs.fat's figure includes starting its process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "storage/fat32/writer.h"
#include "storage/fscheck/image_io.h"

namespace {

using namespace zelko;

const char* kMkfs = "/usr/sbin/mkfs.fat";

std::string imagePath() {
    static const std::string path = base::Sprintf("/tmp/fat32_bench_%d.img", ::getpid());
    return path;
}

void fail(benchmark::State& state, const base::Error& e) {
    state.SkipWithError(e.Message().c_str());
}

// Both sides' images reach the disk inside the timed loop: each is synced here after its
// writer, whether or not the writer syncs on its own (ours does; a second fsync of clean pages
// costs little).
base::Result<void> syncImage(const std::string& path) {
    base::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return base::Error::FromErrno("open " + path, errno);
    if (::fsync(fd.get()) != 0) return base::Error::FromErrno("fsync " + path, errno);
    return {};
}

void writeOurs(benchmark::State& state, fat32::Builder& tree, uint64_t sectors) {
    for (auto _ : state) {
        auto f = fscheck::ImageFile::CreateSparse(imagePath(), sectors * 512);
        if (!f.ok()) return fail(state, f.error());
        auto r = tree.WriteTo(**f, 0, sectors);
        if (!r.ok()) return fail(state, r.error());
        f->reset();
        if (auto synced = syncImage(imagePath()); !synced.ok()) return fail(state, synced.error());
    }
    state.SetItemsProcessed(state.iterations());
    ::unlink(imagePath().c_str());
}

void FormatOurs(benchmark::State& state) {
    fat32::Builder empty = fat32::New();
    writeOurs(state, empty, static_cast<uint64_t>(state.range(0)));
}

void FormatLinux(benchmark::State& state) {
    uint64_t sectors = static_cast<uint64_t>(state.range(0));
    std::string spc = base::Sprintf("%d", fat32::ClusterBytesFor(sectors) / 512);
    for (auto _ : state) {
        auto f = fscheck::ImageFile::CreateSparse(imagePath(), sectors * 512);
        if (!f.ok()) return fail(state, f.error());
        base::SpawnOptions opts;
        opts.path = kMkfs;
        opts.argv = {kMkfs, "-F", "32", "-s",    spc,  "-R",       "32",
                     "-f",  "2",  "-n", "ZELKO", "-i", "12345678", imagePath()};
        auto child = base::Spawn(opts);
        if (!child.ok()) return fail(state, child.error());
        auto st = child->Wait();
        if (!st.ok()) return fail(state, st.error());
        if (!st->Success()) return state.SkipWithError("mkfs.fat failed");
        if (auto synced = syncImage(imagePath()); !synced.ok()) return fail(state, synced.error());
    }
    state.SetItemsProcessed(state.iterations());
    ::unlink(imagePath().c_str());
}

void FilesOurs(benchmark::State& state) {
    static const std::vector<std::string> contents = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 1000; ++i)
            v.push_back(std::string(16384, static_cast<char>('a' + i % 26)));
        return v;
    }();
    fat32::Builder tree = fat32::New();
    for (int i = 0; i < 1000; ++i) {
        auto r = tree.AddFile(base::Sprintf("dir %d/file number %d.dat", i % 10, i), contents[i]);
        if (!r.ok()) return fail(state, r.error());
    }
    writeOurs(state, tree, static_cast<uint64_t>(state.range(0)));
}

constexpr int64_t k1G = int64_t{1} << 21;  // sectors
constexpr int64_t k16G = int64_t{1} << 25;

BENCHMARK(FormatOurs)
    ->Name("Format1G/ours")
    ->Arg(k1G)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FormatLinux)
    ->Name("Format1G/linux")
    ->Arg(k1G)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FormatOurs)
    ->Name("Format16G/ours")
    ->Arg(k16G)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FormatLinux)
    ->Name("Format16G/linux")
    ->Arg(k16G)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FilesOurs)
    ->Name("Files1000In1G/ours")
    ->Arg(k1G)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
