// The Disks window's verify of an 8 GiB ext4 image beside `e2fsck -n -f` of the same image.
// The image is sparse, made by mke2fs -t ext4 -d from a folder of 400 files in 20 folders (a
// folder of this run's own under /tmp, removed at the end); e2fsck must find it clean and our
// verify must read clean before anything is timed.
//
// "DisksVerify8GExt4/ours" and "/linux" are one process per verify on both sides: ours is this
// program started again with "--verify <image>", which runs the window's verify step
// (verifyLines over the machine's block layer: open read-only, the GPT read, the probe and
// the read-only checker) and prints the report's verdict line; the reference is
// `e2fsck -n -f <image>`. "DisksVerify8GExt4-in-process/ours" is the same verify in this
// process, as the window's task runs it; it has no reference (nor has its ext2 twin).
//
// The ext2 checker reads only the superblock of an ext4 volume (the rest is listed as not
// checked), so "DisksVerify8GExt2" does the same for an ext2 image made the same way, where
// the checker walks the groups, the bitmaps and every allocated inode.
// "DisksVerify8GExt4-superblock" compares that superblock check of the ext4 image with
// `e2fsck -n` without -f, which for a volume marked clean likewise reads the superblock and
// the group descriptors and stops: the like-for-like pair for ext4.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "apps/storage/internal/disks.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "child_bench.h"

namespace zelko::bench {
namespace {

constexpr const char* kMke2fs = "/usr/sbin/mke2fs";
constexpr const char* kE2fsck = "/usr/sbin/e2fsck";
constexpr uint64_t kImageBytes = uint64_t{8} << 30;
constexpr int kFolders = 20, kFilesPerFolder = 20;

// The child: one verify of the image; prints the verdict, the report's last line.
int runVerify(const char* path) {
    auto lines =
        diskapp::internal::verifyLines(diskapp::internal::machineBackend(), std::string(path));
    if (lines.empty()) return 1;
    std::printf("%s\n", lines.back().text.c_str());
    return 0;
}

base::Result<void> run(const std::vector<std::string>& argv) {
    base::SpawnOptions opts;
    opts.path = argv[0];
    opts.argv = argv;
    auto child = TRY(base::Spawn(opts));
    auto st = TRY(child.Wait());
    if (!st.Success()) return base::Errorf("%s failed", argv[0]);
    return {};
}

struct volume {
    std::string dir;
    std::string path;     // the image
    std::string verdict;  // what our verify printed for it, line end included
    std::string err;      // why there is none
};

// Makes the image in a new folder named in v.dir (set before anything can fail, so that the
// caller can remove it whatever happens).
base::Result<void> makeVolume(volume& v, const char* fsType) {
    char tmpl[] = "/tmp/disks_bench_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return base::Error::FromErrno("mkdtemp", errno);
    v.dir = tmpl;
    v.path = v.dir + "/disk.img";
    const std::string tree = v.dir + "/tree";
    for (int d = 0; d < kFolders; d++) {
        const std::string folder = base::Sprintf("%s/dir%02d", tree, d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; f++) {
            // 4 KiB to 1 MiB, so that files of one and of many blocks are both there.
            const size_t size = size_t{4096} << ((d + f) % 9);
            std::ofstream(base::Sprintf("%s/file%03d.dat", folder, f), std::ios::binary)
                << std::string(size, static_cast<char>('a' + (d * 7 + f) % 26));
        }
    }
    { std::ofstream(v.path).close(); }
    std::filesystem::resize_file(v.path, kImageBytes);
    TRY(run({kMke2fs, "-q", "-F", "-t", fsType, "-d", tree, v.path}));
    std::filesystem::remove_all(tree);
    // The reference must find it clean, or the two sides do not check the same thing.
    TRY(run({kE2fsck, "-n", "-f", v.path}));
    auto lines =
        diskapp::internal::verifyLines(diskapp::internal::machineBackend(), std::string(v.path));
    if (lines.empty() || !lines.back().text.starts_with("verdict: clean")) {
        return base::Errorf("disks: our verify does not read clean: %s",
                            lines.empty() ? std::string() : lines.back().text);
    }
    v.verdict = lines.back().text + "\n";
    return {};
}

// The folders of the images, once made; main removes them at the end.
std::vector<std::string> volumeDirs;

// One image of each type, made at its first use and kept to the end of the run.
const volume& theVolume(const std::string& fsType) {
    static std::map<std::string, volume> made;
    auto it = made.find(fsType);
    if (it != made.end()) return it->second;
    volume v;
    base::Result<void> ok = makeVolume(v, fsType.c_str());
    if (!v.dir.empty()) volumeDirs.push_back(v.dir);
    if (!ok.ok()) v.err = ok.error().Message();
    return made.emplace(fsType, std::move(v)).first->second;
}

struct program {
    const char* name;
    const char* fsType;
    bool force;  // e2fsck -f: check the whole volume even when it is marked clean
    // The outputs each side gave first: every later run must give the same.
    std::string* firstOurs;
    std::string* firstE2fsck;
};
std::string firstOurs4, firstE2fsck4, firstOurs2, firstE2fsck2, firstOursSb, firstE2fsckSb;
const program kPrograms[] = {
    {"DisksVerify8GExt4", "ext4", true, &firstOurs4, &firstE2fsck4},
    {"DisksVerify8GExt2", "ext2", true, &firstOurs2, &firstE2fsck2},
    {"DisksVerify8GExt4-superblock", "ext4", false, &firstOursSb, &firstE2fsckSb}};

void verifyProcess(benchmark::State& state, const program& p, bool ours) {
    const volume& v = theVolume(p.fsType);
    if (!v.err.empty()) return state.SkipWithError(v.err.c_str());
    if (ours) {
        timeRuns(state, {selfPath(), "--verify", v.path}, v.verdict.c_str(), *p.firstOurs);
    } else {
        std::vector<std::string> argv = {kE2fsck, "-n", "-f", v.path};
        if (!p.force) argv.erase(argv.begin() + 2);
        timeRuns(state, argv, nullptr, *p.firstE2fsck);
    }
}

void verifyInProcess(benchmark::State& state, const char* fsType) {
    const volume& v = theVolume(fsType);
    if (!v.err.empty()) return state.SkipWithError(v.err.c_str());
    const diskapp::internal::backend be = diskapp::internal::machineBackend();
    for (auto _ : state) {
        auto lines = diskapp::internal::verifyLines(be, v.path);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace
}  // namespace zelko::bench

int main(int argc, char** argv) {
    using namespace zelko::bench;
    if (argc == 3 && std::string(argv[1]) == "--verify") return runVerify(argv[2]);
    for (const program& p : kPrograms) {
        if (!p.force) continue;  // the same verify in process as its forced twin
        const char* fsType = p.fsType;
        benchmark::RegisterBenchmark((std::string(p.name) + "-in-process/ours").c_str(),
                                     [fsType](benchmark::State& s) { verifyInProcess(s, fsType); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    const int rc = runSides(argc, argv, kPrograms, verifyProcess);
    for (const std::string& dir : volumeDirs) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return rc;
}
