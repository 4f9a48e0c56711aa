// A test-only driver of the update engine, for the test that kills it at random points:
//   ota_driver apply <root> <base-url> <hex-key>   fetch, verify, stage and swap
//   ota_driver recover <root>                       finish an interrupted swap
//   ota_driver rollback <root>                      put the previous set back
//   ota_driver mkfat <image> <dir>                  a FAT32 image of <dir>'s boot files
// <root> is a directory (the update engine's boot-partition adapter over it) or "fat:<image>",
// a FAT image changed in place through mtools, as a partition would be. OTA_DRIVER_DELAY_MS
// pauses before every change, so that a kill lands between any two of them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "platform/ota/esp.h"
#include "platform/ota/ota.h"
#include "platform/ota/updates.h"
#include "storage/fat32/writer.h"
#include "storage/fscheck/image_io.h"

namespace {

using zelko::base::Error;
using zelko::base::Result;
namespace base = zelko::base;
namespace ota = zelko::ota;

// A FAT image through the mtools programs; every change is synced to the image file.
class MtoolsFS final : public ota::BootFS {
  public:
    explicit MtoolsFS(std::string image) : image_(std::move(image)) {}

    // The target "-" makes mcopy write the file to its standard output, which run() captures and
    // returns as the contents. A failed mcopy comes back with the NotFound code, its own message
    // kept in the text.
    Result<std::string> ReadFile(std::string_view path) override {
        auto out = run({"/usr/bin/mcopy", "-n", "-i", image_, "::/" + std::string(path), "-"});
        if (!out)
            return Error::New("read " + std::string(path) + ": " + out.error().Message(),
                              base::ErrorCode::NotFound);
        return out;
    }
    // The size is that of the contents read in full, so Stat fails just where ReadFile does and
    // with the same error code.
    Result<int64_t> Stat(std::string_view path) override {
        auto bytes = TRY(ReadFile(path));
        return static_cast<int64_t>(bytes.size());
    }
    // mcopy copies from a host file, so the bytes go through a temporary one, with the process id
    // in its name to keep drivers running side by side apart.
    Result<void> WriteFile(std::string_view path, std::string_view bytes) override {
        std::string tmp = std::filesystem::temp_directory_path().string() + "/ota_driver." +
                          std::to_string(::getpid());
        TRY(base::WriteFile(tmp, bytes, 0600));
        std::string p(path);
        // Makes each parent folder from the top down: for "a/b/c" first "a", then "a/b". The
        // results are dropped because mmd also fails on a folder that is already there; a parent
        // that is really absent shows up as the failure of the mcopy below.
        for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1))
            (void)run({"/usr/bin/mmd", "-D", "s", "-i", image_, "::/" + p.substr(0, slash)});
        auto r = run({"/usr/bin/mcopy", "-o", "-i", image_, tmp, "::/" + p});
        ::unlink(tmp.c_str());
        // Checked only after the unlink, so a failed copy leaves no temporary file behind.
        TRY(r);
        return sync();
    }
    Result<void> Rename(std::string_view from, std::string_view to) override {
        // "-D o" lets the move replace an existing target without asking; there is no one to
        // answer a prompt here.
        TRY(run({"/usr/bin/mmove", "-D", "o", "-i", image_, "::/" + std::string(from),
                 "::/" + std::string(to)}));
        return sync();
    }
    Result<void> Remove(std::string_view path) override {
        // Removing a file that can't be read counts as done, so a removal can be repeated after an
        // interrupted run.
        if (!ReadFile(path)) return {};
        TRY(run({"/usr/bin/mdel", "-i", image_, "::/" + std::string(path)}));
        return sync();
    }

  private:
    Result<std::string> run(const std::vector<std::string>& argv) {
        // MTOOLS_SKIP_CHECK relaxes the checks mtools makes on an image's boot sector before it
        // agrees to work on it.
        return base::RunCapture(argv, {"MTOOLS_SKIP_CHECK=1"}, std::chrono::seconds(60));
    }
    Result<void> sync() {
        // The mtools process that wrote the image has already exited, but fsync acts on the file
        // and not on one descriptor's writes, so a fresh descriptor flushes that process's changes
        // too.
        base::Fd fd(::open(image_.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd.valid() || ::fsync(fd.get()) != 0) return Error::FromErrno("sync " + image_, errno);
        return {};
    }
    std::string image_;
};

// Pauses before every change.
class SlowFS final : public ota::BootFS {
  public:
    // Only a reference is kept, so the wrapped file system must outlive this one.
    SlowFS(ota::BootFS& inner, int delayMs) : inner_(inner), delay_(delayMs) {}
    // Reads and Stat go straight through: they change nothing, so a kill around them leaves the
    // same state on disk.
    Result<std::string> ReadFile(std::string_view p) override { return inner_.ReadFile(p); }
    Result<int64_t> Stat(std::string_view p) override { return inner_.Stat(p); }
    Result<void> WriteFile(std::string_view p, std::string_view b) override {
        pause();
        return inner_.WriteFile(p, b);
    }
    Result<void> Rename(std::string_view f, std::string_view t) override {
        pause();
        return inner_.Rename(f, t);
    }
    Result<void> Remove(std::string_view p) override {
        pause();
        return inner_.Remove(p);
    }

  private:
    // The sleep comes before the change, so a kill during it finds the earlier changes made and
    // this one not begun. With a delay of 0 it returns at once.
    void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(delay_)); }
    ota::BootFS& inner_;
    int delay_;
};

std::unique_ptr<ota::BootFS> open(const std::string& root) {
    // Drops the four characters of the prefix: "fat:disk.img" opens the image "disk.img".
    if (root.starts_with("fat:")) return std::make_unique<MtoolsFS>(root.substr(4));
    return std::make_unique<zelko::ota::ESPFS>(root);
}

int fail(const std::string& what) {
    std::fprintf(stderr, "ota_driver: %s\n", what.c_str());
    return 1;
}

int mkfat(const std::string& image, const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        auto bytes = base::ReadFile(e.path().string(), size_t{512} << 20);
        if (!bytes) return fail(bytes.error().Message());
        // Paths are stored relative to the folder given, so <dir>/a/b ends up as a/b in the image.
        files.emplace_back(std::filesystem::relative(e.path(), dir).string(),
                           std::move(bytes).release_value());
    }
    auto b = zelko::fat32::New();
    for (const auto& [path, bytes] : files)
        if (auto r = b.AddFile(path, bytes); !r) return fail(r.error().Message());
    constexpr uint64_t kSectors = 131072;  // 64 MiB
    auto img = zelko::fscheck::ImageFile::CreateSparse(image, kSectors * 512);
    if (!img) return fail(img.error().Message());
    // The file system starts at offset 0 with no partition table before it, which is where mtools
    // looks when -i names a bare image file.
    if (auto r = b.WriteTo(**img, 0, kSectors); !r) return fail(r.error().Message());
    if (auto r = (*img)->Sync(); !r) return fail(r.error().Message());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Handled before open(), since here the first argument is an image still to be created and not
    // a root to work on.
    if (args.size() == 3 && args[0] == "mkfat") return mkfat(args[1], args[2]);
    if (args.size() < 2) return fail("usage: ota_driver apply|recover|rollback|mkfat ...");
    auto inner = open(args[1]);
    // An unset variable means no delay, and so does text that isn't a number, for which atoi gives
    // 0.
    const char* delay = std::getenv("OTA_DRIVER_DELAY_MS");
    // fs refers to *inner, which is declared first and therefore destroyed last.
    SlowFS fs(*inner, delay ? std::atoi(delay) : 0);
    // An apply with the wrong number of arguments matches none of the branches and ends at the
    // usage message, before any change to the root.
    if (args[0] == "apply" && args.size() == 4) {
        auto key = base::HexDecode(args[3]);
        if (!key) return fail(key.error().Message());
        auto fetch = [](const std::string& url) { return zelko::ota::FetchURL(url); };
        auto res = ota::Apply(fs, fetch, args[2], *key);
        if (res.Err) return fail(res.Err->Message());
        std::printf("applied %s\n", res.Applied.Version.c_str());
        return 0;
    }
    if (args[0] == "recover") {
        auto r = ota::Recover(fs);
        if (!r) return fail(r.error().Message());
        // Recover's value tells whether there was a swap to finish; both answers are successes and
        // exit with 0.
        std::printf("%s\n", *r ? "recovered" : "nothing to recover");
        return 0;
    }
    if (args[0] == "rollback") {
        if (auto r = ota::Rollback(fs); !r) return fail(r.error().Message());
        std::printf("rolled back\n");
        return 0;
    }
    return fail("usage: ota_driver apply|recover|rollback|mkfat ...");
}
