#include "platform/container/start.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/strconv.h"
#include "platform/container/store.h"

namespace zelko::container {

namespace {

using base::Error;
using base::Result;

constexpr auto kWaitSlice = std::chrono::milliseconds(250);

bool containerID(const std::string& id) {
    if (id.size() != 12) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Writes `text` to an existing control-group file; failures are the caller's to ignore.
bool writeCgroupFile(const std::string& path, const std::string& text) {
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    return fd.valid() && base::WriteAll(fd.get(), text, path).ok();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CgroupFiles(const svc::ResourceLimits& limits,
                                                             int64_t pid) {
    std::vector<std::pair<std::string, std::string>> files;
    if (limits.MaxMemMB > 0)
        files.emplace_back("memory.max", std::to_string(limits.MaxMemMB * 1048576));
    if (limits.MaxPIDCount > 0) files.emplace_back("pids.max", std::to_string(limits.MaxPIDCount));
    if (limits.MaxCPU >= 1 && limits.MaxCPU <= 99)
        files.emplace_back("cpu.max", base::Sprintf("%d %d", limits.MaxCPU * 1000, 100000));
    files.emplace_back("cgroup.procs", std::to_string(pid));
    return files;
}

std::vector<std::string> CommandWords(const svc::Container& c) {
    if (!c.Args.empty()) return c.Args;
    std::vector<std::string> words = base::strconv::Fields(c.Cmd);
    if (words.empty()) words.emplace_back("/bin/sh");
    return words;
}

std::vector<std::string> Environment(const svc::Container& c) {
    if (c.Env.empty()) return {"PATH=" + std::string(kDefaultSearch)};
    std::vector<std::string> env;
    for (const auto& [k, v] : c.Env) env.push_back(k + "=" + v);
    return env;
}

Runtime::~Runtime() {
    std::vector<base::Task> waiters;
    {
        base::MutexLock lock(mu_);
        // Containers end with the runtime that watches them.
        for (auto& [id, child] : running_) (void)child->Kill(SIGKILL);
        waiters = std::move(waiters_);
    }
    // Joined without the lock: each takes it to record its end.
    waiters.clear();
}

std::string Runtime::runDir(const std::string& id) const {
    return storeRoot_ + "/run/" + id;
}

// The start, in numbered steps: (1) the store and the image; (2) the overlay's directories;
// (3) the init's description; (4) the process, held on its release pipe; (5) its control
// group and limits; (6) release; (7) the task that waits for its end.
Result<int64_t> Runtime::Start(const svc::Container& c, svc::ContainerExited exited) {
    // 1.
    TRY(EnsureStore(storeRoot_));
    if (!containerID(c.ID)) return Error::New(base::Sprintf("bad container id %q", c.ID));
    const std::string lower = TRY(ImageRootfs(storeRoot_, c.Image));
    struct stat st {};
    if (::stat(lower.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Error::New(base::Sprintf(
            "no rootfs for %s at %s — extract an image rootfs there first", c.Image, lower));
    // 2. An earlier run's upper layer is kept.
    const std::string run = runDir(c.ID);
    for (const char* d : {"upper", "work", "merged"}) {
        if (auto r = base::MkdirAll(run + "/" + d, 0755); !r.ok())
            return Error::Wrap("prepare overlay", r.error());
    }
    // 3.
    ContainerSpec spec{c.ID,          c.Name,          lower,           run + "/upper",
                       run + "/work", run + "/merged", CommandWords(c), Environment(c)};
    const std::string specJSON = TRY(base::json::Marshal(spec));

    // 4. Standard output and error go to the log; without one, to the null device.
    const std::string logPath = run + "/log";
    base::Fd log(::open(logPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return Error::Wrap("clone", Error::FromErrno("pipe", errno));
    base::Fd releaseRead(pipeFds[0]);
    base::Fd release(pipeFds[1]);
    base::SpawnOptions opts;
    opts.path = program_;
    // The init needs only its role and description; the command gets exactly its own
    // environment.
    opts.env = {"ZELKO_CONTAINER_INIT=1", "ZELKO_CONTAINER_SPEC=" + specJSON};
    opts.inherit_env = base::InheritEnv::No;
    opts.namespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID;
    // No network: a namespace of its own with loopback only, whatever the process asks for.
    const bool noNetwork = c.Network == svc::kNetworkNone;
    const char* netns = std::getenv("ZELKO_CONTAINER_NETNS");
    const bool ownNetwork = !noNetwork && netns != nullptr && std::string_view(netns) == "1";
    if (ownNetwork || noNetwork) opts.namespaces |= CLONE_NEWNET;
    opts.fds = {{releaseRead.get(), kReleaseFd}};
    if (log.valid()) opts.fds.insert(opts.fds.begin(), {{log.get(), 1}, {log.get(), 2}});
    opts.session = base::SessionMode::NewSession;
    opts.tag = "container";
    auto spawned = base::Spawn(opts);
    log.reset();
    releaseRead.reset();
    if (!spawned.ok()) return Error::Wrap("clone", spawned.error());
    auto child = std::make_shared<base::Child>(std::move(spawned).release_value());
    const pid_t pid = child->pid();

    // 5 and 6. The init waits on its pipe until its control group holds it and its network
    // is there; a network that cannot be made is noted for the logs, and the container runs.
    applyCgroup(c.ID, pid, c.Limits);
    if (noNetwork) {
        // A loopback left down leaves the container as cut off, only without 127.0.0.1.
        if (auto net = LoopbackOnly(pid); !net.ok())
            (void)base::WriteFile(run + "/neterr", "container net: " + net.error().Message() + "\n",
                                  0644);
    } else if (ownNetwork) {
        if (auto net = network_.Setup(pid, c.ID); !net.ok())
            (void)base::WriteFile(run + "/neterr", "container net: " + net.error().Message() + "\n",
                                  0644);
    }
    (void)base::WriteAll(release.get(), "1", "release pipe");
    release.reset();

    // 7. The entry goes in first, so that an end seen at once finds it to take out.
    const std::string id = c.ID;
    {
        base::MutexLock lock(mu_);
        running_[id] = child;
    }
    auto waiter = base::Task::Start(
        "wait " + id, [this, child, id, exited = std::move(exited)](base::CancelToken& token) {
            base::Result<base::ExitStatus> status = base::Error::New("not ended");
            for (;;) {
                status = child->WaitFor(kWaitSlice);
                if (status.ok() || !base::IsTimeout(status.error())) break;
                if (token.IsCanceled()) (void)child->Kill(SIGKILL);
            }
            {
                base::MutexLock lock(mu_);
                auto it = running_.find(id);
                if (it != running_.end() && it->second == child) running_.erase(it);
            }
            removeCgroup(id);
            network_.Release(id);
            int64_t code = -1;
            if (status.ok() && status->kind == base::ExitStatus::Kind::Exited) code = status->code;
            exited(code);
        });
    if (!waiter.ok()) {
        // Nobody would see its end: the container does not stay.
        (void)child->Kill(SIGKILL);
        (void)child->Wait();
        {
            base::MutexLock lock(mu_);
            running_.erase(id);
        }
        removeCgroup(id);
        network_.Release(id);
        return Error::Wrap("clone", waiter.error());
    }
    base::MutexLock lock(mu_);
    std::erase_if(waiters_, [](const base::Task& t) { return t.Done(); });
    waiters_.push_back(std::move(waiter).release_value());
    return int64_t{pid};
}

Result<void> Runtime::Stop(const svc::Container& c) {
    base::MutexLock lock(mu_);
    auto it = running_.find(c.ID);
    if (it == running_.end()) return {};
    return it->second->Kill(SIGKILL);
}

std::optional<pid_t> Runtime::PID(const std::string& id) {
    base::MutexLock lock(mu_);
    auto it = running_.find(id);
    if (it == running_.end()) return std::nullopt;
    return it->second->pid();
}

Result<std::string> Runtime::Logs(const svc::Container& c) {
    if (!containerID(c.ID)) return std::string();
    const std::string run = runDir(c.ID);
    auto note = base::ReadFile(run + "/neterr");
    std::string text = note.ok() ? *note : std::string();
    auto log = base::ReadFile(run + "/log");
    if (!log.ok()) {
        if (base::IsNotFound(log.error())) return text;
        return log.error();
    }
    return text + *log;
}

Result<void> Runtime::Remove(const svc::Container& c) {
    if (!containerID(c.ID)) return {};
    std::error_code ec;
    std::filesystem::remove_all(runDir(c.ID), ec);
    if (ec) return Error::New(base::Sprintf("remove %s: %s", runDir(c.ID), ec.message()));
    return {};
}

void Runtime::applyCgroup(const std::string& id, int64_t pid, const svc::ResourceLimits& limits) {
    // Only a cgroup v2 hierarchy: on another file system these would be plain files.
    struct statfs fs {};
    if (::statfs(cgroupRoot_.c_str(), &fs) != 0 || fs.f_type != CGROUP2_SUPER_MAGIC) return;
    (void)writeCgroupFile(cgroupRoot_ + "/cgroup.subtree_control", "+memory +pids +cpu");
    const std::string dir = cgroupRoot_ + "/zelko-" + id;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return;
    for (const auto& [file, text] : CgroupFiles(limits, pid))
        (void)writeCgroupFile(dir + "/" + file, text);
}

void Runtime::removeCgroup(const std::string& id) {
    (void)::rmdir((cgroupRoot_ + "/zelko-" + id).c_str());
}

svc::ContainerHooks::ExecResult Runtime::Exec(const svc::Container& c,
                                              const std::vector<std::string>& words) {
    svc::ContainerHooks::ExecResult out;
    const std::optional<pid_t> pid = PID(c.ID);
    if (!pid) {
        out.err = Error::New(base::Sprintf("container %s is not running", c.ID));
        return out;
    }
    if (words.empty()) {
        out.err = Error::New("empty command");
        return out;
    }
    auto spec = base::json::Marshal(EnterSpec{*pid, words});
    if (!spec.ok()) {
        out.err = spec.error();
        return out;
    }
    // Standard output and error share one pipe, read to its end.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        out.err = Error::FromErrno("exec: pipe", errno);
        return out;
    }
    base::Fd readEnd(pipeFds[0]);
    base::Fd writeEnd(pipeFds[1]);
    base::SpawnOptions opts;
    opts.path = program_;
    opts.env = {"ZELKO_CONTAINER_ENTER=1", "ZELKO_CONTAINER_ENTER_SPEC=" + *spec};
    opts.fds = {{writeEnd.get(), 1}, {writeEnd.get(), 2}};
    opts.session = base::SessionMode::NewSession;
    opts.tag = "container enter";
    auto child = base::Spawn(opts);
    writeEnd.reset();
    if (!child.ok()) {
        out.err = child.error();
        return out;
    }
    char buf[16 << 10];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n > 0) {
            out.output.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    auto status = child->Wait();
    if (!status.ok()) {
        out.err = status.error();
    } else if (!status->Success()) {
        out.err = Error::New(status->String());
    }
    return out;
}

svc::ContainerHooks Runtime::Hooks() {
    svc::ContainerHooks h;
    h.start = [this](const svc::Container& c, svc::ContainerExited exited) {
        return Start(c, std::move(exited));
    };
    h.stop = [this](const svc::Container& c) { return Stop(c); };
    h.logs = [this](const svc::Container& c) { return Logs(c); };
    h.remove = [this](const svc::Container& c) { return Remove(c); };
    h.exec = [this](const svc::Container& c, const std::vector<std::string>& words) {
        return Exec(c, words);
    };
    return h;
}

}  // namespace zelko::container
