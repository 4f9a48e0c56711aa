// The self-build's steps: the source tree, the toolchain's run, the check of its output and
// the boot image repacked around it.

#include "platform/ota/selfbuild.h"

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
#include "base/strconv.h"
#include "base/time.h"
#include "platform/ota/updates.h"

namespace zelko::ota {

using base::Error;
using base::ErrorCode;
using base::Result;

// Accepts a directory when the first command in its CMakeLists.txt, apart from blank lines,
// comments and cmake_minimum_required, is project(zelko and something follows it. A file that
// cannot be read, or that ends with the declaration, gives false.
bool IsZelkoSourceTree(const std::string& dir) {
    auto text = base::ReadRegularFile(dir + "/CMakeLists.txt", size_t{1} << 20);
    if (!text) return false;
    bool declared = false;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + pos, end - pos);
        // For a last line without a newline this puts pos one past the size, which ends the loop.
        pos = end + 1;
        line = base::strconv::TrimSpace(line);
        if (line.empty() || line.starts_with("#")) continue;
        if (declared) return true;  // a further line after the declaration
        if (line.starts_with("cmake_minimum_required")) continue;
        if (!line.starts_with("project(zelko")) return false;
        // "project(zelko" is 13 characters long, so index 13 is the one after the name. It keeps
        // out "project(zelkotools)", and a line that stops right after the name yields '\0' and is
        // refused too.
        char next = line.size() > 13 ? line[13] : '\0';
        if (next != ' ' && next != ')' && next != '\t') return false;
        declared = true;
    }
    return false;
}

// A given directory is the only candidate: if it is no source tree the result is "", with no
// fallback. An empty string means cwd, unlike nullopt, which also allows the tree below the data
// root.
std::string SelfBuildSource(const std::string& cwd, const std::optional<std::string>& dir) {
    if (dir) {
        std::string path = *dir;
        if (path.empty())
            path = cwd;
        else if (!path.starts_with("/"))
            path = (cwd == "/" ? "" : cwd) + "/" + path;
        return IsZelkoSourceTree(path) ? path : "";
    }
    if (IsZelkoSourceTree(cwd)) return cwd;
    std::string fallback = CurrentPlaces().DataRoot + "/src";
    return IsZelkoSourceTree(fallback) ? fallback : "";
}

// Uses UTC with zero-padded fields, so the names sort by time: 5 March 2027, 07:04 gives
// "self-20270305.0704". Two builds within one minute get the same version.
std::string SelfBuildVersion() {
    auto c = base::Civil(base::Now().UTC());
    return base::Sprintf("self-%04d%02d%02d.%02d%02d", c.year, c.month, c.day, c.hour, c.minute);
}

// Builds one -D argument per setting, taking the running system's values so that the new build
// stays like it. A setting without a value or default is left out rather than passed empty.
std::vector<std::string> SelfBuildSettings(std::string_view version,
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
        // Edits a copy, as the table is const. Quotes go before the emptiness test, so a value
        // made only of quotes is dropped as well.
        value.erase(std::remove(value.begin(), value.end(), '\''), value.end());
        if (!value.empty()) out.push_back(base::Sprintf("-D%s=%s", name, value));
    }
    return out;
}

Result<void> CheckOSBinary(std::string_view bytes) {
    constexpr int kNeed = 62;  // EM_X86_64: the machine this system is built for
    // The 20 bytes cover the machine field at offsets 18 and 19 read below. The literal is split
    // because 'E' is a hex digit and would otherwise be read as part of the \x7f escape.
    if (bytes.size() < 20 || !bytes.starts_with("\x7f"
                                                "ELF"))
        return Error::New("the build output is not an ELF executable", ErrorCode::InvalidArgument);
    if (bytes[4] != 2)
        return Error::New("the build output is not a 64-bit executable",
                          ErrorCode::InvalidArgument);
    // Low byte first: 3E 00 gives 62. The casts matter for bytes above 0x7F; an AArch64 file has
    // B7 00, which is 183, but a signed char would turn it negative.
    int machine = static_cast<uint8_t>(bytes[18]) | (static_cast<uint8_t>(bytes[19]) << 8);
    if (machine != kNeed)
        return base::Errorf("the build output is for ELF machine %d, this box needs %d", machine,
                            kNeed)
            .WithCode(ErrorCode::InvalidArgument);
    return {};
}

// Puts the executable in place of bin/tarmun, of its hard links and of an identical init, and
// returns their names with a leading "/". Without a regular bin/tarmun it fails before changing an
// entry.
Result<std::vector<std::string>> SwapOSBinary(std::vector<initramfs::Entry>& entries,
                                              std::string_view executable) {
    auto regular = [](const initramfs::Entry& e) { return (e.Mode & 0xF000) == 0x8000; };
    const initramfs::Entry* binary = nullptr;
    for (const auto& e : entries)
        if (regular(e) && e.Name == "bin/tarmun") binary = &e;
    if (binary == nullptr)
        return Error::New("the boot image has no bin/tarmun — not a Zelko image",
                          ErrorCode::InvalidArgument);
    // Must be a copy: the loop overwrites the binary's own entry, and an init that comes later
    // still has to be compared with the old bytes.
    const std::string old = binary->Data;
    const uint32_t ino = binary->Ino;
    const initramfs::Entry* const target = binary;
    std::vector<std::string> replaced;
    for (auto& e : entries) {
        if (!regular(e)) continue;
        // Inode 0 is not taken as a link, or unrelated entries that all carry 0 would be
        // overwritten. An init with other contents stays as it is.
        bool swap =
            &e == target || (ino != 0 && e.Ino == ino) || (e.Name == "init" && e.Data == old);
        if (!swap) continue;
        e.Data = std::string(executable);
        replaced.push_back("/" + e.Name);
    }
    return replaced;
}

// Unpacks, swaps and repacks, calling itself for an image nested as install/initramfs.gz; the
// recursion ends at an image without that entry. A nested name is reported as
// "install/initramfs.gz:/bin/tarmun". A nested image that fails makes the whole rebuild fail.
Result<RebuiltImage> RebuildBootImage(std::string_view image, std::string_view executable) {
    initramfs::BytesReader in(image);
    auto entries = initramfs::ReadGz(in);
    if (!entries) return base::Errorf("read boot image: %w", entries.error());
    RebuiltImage out;
    out.Replaced = TRY(SwapOSBinary(*entries, executable));
    for (auto& e : *entries) {
        if (e.Name != "install/initramfs.gz") continue;
        auto nested = RebuildBootImage(e.Data, executable);
        if (!nested) return base::Errorf("install/initramfs.gz: %w", nested.error());
        e.Data = std::move(nested->Image);
        for (const auto& name : nested->Replaced)
            out.Replaced.push_back("install/initramfs.gz:" + name);
    }
    base::StringWriter w;
    // Packing comes last because the outer archive has to contain the already rebuilt nested
    // image.
    TRY(initramfs::WriteGz(w, *entries));
    out.Image = w.Take();
    return out;
}

Result<void> SelfBuildCompile(const BuildJob& job, base::Writer& out,
                              const std::function<bool()>& stopped) {
    // Runs one command in the source directory and copies its output to out until the pipe closes.
    // Success depends on the exit status alone, also after an interrupt.
    auto run = [&](std::vector<std::string> argv) -> Result<void> {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno("pipe", errno);
        base::Fd readEnd(fds[0]), writeEnd(fds[1]);
        base::SpawnOptions options;
        options.path = argv[0];
        options.argv = std::move(argv);
        options.env = job.Env;
        options.cwd = job.Src;
        options.session = base::SessionMode::NewProcessGroup;
        options.fds = {{writeEnd.get(), STDOUT_FILENO}, {writeEnd.get(), STDERR_FILENO}};
        auto child = base::Spawn(options);
        // The parent's write end has to go, or the read below would never see end of file once the
        // child is done.
        writeEnd.reset();
        if (!child) return child.error();
        char buf[8192];
        struct pollfd readable {
            readEnd.get(), POLLIN, 0
        };
        bool interrupted = false;
        for (;;) {
            // The interrupt is sent once. The loop then keeps reading, so the child's last
            // messages still arrive and it cannot block on a full pipe.
            if (!interrupted && stopped && stopped()) {
                interrupted = true;
                (void)child->Kill(SIGINT);
            }
            // The 200 ms limit lets a silent build notice a stop request; a time-out simply goes
            // round to ask stopped again.
            int ready = ::poll(&readable, 1, 200);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            ssize_t n = ready < 0 ? -1 : ::read(readEnd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // End of file and a real error both end the loop, and Wait still collects the child.
            // End of file comes only when every process holding the write end has closed it,
            // compilers started by the build included.
            if (n <= 0) break;
            (void)out.Write(std::string_view(buf, static_cast<size_t>(n)));
        }
        auto status = TRY(child->Wait());
        if (!status.Success()) return Error::New(status.String());
        return {};
    };

    const Toolchain& tools = job.Tools;
    std::vector<std::string> configure{tools.CMake, "-S", job.Src, "-B", job.Work + "/build"};
    // Without Ninja no generator is named and CMake picks its default; the build step goes through
    // "cmake --build", which works with either.
    if (!tools.Ninja.empty()) {
        configure.push_back("-G");
        configure.push_back("Ninja");
        configure.push_back("-DCMAKE_MAKE_PROGRAM=" + tools.Ninja);
    }
    for (const char* opt : {"-DCMAKE_BUILD_TYPE=Release", "-DZELKO_STATIC=ON", "-DZELKO_TESTS=OFF",
                            "-DCMAKE_EXE_LINKER_FLAGS=-s"})
        configure.push_back(opt);
    configure.push_back("-DCMAKE_CXX_COMPILER=" + tools.CXX);
    configure.push_back("-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=" + job.Work);
    configure.insert(configure.end(), job.Settings.begin(), job.Settings.end());
    // A failed configure returns here, so the build never runs on a half-made tree.
    TRY(run(configure));
    return run({tools.CMake, "--build", job.Work + "/build", "--target", "tarmun", "-j",
                std::to_string(std::max(1, base::UsableCPUs()))});
}

}  // namespace zelko::ota
