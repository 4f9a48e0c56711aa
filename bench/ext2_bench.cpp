// The ext2 writer beside mke2fs -t ext2 -b 4096 on a 16 GiB sparse image, and ours writing
// 1,000 files into it. An item is one volume written and synced to the disk; the bytes that
// reached the disk (from st_blocks) are reported as the counter "disk_bytes". mke2fs's figure
// includes starting its process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "storage/ext2/builder.h"
#include "storage/fscheck/image_io.h"

namespace {

using namespace zelko;

const char* kMke2fs = "/usr/sbin/mke2fs";
constexpr uint64_t k16G = uint64_t{1} << 25;  // sectors

std::string imagePath() {
    static const std::string path = base::Sprintf("/tmp/ext2_bench_%d.img", ::getpid());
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

void finish(benchmark::State& state) {
    struct stat st {};
    if (::stat(imagePath().c_str(), &st) == 0) {
        state.counters["disk_bytes"] = static_cast<double>(st.st_blocks) * 512;
    }
    state.SetItemsProcessed(state.iterations());
    ::unlink(imagePath().c_str());
}

void writeOurs(benchmark::State& state, const std::vector<std::string>& files) {
    for (auto _ : state) {
        ext2::Builder tree = ext2::New();
        for (size_t i = 0; i < files.size(); ++i) {
            auto r = tree.AddFile(base::Sprintf("dir %d/file %d.dat", i % 10, i), files[i]);
            if (!r.ok()) return fail(state, r.error());
        }
        auto f = fscheck::ImageFile::CreateSparse(imagePath(), k16G * 512);
        if (!f.ok()) return fail(state, f.error());
        auto r = tree.WriteTo(**f, 0, k16G);
        if (!r.ok()) return fail(state, r.error());
        f->reset();
        if (auto synced = syncImage(imagePath()); !synced.ok()) return fail(state, synced.error());
    }
    finish(state);
}

void FormatOurs(benchmark::State& state) {
    writeOurs(state, {});
}

void FilesOurs(benchmark::State& state) {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 1000; ++i)
            v.push_back(std::string(16384, static_cast<char>('a' + i % 26)));
        return v;
    }();
    writeOurs(state, files);
}

void FormatLinux(benchmark::State& state) {
    for (auto _ : state) {
        auto f = fscheck::ImageFile::CreateSparse(imagePath(), k16G * 512);
        if (!f.ok()) return fail(state, f.error());
        base::SpawnOptions opts;
        opts.path = kMke2fs;
        opts.argv = {kMke2fs, "-q", "-F", "-t", "ext2", "-b", "4096", imagePath()};
        auto child = base::Spawn(opts);
        if (!child.ok()) return fail(state, child.error());
        auto st = child->Wait();
        if (!st.ok()) return fail(state, st.error());
        if (!st->Success()) return state.SkipWithError("mke2fs failed");
        if (auto synced = syncImage(imagePath()); !synced.ok()) return fail(state, synced.error());
    }
    finish(state);
}

BENCHMARK(FormatOurs)->Name("Ext2Format16G/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FormatLinux)->Name("Ext2Format16G/linux")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FilesOurs)->Name("Ext2Files1000In16G/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
