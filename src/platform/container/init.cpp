#include "platform/container/init.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/json.h"
#include "base/proc.h"
#include "base/strconv.h"

namespace zelko::container {

namespace {

using base::Error;
using base::Result;

constexpr const char* kPutOld = ".pivot_old";

Error sysError(std::string_view what, int err) {
    return Error::FromErrno(what, err);
}

// The devices every image may expect, bound from the host's before the root changes.
constexpr const char* kDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};

// A tmpfs on <merged>/dev with the devices above bound into it and the usual links.
Result<void> mountDev(const std::string& merged) {
    const std::string dev = merged + "/dev";
    if (::mkdir(dev.c_str(), 0755) != 0 && errno != EEXIST) return sysError("mkdir /dev", errno);
    if (::mount("tmpfs", dev.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755,size=65536") != 0)
        return sysError("mount /dev", errno);
    for (const char* name : kDevices) {
        const std::string target = dev + "/" + name;
        base::Fd f(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!f.valid()) return sysError(base::Sprintf("create /dev/%s", name), errno);
        const std::string source = std::string("/dev/") + name;
        // A host without the device (tty outside a terminal session may be refused) leaves it out.
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            if (std::string_view(name) == "null") return sysError("mount /dev/null", errno);
            (void)::unlink(target.c_str());
        }
    }
    const std::pair<const char*, const char*> links[] = {{"fd", "/proc/self/fd"},
                                                         {"stdin", "/proc/self/fd/0"},
                                                         {"stdout", "/proc/self/fd/1"},
                                                         {"stderr", "/proc/self/fd/2"}};
    for (const auto& [name, to] : links) (void)::symlink(to, (dev + "/" + name).c_str());
    (void)::mkdir((dev + "/pts").c_str(), 0755);
    (void)::mkdir((dev + "/shm").c_str(), 01777);
    return {};
}

}  // namespace

const std::set<int>& KeptCapabilities() {
    static const std::set<int> kept = {0, 1, 3, 4, 5, 6, 7, 8, 10, 13, 18, 29, 31};
    return kept;
}

Result<void> DropCapabilities() {
    int last = 40;
    if (auto text = base::ReadFile("/proc/sys/kernel/cap_last_cap"); text.ok()) {
        auto n = base::strconv::ParseInt(base::strconv::TrimSpace(*text), 10, 32);
        if (n.ok()) last = static_cast<int>(*n);
    }
    for (int cap = 0; cap <= last; ++cap) {
        if (KeptCapabilities().count(cap)) continue;
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
            return sysError(base::Sprintf("drop capability %d", cap), errno);
    }
    return {};
}

Result<std::string> LookPathIn(const std::string& name, const std::vector<std::string>& env) {
    if (name.find('/') != std::string::npos) return name;
    std::string search(kDefaultSearch);
    for (const std::string& e : env)
        if (e.starts_with("PATH=")) search = e.substr(5);
    if (!search.empty()) {
        size_t start = 0;
        for (;;) {
            const size_t colon = search.find(':', start);
            std::string dir =
                search.substr(start, colon == std::string::npos ? colon : colon - start);
            if (dir.empty()) dir = ".";
            const std::string candidate = dir + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
                return candidate;
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    return Error::New(base::Sprintf("%s: command not found in container PATH (%s)", name, search),
                      base::ErrorCode::NotFound);
}

Result<void> ContainerSetup(const ContainerSpec& spec) {
    // 1.
    if (!spec.Host.empty()) (void)::sethostname(spec.Host.data(), spec.Host.size());
    // 2.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return sysError("make-rprivate", errno);
    // 3.
    const std::string options =
        base::Sprintf("lowerdir=%s,upperdir=%s,workdir=%s", spec.Lower, spec.Upper, spec.Work);
    if (::mount("overlay", spec.Merged.c_str(), "overlay", 0, options.c_str()) != 0)
        return sysError("overlay mount", errno);
    // A minimal /dev, from the host's devices while they are still reachable.
    TRY(mountDev(spec.Merged));
    // 4.
    const std::string putOld = spec.Merged + "/" + kPutOld;
    if (auto r = base::MkdirAll(putOld, 0700); !r.ok())
        return Error::Wrap("mkdir put_old", r.error());
    // 5. pivot_root, or where the root cannot be pivoted (an initramfs), move and chroot.
    bool pivoted = false;
    if (::syscall(SYS_pivot_root, spec.Merged.c_str(), putOld.c_str()) == 0) {
        pivoted = true;
        (void)::umount2("/.pivot_old", MNT_DETACH);
    } else {
        // The reason alone: "invalid argument".
        const std::string pivot = sysError("", errno).Message().substr(2);
        auto after = [&](std::string_view what, int err) {
            return sysError(base::Sprintf("%s (pivot_root: %s)", what, pivot), err);
        };
        if (::chdir(spec.Merged.c_str()) != 0) return after("chdir merged", errno);
        if (::mount(spec.Merged.c_str(), "/", nullptr, MS_MOVE, nullptr) != 0)
            return after("move root", errno);
        if (::chroot(".") != 0) return after("chroot", errno);
    }
    auto fail = [&](Error e) -> Result<void> {
        if (pivoted) (void)::rmdir("/.pivot_old");
        return e;
    };
    // 6.
    if (::chdir("/") != 0) return fail(sysError("chdir /", errno));
    // 7. The image brings its own /proc directory.
    if (::mount("proc", "/proc", "proc", 0, nullptr) != 0)
        return fail(sysError("mount /proc", errno));
    // 8 and 9.
    auto path = LookPathIn(spec.Cmd.front(), spec.Env);
    if (!path.ok()) return fail(path.error());
    if (auto r = DropCapabilities(); !r.ok()) return fail(r.error());
    // 10. Nothing of this process but standard input, output and error reaches the command.
    (void)::syscall(SYS_close_range, 3U, ~0U, 0U);
    std::vector<char*> argv, envp;
    for (const std::string& w : spec.Cmd) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : spec.Env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(path->c_str(), argv.data(), envp.data());
    return fail(sysError(base::Sprintf("exec %s", *path), errno));
}

int ContainerEnter() {
    auto say = [](const std::string& line) {
        (void)base::Stderr().Write("container-enter: " + line + "\n");
        return 1;
    };
    const char* raw = std::getenv("ZELKO_CONTAINER_ENTER_SPEC");
    EnterSpec spec;
    if (auto r = base::json::Unmarshal(raw ? raw : "", spec); !r.ok())
        return say("bad spec: " + r.error().Message());
    if (spec.Cmd.empty()) return say("empty command");
    const std::string proc = base::Sprintf("/proc/%d", spec.Pid);
    base::Fd root(::open((proc + "/root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return say("open root: " + sysError("", errno).Message().substr(2));
    base::Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid()) return say(sysError("open /dev/null", errno).Message());
    // This process has one thread: every join below applies to it and to its child.
    for (const char* ns : {"ipc", "uts", "net", "pid"}) {
        base::Fd fd(::open((proc + "/ns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid())
            return say(base::Sprintf("open %s namespace: %s", ns,
                                     sysError("", errno).Message().substr(2)));
        if (::setns(fd.get(), 0) != 0)
            return say(base::Sprintf("join %s namespace: %s", ns,
                                     sysError("", errno).Message().substr(2)));
    }
    if (::fchdir(root.get()) != 0 || ::chroot(".") != 0 || ::chdir("/") != 0)
        return say("enter container root: " + sysError("", errno).Message().substr(2));
    root.reset();
    if (auto r = DropCapabilities(); !r.ok()) return say(r.error().Message());
    const std::vector<std::string> env = {"PATH=" + std::string(kDefaultSearch), "TERM=xterm"};
    auto path = LookPathIn(spec.Cmd.front(), env);
    if (!path.ok()) {
        say(path.error().Message());
        return 127;
    }
    base::SpawnOptions opts;
    opts.path = *path;
    opts.argv = spec.Cmd;
    opts.env = env;
    opts.fds = {{devNull.get(), 0}, {1, 1}, {2, 2}};
    auto child = base::Spawn(opts);
    if (!child.ok()) return say(child.error().Message());
    auto status = child->Wait();
    if (!status.ok()) return say(status.error().Message());
    if (status->kind == base::ExitStatus::Kind::Exited) return status->code;
    return say(status->String());
}

int ContainerInit() {
    // Held until the start has put this process into its control group.
    char go = 0;
    ssize_t n;
    do {
        n = ::read(kReleaseFd, &go, 1);
    } while (n < 0 && errno == EINTR);
    ::close(kReleaseFd);
    if (n != 1) {
        (void)base::Stderr().Write("container-init: the start was abandoned\n");
        return 1;
    }
    const char* raw = std::getenv("ZELKO_CONTAINER_SPEC");
    ContainerSpec spec;
    if (auto r = base::json::Unmarshal(raw ? raw : "", spec); !r.ok()) {
        (void)base::Stderr().Write("container-init: bad spec: " + r.error().Message() + "\n");
        return 1;
    }
    if (spec.Cmd.empty()) {
        (void)base::Stderr().Write("container-init: empty command\n");
        return 1;
    }
    auto r = ContainerSetup(spec);
    (void)base::Stderr().Write(
        "container-init: " + (r.ok() ? std::string("set-up returned") : r.error().Message()) +
        "\n");
    return 1;
}

}  // namespace zelko::container
