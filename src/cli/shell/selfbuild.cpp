// The selfbuild command: build, repack, install. Every failure is one line and status 1; the
// boot partition, once mounted, is unmounted on every path.

#include "cli/shell/selfbuild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/duration.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "base/time.h"
#include "cli/shell/otacmd.h"
#include "cli/shell/shell.h"
#include "core/svc/pkgmgr/pkgmgr.h"

namespace zelko::shell {

using base::Error;
using base::ErrorCode;
using base::Result;

bool isZelkoSourceTree(const std::string& dir) {
    auto text = base::ReadRegularFile(dir + "/CMakeLists.txt", size_t{1} << 20);
    if (!text) return false;
    bool declared = false;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + pos, end - pos);
        pos = end + 1;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        if (line.empty() || line.starts_with("#")) continue;
        if (declared) return true;  // a further line after the declaration
        if (line.starts_with("cmake_minimum_required")) continue;
        if (!line.starts_with("project(zelko")) return false;
        char next = line.size() > 13 ? line[13] : '\0';
        if (next != ' ' && next != ')' && next != '\t') return false;
        declared = true;
    }
    return false;
}

std::string selfBuildVersion() {
    auto c = base::Civil(base::Now().UTC());
    return base::Sprintf("self-%04d%02d%02d.%02d%02d", c.year, c.month, c.day, c.hour, c.minute);
}

std::vector<std::string> selfBuildSettings(std::string_view version,
                                           const buildinfo::Settings& running) {
    auto orDefault = [](std::string_view v, std::string_view d) {
        return std::string(v.empty() ? d : v);
    };
    const std::pair<const char*, std::string> settings[] = {
        {"ZELKO_BUILD", std::string(version)},
        {"ZELKO_BUILD_NUMBER", std::string(running.Number)},
        {"ZELKO_CHANNEL", orDefault(running.Channel, "quillmere")},
        {"ZELKO_EDITION", orDefault(running.Edition, "core")},
        {"ZELKO_BUILDER", "selfbuild"},
        {"ZELKO_KERNEL_IMAGE", std::string(running.KernelImage)},
        {"ZELKO_DEFAULT_PRODUCT", orDefault(running.DefaultProduct, "base")},
        {"ZELKO_DEFAULT_ACTION", orDefault(running.DefaultAction, "desktop")},
    };
    std::vector<std::string> out;
    for (auto [name, value] : settings) {
        value.erase(std::remove(value.begin(), value.end(), '\''), value.end());
        if (!value.empty()) out.push_back(base::Sprintf("-D%s=%s", name, value));
    }
    return out;
}

Result<void> checkOSBinary(std::string_view bytes) {
    constexpr int kNeed = 62;  // EM_X86_64: the machine this system is built for
    if (bytes.size() < 20 || !bytes.starts_with("\x7f"
                                                "ELF"))
        return Error::New("the build output is not an ELF executable", ErrorCode::InvalidArgument);
    if (bytes[4] != 2)
        return Error::New("the build output is not a 64-bit executable",
                          ErrorCode::InvalidArgument);
    int machine = static_cast<uint8_t>(bytes[18]) | (static_cast<uint8_t>(bytes[19]) << 8);
    if (machine != kNeed)
        return base::Errorf("the build output is for ELF machine %d, this box needs %d", machine,
                            kNeed)
            .WithCode(ErrorCode::InvalidArgument);
    return {};
}

Result<std::vector<std::string>> swapOSBinary(std::vector<initramfs::Entry>& entries,
                                              std::string_view executable) {
    auto regular = [](const initramfs::Entry& e) { return (e.Mode & 0xF000) == 0x8000; };
    const initramfs::Entry* binary = nullptr;
    for (const auto& e : entries)
        if (regular(e) && e.Name == "bin/tarmun") binary = &e;
    if (binary == nullptr)
        return Error::New("the boot image has no bin/tarmun — not a Zelko image",
                          ErrorCode::InvalidArgument);
    const std::string old = binary->Data;
    const uint32_t ino = binary->Ino;
    const initramfs::Entry* const target = binary;
    std::vector<std::string> replaced;
    for (auto& e : entries) {
        if (!regular(e)) continue;
        bool swap =
            &e == target || (ino != 0 && e.Ino == ino) || (e.Name == "init" && e.Data == old);
        if (!swap) continue;
        e.Data = std::string(executable);
        replaced.push_back("/" + e.Name);
    }
    return replaced;
}

Result<RebuiltImage> rebuildBootImage(std::string_view image, std::string_view executable) {
    initramfs::BytesReader in(image);
    auto entries = initramfs::ReadGz(in);
    if (!entries) return base::Errorf("read boot image: %w", entries.error());
    RebuiltImage out;
    out.Replaced = TRY(swapOSBinary(*entries, executable));
    for (auto& e : *entries) {
        if (e.Name != "install/initramfs.gz") continue;
        auto nested = rebuildBootImage(e.Data, executable);
        if (!nested) return base::Errorf("install/initramfs.gz: %w", nested.error());
        e.Data = std::move(nested->Image);
        for (const auto& name : nested->Replaced)
            out.Replaced.push_back("install/initramfs.gz:" + name);
    }
    base::StringWriter w;
    TRY(initramfs::WriteGz(w, *entries));
    out.Image = w.Take();
    return out;
}

namespace {

constexpr std::string_view kUsage[] = {
    "usage: selfbuild [-n] [src-dir] [disk]",
    "  build Zelko from src-dir (default: the current directory if it is the Zelko tree,",
    "  else /zelko-data/src), put it into the boot image, install it; reboot to run it.",
    "  -n  build the image into /zelko-data/selfbuild and stop; the ESP is not touched",
};

std::string elapsed(base::MonoTime since) {
    auto d = std::chrono::round<std::chrono::seconds>(base::MonoNow() - since);
    return base::FormatDuration(d);
}

// The chosen source tree, or empty: the argument (against the working directory) when given,
// else the working directory, else the data partition's "src".
std::string selfBuildSrc(const std::string& cwd, const std::vector<std::string>& positional) {
    if (!positional.empty()) {
        std::string dir = positional[0];
        if (dir.empty())
            dir = cwd;
        else if (!dir.starts_with("/"))
            dir = (cwd == "/" ? "" : cwd) + "/" + dir;
        return isZelkoSourceTree(dir) ? dir : "";
    }
    if (isZelkoSourceTree(cwd)) return cwd;
    std::string fallback = otaPlaces().DataRoot + "/src";
    return isZelkoSourceTree(fallback) ? fallback : "";
}

// Runs the toolchain: configure (Release, static, stripped at link, the settings, the new
// executable written straight into the work directory) and build of the one target. Its
// output goes to the session's writer as it comes.
Result<void> selfBuildCompile(Shell& sh, const std::string& src, const std::string& work,
                              const std::vector<std::string>& settings) {
    const std::string path = sh.getVar("PATH");
    const std::string cmake = Shell::lookPathExt("cmake", path);
    std::string cxx;
    for (const char* name : {"c++", "g++", "clang++"})
        if (cxx.empty()) cxx = Shell::lookPathExt(name, path);
    if (cmake.empty() || cxx.empty())
        return Error::New(base::Sprintf("no toolchain on PATH: cmake and a C++ compiler are "
                                        "needed (`pkg install %s`)",
                                        std::string(svc::kToolchainPackage).c_str()),
                          ErrorCode::NotFound);
    const std::string ninja = Shell::lookPathExt("ninja", path);

    auto run = [&](std::vector<std::string> argv) -> Result<void> {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno("pipe", errno);
        base::Fd readEnd(fds[0]), writeEnd(fds[1]);
        base::SpawnOptions options;
        options.path = argv[0];
        options.argv = std::move(argv);
        options.env = sh.buildEnv();
        options.cwd = src;
        options.session = base::SessionMode::NewProcessGroup;
        options.fds = {{writeEnd.get(), STDOUT_FILENO}, {writeEnd.get(), STDERR_FILENO}};
        auto child = base::Spawn(options);
        writeEnd.reset();
        if (!child) return child.error();
        char buf[8192];
        struct pollfd readable {
            readEnd.get(), POLLIN, 0
        };
        bool interrupted = false;
        for (;;) {
            if (!interrupted && sh.stopRequested()) {
                interrupted = true;
                (void)child->Kill(SIGINT);
            }
            int ready = ::poll(&readable, 1, 200);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            ssize_t n = ready < 0 ? -1 : ::read(readEnd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sh.print(std::string_view(buf, static_cast<size_t>(n)));
        }
        auto status = TRY(child->Wait());
        if (!status.Success()) return Error::New(status.String());
        return {};
    };

    std::vector<std::string> configure{cmake, "-S", src, "-B", work + "/build"};
    if (!ninja.empty()) {
        configure.push_back("-G");
        configure.push_back("Ninja");
        configure.push_back("-DCMAKE_MAKE_PROGRAM=" + ninja);
    }
    for (const char* opt : {"-DCMAKE_BUILD_TYPE=Release", "-DZELKO_STATIC=ON", "-DZELKO_TESTS=OFF",
                            "-DCMAKE_EXE_LINKER_FLAGS=-s"})
        configure.push_back(opt);
    configure.push_back("-DCMAKE_CXX_COMPILER=" + cxx);
    configure.push_back("-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=" + work);
    configure.insert(configure.end(), settings.begin(), settings.end());
    TRY(run(configure));
    return run({cmake, "--build", work + "/build", "--target", "tarmun", "-j",
                std::to_string(std::max(1, base::UsableCPUs()))});
}

}  // namespace

void Shell::cmdSelfBuild(const std::vector<std::string>& args) {
    if (!requireRootOrOwner("selfbuild")) return;
    auto fail = [this](std::string_view line) {
        println(line);
        lastExit_ = 1;
    };
    bool dryRun = false;
    std::vector<std::string> positional;
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
            for (auto line : kUsage) println(line);
            return;
        }
        if (a == "-n" || a == "--dry-run")
            dryRun = true;
        else
            positional.push_back(a);
    }

    // 1-2: the source tree, the disk, the work directory.
    const std::string src = selfBuildSrc(cwd_, positional);
    if (src.empty())
        return fail(
            "selfbuild: no Zelko source tree here or in /zelko-data/src (its CMakeLists.txt "
            "must declare project(zelko ...) and build it)");
    const std::string disk = positional.size() > 1 ? positional[1] : defaultDisk();
    const std::string work = otaPlaces().DataRoot + "/selfbuild";
    if (auto r = base::MkdirAll(work, 0755); !r) return fail("selfbuild: " + r.error().Message());
    const std::string out = work + "/tarmun";
    const std::string version = selfBuildVersion();

    // 3-6: build and check the new executable.
    printf("selfbuild: [1/3] cmake --build %s → %s (%s)\n", src, out, version);
    const auto buildStart = base::MonoNow();
    ::unlink(out.c_str());  // a failed build must not leave the last one to be taken for it
    if (auto r =
            selfBuildCompile(*this, src, work, selfBuildSettings(version, buildinfo::Stamped()));
        !r)
        return fail("selfbuild: build failed: " + r.error().Message());
    auto binary = base::ReadRegularFile(out, size_t{1} << 30);
    if (!binary) return fail("selfbuild: " + binary.error().Message());
    if (auto r = checkOSBinary(*binary); !r) return fail("selfbuild: " + r.error().Message());
    printf("selfbuild:       %s in %s\n", humanBytes(static_cast<int64_t>(binary->size())),
           elapsed(buildStart));
    println("selfbuild: [2/3] repacking the boot image with the new binary");

    // 8-11: repack the running boot image.
    auto esp = openESP(disk, dryRun ? ESPAccess::ReadOnly : ESPAccess::ReadWrite, otaPlaces().ESP);
    if (!esp) return fail("selfbuild: boot partition: " + esp.error().Message());
    const auto packStart = base::MonoNow();
    auto image = (*esp)->fs().ReadFile("boot/initramfs.gz");
    if (!image) return fail("selfbuild: read boot/initramfs.gz: " + image.error().Message());
    auto rebuilt = rebuildBootImage(*image, *binary);
    if (!rebuilt) return fail("selfbuild: " + rebuilt.error().Message());
    std::string names;
    for (const auto& n : rebuilt->Replaced) names += (names.empty() ? "" : ", ") + n;
    printf("selfbuild:       replaced %s; image %s → %s in %s\n", names,
           humanBytes(static_cast<int64_t>(image->size())),
           humanBytes(static_cast<int64_t>(rebuilt->Image.size())), elapsed(packStart));

    // 12-13: leave the image (dry run) or install it and write the record.
    if (dryRun) {
        const std::string left = work + "/initramfs.gz";
        if (auto r = base::WriteFileDurable(left, rebuilt->Image, 0644); !r)
            return fail("selfbuild: " + r.error().Message());
        printf("selfbuild: [3/3] skipped (-n) — image left at %s; the ESP is unchanged\n", left);
        return;
    }
    println("selfbuild: [3/3] installing (the running image is kept for `ota rollback`)");
    if (auto r = ota::Install((*esp)->fs(), rebuilt->Image); !r)
        return fail("selfbuild: " + r.error().Message());
    otaState state{version,
                   std::string(buildinfo::Channel()),
                   "selfbuild:" + src,
                   base::Time(),
                   base::Now(),
                   "selfbuild",
                   {"boot/initramfs.gz"}};
    if (auto r = saveOTAState(state); !r)
        return fail("selfbuild: update record not saved: " + r.error().Message());
    printf("selfbuild: %s installed — reboot to run it; `ota rollback` undoes it\n", version);
}

}  // namespace zelko::shell
