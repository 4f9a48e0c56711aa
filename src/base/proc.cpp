// Processes.
//
// Starting: Spawn prepares every byte the child needs (argv, envp, descriptor tables, a
// stack) before clone(CLONE_VM | CLONE_VFORK | CLONE_PIDFD), so the child, which shares our
// memory until it calls execve, makes raw system calls only: no malloc, no locks, no errno
// users besides its own. All signals are blocked in the spawning thread across the clone so
// no handler of ours ever runs in the child; the child resets every disposition to the
// default and unblocks all signals just before execve. Leaving root (RunAs) takes raw
// system calls too: they change the child's credentials alone, where libc's wrappers would
// signal every thread of ours to change theirs. Descriptors: every source is first
// duplicated above all numbers involved, then dup3'd onto its target (so mappings that swap
// or overlap work), unmapped standard descriptors get /dev/null, and everything else is
// closed with close_range (one by one on kernels without it). A failure in the child is
// written as {step, errno} to a CLOEXEC pipe and the child exits; since CLONE_VFORK resumes
// us only once the child has exec'd or exited, one non-blocking read tells which.
//
// Waiting: each Child has a pidfd; WaitFor polls it and reaps with waitid(P_PIDFD), which
// cannot touch any other process, and Kill uses pidfd_send_signal, which cannot hit a
// recycled pid.
//
// Reaping: PID 1 inherits every orphan and must reap them, but a blind wait(-1) would steal
// the exit status a supervisor waits for. So every Spawn'd child is registered by pid, with
// the spawn lock held shared from before the clone until the registration; the Reaper holds
// it exclusively, so a child that exits at once cannot be reaped as an unknown pid in
// between, while several threads can start children at once (each waits for its own child's
// exec). The Reaper reaps any exited child with waitid(P_ALL) under the registry lock too:
// an unregistered pid is an orphan and is dropped; a registered one has its status stored in
// its Child's slot and its entry removed. A Child whose own waitid finds nothing (ECHILD)
// reads its slot; the registry lock makes sure the status is stored before the Reaper lets
// go. Reaping registered children too, instead of peeking with
// WNOWAIT and skipping them, keeps one long-lived zombie that nobody waits for yet from
// hiding every orphan behind it (waitid reports the first exited child only).
//
// The Reaper owns SIGCHLD: its handler only writes to an eventfd that wakes the reaper
// thread, which also looks once a second in case a wake-up was missed.

#include "base/proc.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "base/file.h"
#include "base/strconv.h"
#include "base/thread_annotations.h"

extern char** environ;

namespace zelko::base {

struct Child::Slot {
    std::optional<ExitStatus> status;  // set by the Reaper when it reaped this child
    std::string tag;                   // SpawnOptions::tag, fixed before the clone
};

namespace {

// Lock order: spawning, then mu.
struct Registry {
    // Shared by each Spawn from before its clone until its child is registered; exclusive
    // for whoever must see every started child registered.
    SharedMutex spawning;
    Mutex mu;
    std::unordered_map<pid_t, std::shared_ptr<Child::Slot>> live GUARDED_BY(mu);
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: used until the process ends
    return *r;
}

}  // namespace

int UsableCPUs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// The registration of a live child of ours, or null. A child can be heard from before its
// Spawn has registered it, so a pid not found yet is looked for again once the starts in
// flight have ended.
std::shared_ptr<Child::Slot> registered(pid_t pid) {
    Registry& reg = registry();
    {
        MutexLock lock(reg.mu);
        if (auto it = reg.live.find(pid); it != reg.live.end()) return it->second;
    }
    WriterLock spawns(reg.spawning);
    MutexLock lock(reg.mu);
    auto it = reg.live.find(pid);
    return it != reg.live.end() ? it->second : nullptr;
}

}  // namespace

Result<void> DenyTracing() {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return Error::FromErrno("proc: deny tracing", errno);
    return {};
}

std::vector<std::string> ProcStatFields(std::string_view stat) {
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return {};
    return strconv::Fields(stat.substr(close + 1));
}

bool SpawnedByUs(pid_t pid) {
    return registered(pid) != nullptr;
}

bool SpawnedByUs(pid_t pid, std::string_view tag) {
    if (tag.empty()) return false;
    auto slot = registered(pid);
    return slot != nullptr && slot->tag == tag;
}

namespace {

ExitStatus decodeStatus(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return {ExitStatus::Kind::Exited, info.si_status};
    return {ExitStatus::Kind::Signaled, info.si_status};
}

Error procError(std::string_view what, std::string_view subject, int err) {
    std::string context = "proc: ";
    context.append(what).append(" ").append(subject);
    return Error::FromErrno(context, err);
}

Error invalid(std::string text) {
    return Error::New("proc: " + std::move(text), ErrorCode::InvalidArgument);
}

// --- the child side: async-signal-safe only --------------------------------------------

enum Step : int32_t {
    kStepFds = 1,
    kStepSession,
    kStepDeathSignal,
    kStepChdir,
    kStepExec,
    kStepIdentity
};

struct Report {
    int32_t step;
    int32_t err;
};

struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* cwd;  // null: stay
    const int* src;
    const int* dst;
    int* tmp;  // scratch, one per mapping
    int nfds;
    const int* keep;  // sorted, unique: the child's descriptors
    int nkeep;
    bool nullStd[3];
    int report;
    int high;  // above every descriptor number involved
    SessionMode session;
    int deathSignal;
    pid_t parentPid;
    bool dropRoot;  // take uid, gid and groups below
    uid_t uid;
    gid_t gid;
    const gid_t* groups;
    int ngroups;
};

// The kernel's struct for rt_sigaction: the libc wrapper refuses glibc's internal signals.
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    uint64_t mask;
};

#define ZELKO_CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))

ZELKO_CHILD_CODE long sys(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    long r = ::syscall(nr, a, b, c, d, e);
    return r < 0 ? -errno : r;
}

[[noreturn]] ZELKO_CHILD_CODE void childFail(int report, int32_t step, long negErr) {
    Report rec{step, static_cast<int32_t>(-negErr)};
    while (sys(SYS_write, report, reinterpret_cast<long>(&rec), sizeof rec) == -EINTR) {
    }
    for (;;) sys(SYS_exit, 127);
}

ZELKO_CHILD_CODE long closeRange(unsigned lo, unsigned hi, bool& noCloseRange) {
    if (lo > hi) return 0;
    if (!noCloseRange) {
        long r = sys(SYS_close_range, lo, hi, 0);
        if (r != -ENOSYS) return r;
        noCloseRange = true;
    }
    struct rlimit rl {};
    if (sys(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, reinterpret_cast<long>(&rl)) < 0)
        rl.rlim_cur = 65536;
    unsigned limit = rl.rlim_cur > UINT_MAX ? UINT_MAX : static_cast<unsigned>(rl.rlim_cur);
    for (unsigned fd = lo; fd <= hi && fd < limit; ++fd) sys(SYS_close, fd);
    return 0;
}

ZELKO_CHILD_CODE long closeRangeExcept(unsigned lo, unsigned hi, unsigned spare, bool& noCR) {
    if (spare < lo || spare > hi) return closeRange(lo, hi, noCR);
    long r = spare > lo ? closeRange(lo, spare - 1, noCR) : 0;
    if (r == 0 && spare < hi) r = closeRange(spare + 1, hi, noCR);
    return r;
}

// Leaves root for p's identity: groups and gid first, the bounding set while CAP_SETPCAP is
// still held, then the uid, every remaining capability set emptied, and no_new_privs. Checked
// afterwards: a child that kept any root id does not run.
ZELKO_CHILD_CODE long dropRoot(const ChildPlan* p) {
    long r = sys(SYS_setgroups, p->ngroups, reinterpret_cast<long>(p->groups));
    if (r == 0) r = sys(SYS_setresgid, p->gid, p->gid, p->gid);
    // Past the last capability this kernel knows it answers EINVAL.
    for (long cap = 0; r == 0 && cap < 64; ++cap) {
        r = sys(SYS_prctl, PR_CAPBSET_DROP, cap);
        if (r == -EINVAL) {
            r = 0;
            break;
        }
    }
    if (r == 0) r = sys(SYS_setresuid, p->uid, p->uid, p->uid);
    // Leaving uid 0 empties the permitted and effective sets unless a securebit keeps them;
    // capset empties them, and the inheritable set, whatever the securebits say.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (r == 0) r = sys(SYS_capset, reinterpret_cast<long>(&header), reinterpret_cast<long>(none));
    if (r == 0) {
        r = sys(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL);
        if (r == -EINVAL) r = 0;  // a kernel without ambient capabilities
    }
    if (r == 0) r = sys(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1);
    if (r != 0) return r;
    uid_t ru = 0, eu = 0, su = 0;
    gid_t rg = 0, eg = 0, sg = 0;
    r = sys(SYS_getresuid, reinterpret_cast<long>(&ru), reinterpret_cast<long>(&eu),
            reinterpret_cast<long>(&su));
    if (r == 0)
        r = sys(SYS_getresgid, reinterpret_cast<long>(&rg), reinterpret_cast<long>(&eg),
                reinterpret_cast<long>(&sg));
    if (r != 0) return r;
    const bool left = ru == p->uid && eu == p->uid && su == p->uid && rg == p->gid &&
                      eg == p->gid && sg == p->gid;
    return left ? 0 : -EPERM;
}

ZELKO_CHILD_CODE int childMain(void* arg) {
    const ChildPlan* p = static_cast<const ChildPlan*>(arg);

    // 1. Default dispositions: our handlers must never run here, and ignored signals
    // would otherwise stay ignored in the new program.
    KernelSigaction dfl{};
    for (int sig = 1; sig < 65; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, sizeof(uint64_t));

    // 2. Descriptors. The report pipe moves above every target first.
    long report = sys(SYS_fcntl, p->report, F_DUPFD_CLOEXEC, p->high);
    if (report < 0) childFail(p->report, kStepFds, report);
    const int rep = static_cast<int>(report);
    for (int i = 0; i < p->nfds; ++i) {
        long fd = sys(SYS_fcntl, p->src[i], F_DUPFD_CLOEXEC, p->high);
        if (fd < 0) childFail(rep, kStepFds, fd);
        p->tmp[i] = static_cast<int>(fd);
    }
    for (int i = 0; i < p->nfds; ++i) {
        long r = sys(SYS_dup3, p->tmp[i], p->dst[i], 0);
        if (r < 0) childFail(rep, kStepFds, r);
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (!p->nullStd[fd]) continue;
        long n = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR | O_CLOEXEC);
        if (n < 0) {
            sys(SYS_close, fd);  // no /dev (early boot): closed rather than the parent's
        } else if (n == fd) {
            sys(SYS_fcntl, fd, F_SETFD, 0);
        } else {
            long r = sys(SYS_dup3, n, fd, 0);
            sys(SYS_close, n);
            if (r < 0) childFail(rep, kStepFds, r);
        }
    }
    bool noCloseRange = false;
    unsigned lo = 0;
    for (int i = 0; i < p->nkeep; ++i) {
        unsigned k = static_cast<unsigned>(p->keep[i]);
        if (k > lo) {
            long r = closeRangeExcept(lo, k - 1, static_cast<unsigned>(rep), noCloseRange);
            if (r < 0) childFail(rep, kStepFds, r);
        }
        lo = k + 1;
    }
    long r = closeRangeExcept(lo, UINT_MAX, static_cast<unsigned>(rep), noCloseRange);
    if (r < 0) childFail(rep, kStepFds, r);

    // 3. Session, directory, identity, death signal: a change of identity clears the death
    // signal, so it comes last.
    if (p->session == SessionMode::NewSession) {
        r = sys(SYS_setsid);
        if (r < 0) childFail(rep, kStepSession, r);
    } else if (p->session == SessionMode::NewProcessGroup) {
        r = sys(SYS_setpgid, 0, 0);
        if (r < 0) childFail(rep, kStepSession, r);
    }
    if (p->cwd != nullptr) {
        r = sys(SYS_chdir, reinterpret_cast<long>(p->cwd));
        if (r < 0) childFail(rep, kStepChdir, r);
    }
    if (p->dropRoot) {
        r = dropRoot(p);
        if (r < 0) childFail(rep, kStepIdentity, r);
    }
    if (p->deathSignal != 0) {
        r = sys(SYS_prctl, PR_SET_PDEATHSIG, p->deathSignal);
        if (r < 0) childFail(rep, kStepDeathSignal, r);
        // The spawning thread may already be gone; in a new pid namespace the parent shows
        // as 0 and cannot be checked this way.
        long ppid = sys(SYS_getppid);
        if (ppid != 0 && ppid != p->parentPid) childFail(rep, kStepDeathSignal, -ESRCH);
    }

    // 4. Unblock everything and become the new program.
    uint64_t none = 0;
    sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);
    r = sys(SYS_execve, reinterpret_cast<long>(p->path), reinterpret_cast<long>(p->argv),
            reinterpret_cast<long>(p->envp));
    childFail(rep, kStepExec, r);
}

// --- the parent side --------------------------------------------------------------------

constexpr int kAllowedNamespaces = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWUTS |
                                   CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWCGROUP;
constexpr size_t kChildStack = 64 * 1024;

#if defined(__SANITIZE_THREAD__)
#define ZELKO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELKO_TSAN 1
#endif
#endif
// NOTE: ThreadSanitizer takes a CLONE_VM clone for a fork and, sharing our memory, corrupts
// its own state in the child; under it the child gets a copy of memory instead.
#ifdef ZELKO_TSAN
constexpr int kShareMemory = 0;
#else
constexpr int kShareMemory = CLONE_VM;
#endif

bool hasNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

std::string_view envKey(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// The parent's environment under the explicit entries; for each key the last entry wins.
std::vector<std::string> buildEnv(const SpawnOptions& o) {
    std::vector<std::string> out;
    std::set<std::string_view> explicitKeys;
    for (const auto& e : o.env) explicitKeys.insert(envKey(e));
    if (o.inherit_env == InheritEnv::Yes && environ != nullptr)
        for (char** e = environ; *e != nullptr; ++e)
            if (!explicitKeys.count(envKey(*e))) out.emplace_back(*e);
    for (size_t i = 0; i < o.env.size(); ++i) {
        bool overridden = false;
        for (size_t j = i + 1; j < o.env.size() && !overridden; ++j)
            overridden = envKey(o.env[j]) == envKey(o.env[i]);
        if (!overridden) out.push_back(o.env[i]);
    }
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

class StackMapping {
  public:
    StackMapping() {
        void* p = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : p;
    }
    ~StackMapping() {
        if (base_ != nullptr) ::munmap(base_, kChildStack);
    }
    void* top() const { return static_cast<char*>(base_) + kChildStack; }
    bool ok() const { return base_ != nullptr; }

  private:
    void* base_ = nullptr;
};

std::string_view stepName(int32_t step) {
    switch (step) {
        case kStepFds:
            return "set up descriptors for";
        case kStepSession:
            return "new session for";
        case kStepDeathSignal:
            return "death signal for";
        case kStepChdir:
            return "chdir";
        case kStepIdentity:
            return "drop privileges for";
        default:
            return "exec";
    }
}

void reapNow(pid_t pid, int pidfd) {
    siginfo_t info{};
    while (::waitid(pidfd >= 0 ? P_PIDFD : P_PID, pidfd >= 0 ? pidfd : pid, &info, WEXITED) != 0 &&
           errno == EINTR) {
    }
}

}  // namespace

std::string ExitStatus::String() const {
    if (kind == Kind::Exited) return "exit status " + std::to_string(code);
    const char* descr = ::sigdescr_np(code);
    if (descr == nullptr) return "signal: signal " + std::to_string(code);
    std::string text = descr;
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return "signal: " + text;
}

Result<Child> Spawn(const SpawnOptions& o) {
    if (o.path.empty()) return invalid("spawn: empty path");
    const std::string& path = o.path;
    bool nul = hasNul(path) || hasNul(o.cwd);
    for (const auto& a : o.argv) nul = nul || hasNul(a);
    for (const auto& e : o.env) nul = nul || hasNul(e);
    if (nul) return invalid("spawn " + path + ": argument holds a NUL byte");
    if ((o.namespaces & ~kAllowedNamespaces) != 0)
        return invalid("spawn " + path + ": clone flags other than namespaces");
    // -1 asks the kernel to leave an id as it is: root's.
    constexpr uid_t kNoUID = static_cast<uid_t>(-1);
    constexpr gid_t kNoGID = static_cast<gid_t>(-1);
    if (o.run_as && (o.run_as->uid == kNoUID || o.run_as->gid == kNoGID ||
                     std::find(o.run_as->groups.begin(), o.run_as->groups.end(), kNoGID) !=
                         o.run_as->groups.end()))
        return invalid("spawn " + path + ": -1 is no id to run as");

    // Everything the child touches is allocated here, before the clone.
    std::vector<std::string> argvStrings = o.argv.empty() ? std::vector<std::string>{path} : o.argv;
    std::vector<std::string> envStrings = buildEnv(o);
    std::vector<char*> argv = pointers(argvStrings);
    std::vector<char*> envp = pointers(envStrings);

    std::vector<int> src, dst, tmp(o.fds.size());
    std::set<int> keep = {0, 1, 2};
    int high = 3;
    for (const auto& m : o.fds) {
        if (m.parent_fd < 0 || m.child_fd < 0)
            return invalid("spawn " + path + ": negative descriptor in mapping");
        if (std::find(dst.begin(), dst.end(), m.child_fd) != dst.end())
            return invalid("spawn " + path + ": child descriptor " + std::to_string(m.child_fd) +
                           " mapped twice");
        if (::fcntl(m.parent_fd, F_GETFD) < 0)
            return procError("spawn", path + ": descriptor " + std::to_string(m.parent_fd), errno);
        src.push_back(m.parent_fd);
        dst.push_back(m.child_fd);
        keep.insert(m.child_fd);
        high = std::max({high, m.parent_fd + 1, m.child_fd + 1});
    }
    std::vector<int> keepList(keep.begin(), keep.end());

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC | O_NONBLOCK) != 0) return procError("spawn", path, errno);
    Fd reportRead(pipefd[0]), reportWrite(pipefd[1]);
    high = std::max(high, reportWrite.get() + 1);

    ChildPlan plan{};
    plan.path = path.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();
    plan.src = src.data();
    plan.dst = dst.data();
    plan.tmp = tmp.data();
    plan.nfds = static_cast<int>(src.size());
    plan.keep = keepList.data();
    plan.nkeep = static_cast<int>(keepList.size());
    for (int fd = 0; fd < 3; ++fd)
        plan.nullStd[fd] = std::find(dst.begin(), dst.end(), fd) == dst.end();
    plan.report = reportWrite.get();
    plan.high = high;
    plan.session = o.session;
    plan.deathSignal = o.death_signal;
    plan.parentPid = ::getpid();
    plan.dropRoot = o.run_as.has_value();
    if (o.run_as) {
        plan.uid = o.run_as->uid;
        plan.gid = o.run_as->gid;
        plan.groups = o.run_as->groups.data();
        plan.ngroups = static_cast<int>(o.run_as->groups.size());
    }

    StackMapping stack;
    if (!stack.ok()) return procError("spawn", path, errno);
    auto slot = std::make_shared<Child::Slot>();
    slot->tag = o.tag;

    Registry& reg = registry();
    ReaderLock spawns(reg.spawning);
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    int pidfd = -1;
    pid_t pid =
        ::clone(childMain, stack.top(),
                kShareMemory | CLONE_VFORK | CLONE_PIDFD | SIGCHLD | o.namespaces, &plan, &pidfd);
    int cloneErr = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return procError("clone", path, cloneErr);
    reportWrite.reset();

    // The child has exec'd or exited by now (CLONE_VFORK).
    Report rec{};
    ssize_t n;
    do {
        n = ::read(reportRead.get(), &rec, sizeof rec);
    } while (n < 0 && errno == EINTR);
    // A kernel that predates CLONE_PIDFD ignores the flag.
    if (pidfd < 0) pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (n == static_cast<ssize_t>(sizeof rec)) {
        reapNow(pid, pidfd);
        if (pidfd >= 0) ::close(pidfd);
        std::string subject = rec.step == kStepChdir ? o.cwd : path;
        return procError(stepName(rec.step), subject, rec.err);
    }
    if (pidfd < 0) {
        int err = errno;
        ::kill(pid, SIGKILL);
        reapNow(pid, -1);
        return procError("pidfd for", path, err);
    }
    {
        MutexLock lock(reg.mu);
        reg.live[pid] = slot;
    }
    return Child(pid, pidfd, std::move(slot));
}

Child::Child(pid_t pid, int pidfd, std::shared_ptr<Slot> slot)
    : pid_(pid), pidfd_(pidfd), slot_(std::move(slot)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      slot_(std::move(other.slot_)),
      done_(other.done_),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        slot_ = std::move(other.slot_);
        done_ = other.done_;
        status_ = other.status_;
    }
    return *this;
}

Child::~Child() {
    release();
}

// Forgets the registration (so the Reaper may reap the child) and closes the pidfd.
void Child::release() {
    if (slot_) {
        Registry& reg = registry();
        MutexLock lock(reg.mu);
        auto it = reg.live.find(pid_);
        if (it != reg.live.end() && it->second == slot_) reg.live.erase(it);
        slot_.reset();
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
}

Result<ExitStatus> Child::Wait() {
    return WaitFor(std::chrono::milliseconds::max());
}

Result<ExitStatus> Child::WaitFor(std::chrono::milliseconds timeout) {
    if (done_) return status_;
    if (pidfd_ < 0) return invalid("wait: no child");
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (timeout < std::chrono::hours(24 * 365)) deadline = Clock::now() + timeout;
    const std::string who = std::to_string(pid_);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) == 0) {
            if (info.si_pid != 0) {
                status_ = decodeStatus(info);
                done_ = true;
                Registry& reg = registry();
                MutexLock lock(reg.mu);
                auto it = reg.live.find(pid_);
                if (it != reg.live.end() && it->second == slot_) reg.live.erase(it);
                return status_;
            }
        } else if (errno == ECHILD) {
            // The Reaper got there first; it stored the status before letting go of the lock.
            Registry& reg = registry();
            MutexLock lock(reg.mu);
            if (slot_ && slot_->status) {
                status_ = *slot_->status;
                done_ = true;
                return status_;
            }
            return procError("wait", who, ECHILD);
        } else if (errno != EINTR) {
            return procError("wait", who, errno);
        }

        int ms = 3600 * 1000;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0)
                return Error::New("proc: wait " + who + ": timed out", ErrorCode::Timeout);
            ms = static_cast<int>(std::min<int64_t>(left.count(), ms));
        }
        pollfd pfd{pidfd_, POLLIN, 0};
        if (::poll(&pfd, 1, ms) < 0 && errno != EINTR) return procError("wait", who, errno);
    }
}

Result<void> Child::Kill(int sig) {
    if (pidfd_ < 0) return invalid("kill: no child");
    // NOTE: raw syscalls: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    if (::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) != 0)
        return procError("kill", std::to_string(pid_), errno);
    return {};
}

// --- the Reaper -------------------------------------------------------------------------

namespace {

std::atomic<int> g_sigchldFd{-1};
std::atomic<bool> g_reaperRunning{false};

void onSigchld(int) {
    int saved = errno;
    int fd = g_sigchldFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(fd, &one, sizeof one);
        (void)ignored;  // a full counter still wakes the reader
    }
    errno = saved;
}

// The eventfd the handler writes to lives as long as the process, so a handler that runs
// while a Reaper stops never writes to a closed (or reused) descriptor.
int sigchldEventFd() {
    static int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

}  // namespace

struct Reaper::State {
    Fd stop;
    struct sigaction oldAction {};
    std::atomic<uint64_t> orphans{0};
    std::thread thread;

    void reapAll() {
        Registry& reg = registry();
        WriterLock spawns(reg.spawning);
        MutexLock lock(reg.mu);
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
                if (errno == EINTR) continue;
                return;  // ECHILD: no children at all
            }
            if (info.si_pid == 0) return;
            auto it = reg.live.find(info.si_pid);
            if (it != reg.live.end()) {
                it->second->status = decodeStatus(info);
                reg.live.erase(it);
            } else {
                orphans.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    void run(int wake) {
        for (;;) {
            reapAll();
            pollfd fds[2] = {{wake, POLLIN, 0}, {stop.get(), POLLIN, 0}};
            int n = ::poll(fds, 2, 1000);
            if (n > 0 && (fds[1].revents & POLLIN)) return;
            uint64_t count;
            while (::read(wake, &count, sizeof count) > 0) {
            }
        }
    }
};

Result<std::unique_ptr<Reaper>> StartReaper() {
    bool expected = false;
    if (!g_reaperRunning.compare_exchange_strong(expected, true))
        return Error::New("proc: reaper already running", ErrorCode::AlreadyExists);
    auto state = std::make_unique<Reaper::State>();
    int wake = sigchldEventFd();
    state->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake < 0 || !state->stop.valid()) {
        int err = errno;
        g_reaperRunning = false;
        return Error::FromErrno("proc: start reaper", err);
    }
    g_sigchldFd.store(wake);
    struct sigaction sa {};
    sa.sa_handler = onSigchld;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGCHLD, &sa, &state->oldAction) != 0) {
        int err = errno;
        g_sigchldFd.store(-1);
        g_reaperRunning = false;
        return Error::FromErrno("proc: start reaper", err);
    }
    Reaper::State* s = state.get();
    try {
        s->thread = std::thread([s, wake] { s->run(wake); });
    } catch (const std::system_error& e) {
        ::sigaction(SIGCHLD, &s->oldAction, nullptr);
        g_sigchldFd.store(-1);
        g_reaperRunning = false;
        return Error::New(std::string("proc: start reaper: ") + e.what(), ErrorCode::Unavailable);
    }
    return std::unique_ptr<Reaper>(new Reaper(std::move(state)));
}

Reaper::Reaper(std::unique_ptr<State> state) : state_(std::move(state)) {}

Reaper::~Reaper() {
    ::sigaction(SIGCHLD, &state_->oldAction, nullptr);
    g_sigchldFd.store(-1);
    uint64_t one = 1;
    ssize_t ignored = ::write(state_->stop.get(), &one, sizeof one);
    (void)ignored;
    state_->thread.join();
    g_reaperRunning = false;
}

uint64_t Reaper::OrphansReaped() const {
    return state_->orphans.load(std::memory_order_relaxed);
}

// --- RunCapture -------------------------------------------------------------------------

Result<std::string> RunCapture(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env,
                               std::chrono::milliseconds timeout) {
    if (argv.empty()) return invalid("run: empty command");
    constexpr size_t kOutputLimit = size_t{64} << 20;
    const std::string& path = argv[0];
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return procError("run", path, errno);
    Fd rd(p[0]), wr(p[1]);
    SpawnOptions o;
    o.path = path;
    o.argv = argv;
    o.env = env;
    o.fds = {{wr.get(), 1}, {wr.get(), 2}};
    Child child = TRY(Spawn(o));
    wr.reset();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    auto stop = [&](Error err) -> Error {
        (void)child.Kill(SIGKILL);
        (void)child.Wait();
        return err;
    };
    const Error timedOut = Error::New("proc: run " + path + ": timed out", ErrorCode::Timeout);
    std::string out;
    char buf[65536];
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return stop(timedOut);
        pollfd pfd{rd.get(), POLLIN, 0};
        int n = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
        if (n < 0 && errno != EINTR) return stop(procError("run", path, errno));
        if (n <= 0) continue;
        ssize_t got = ::read(rd.get(), buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return stop(procError("run", path, errno));
        }
        if (got == 0) break;
        if (out.size() + static_cast<size_t>(got) > kOutputLimit)
            return stop(Error::New(
                "proc: run " + path + ": output over " + std::to_string(kOutputLimit) + " bytes",
                ErrorCode::OutOfRange));
        out.append(buf, static_cast<size_t>(got));
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // The output closes moments before the child becomes waitable: allow for that.
    auto status = child.WaitFor(std::max(left, std::chrono::milliseconds(100)));
    if (!status.ok()) {
        if (IsTimeout(status.error())) return stop(timedOut);
        return status.error();
    }
    if (!status->Success()) return Error::New("proc: run " + path + ": " + status->String());
    return out;
}

}  // namespace zelko::base
