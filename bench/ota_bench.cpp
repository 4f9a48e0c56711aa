// An update of the three boot files (a 48 MiB initramfs, an 8 MiB kernel, a 1 MiB loader) on
// a boot partition in a directory of the disk, the fetch excluded: the artifacts are served
// from memory. Ours is Apply (manifest check, hashes, staged and kept copies synced, the
// recorded swap); the reference is the same files put in place by hand: each new file written
// and synced under its staged name, each running file copied and synced to its kept name, the
// renames, the directories synced. An item is one whole update.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "platform/ota/esp.h"
#include "platform/ota/ota.h"

namespace {

using namespace zelko;

struct Fixture {
    std::string root = base::Sprintf("/tmp/ota_bench_%d", ::getpid());
    std::map<std::string, std::string> oldSet, newSet, served;
    std::string key;

    Fixture() {
        std::mt19937_64 rnd(27);
        auto bytes = [&](size_t n) {
            std::string s(n, '\0');
            for (auto& c : s) c = static_cast<char>(rnd());
            return s;
        };
        const std::pair<const char*, size_t> files[] = {{"boot/initramfs.gz", size_t{48} << 20},
                                                        {"boot/vmlinuz", size_t{8} << 20},
                                                        {"EFI/BOOT/BOOTX64.EFI", size_t{1} << 20}};
        ota::Manifest m;
        m.Version = "2.0";
        m.Channel = "quillmere";
        for (const auto& [path, size] : files) {
            oldSet[path] = bytes(size);
            newSet[path] = bytes(size);
            m.Artifacts.push_back({path, base::HexEncode(base::crypto::Sha256(newSet[path])),
                                   static_cast<int64_t>(size)});
            served["mem:/rel/" + std::string(path)] = newSet[path];
        }
        auto pair = base::crypto::Ed25519FromSeed(std::string(32, '\x03')).release_value();
        key = pair.public_key;
        std::string sig =
            base::crypto::Ed25519Sign(pair.private_key, ota::SignedBytes(m).release_value())
                .release_value();
        served["mem:/rel/manifest.json"] =
            base::json::Marshal(ota::SignedManifest{m, base::Base64Encode(sig)}).release_value();
    }
    ~Fixture() { std::filesystem::remove_all(root); }

    void reset() {
        std::filesystem::remove_all(root);
        ota::ESPFS fs(root);
        for (const auto& [path, bytes] : oldSet) (void)fs.WriteFile(path, bytes);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void UpdateOurs(benchmark::State& state) {
    Fixture& f = fixture();
    ota::Fetch fetch = [&](const std::string& url) -> base::Result<std::string> {
        return f.served.at(url);
    };
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        ota::ESPFS fs(f.root);
        state.ResumeTiming();
        auto res = ota::Apply(fs, fetch, "mem:/rel", f.key);
        if (res.Err) return state.SkipWithError(res.Err->Message().c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

base::Result<void> putSynced(const std::string& path, std::string_view bytes) {
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return base::Error::FromErrno("open " + path, errno);
    TRY(base::WriteAll(fd.get(), bytes, path));
    if (::fsync(fd.get()) != 0) return base::Error::FromErrno("fsync " + path, errno);
    return {};
}

void syncDir(const std::string& dir) {
    base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

void UpdateLinux(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
        for (const auto& [path, bytes] : f.newSet)
            if (auto r = putSynced(f.root + "/" + path + ".next", bytes); !r)
                return state.SkipWithError(r.error().Message().c_str());
        for (const auto& [path, _] : f.newSet) {
            auto cur = base::ReadFile(f.root + "/" + path, size_t{256} << 20);
            if (!cur) return state.SkipWithError(cur.error().Message().c_str());
            if (auto r = putSynced(f.root + "/" + path + ".prev", *cur); !r)
                return state.SkipWithError(r.error().Message().c_str());
        }
        for (const auto& [path, _] : f.newSet)
            ::rename((f.root + "/" + path + ".next").c_str(), (f.root + "/" + path).c_str());
        syncDir(f.root + "/boot");
        syncDir(f.root + "/EFI/BOOT");
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(UpdateOurs)
    ->Name("Update/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(UpdateLinux)
    ->Name("Update/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
