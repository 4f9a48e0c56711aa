#pragma once

// Starting and waiting for processes from a multithreaded program: clone(CLONE_VM |
// CLONE_VFORK) and execve only, optional namespaces, exactly the descriptors asked for, a
// pidfd per child, and one process-wide Reaper for orphans that never steals the exit
// status of a child that a Child handle waits for.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::base {

// How a process ended.
struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int code = 0;  // the exit code, or the signal number

    bool Success() const { return kind == Kind::Exited && code == 0; }
    // "exit status 7", "signal: killed".
    std::string String() const;
    bool operator==(const ExitStatus&) const = default;
};

enum class InheritEnv { No, Yes };
enum class SessionMode { Inherit, NewSession, NewProcessGroup };

// Parent descriptor `parent_fd` becomes `child_fd` in the child.
struct FdMapping {
    int parent_fd;
    int child_fd;
};

// An identity a child of a root process takes instead of root before it becomes the new
// program.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // the supplementary groups, exactly these
    bool operator==(const RunAs&) const = default;
};

struct SpawnOptions {
    std::string path;               // absolute or relative to cwd; no PATH search
    std::vector<std::string> argv;  // argv[0] included; empty means {path}
    // "KEY=value" entries: the child's whole environment, unless inherit_env is Yes, when
    // they are laid over a copy of the parent's (a later entry for a key wins).
    std::vector<std::string> env;
    InheritEnv inherit_env = InheritEnv::No;
    std::string cwd;  // empty: the parent's
    // CLONE_NEWNS, CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER,
    // CLONE_NEWCGROUP; most need privilege, and a refusal fails Spawn.
    int namespaces = 0;
    // The child's descriptors, and no others: a standard descriptor (0, 1, 2) that is not
    // mapped is /dev/null; everything else is closed.
    std::vector<FdMapping> fds;
    SessionMode session = SessionMode::Inherit;
    // Sent to the child when the spawning *thread* ends (PR_SET_PDEATHSIG); 0 for none.
    // NOTE: spawn from a thread that lives as long as the child should.
    int death_signal = 0;
    // What the child is to this program, for SpawnedByUs(pid, tag); empty for none.
    std::string tag;
    // Set: the child leaves this process's identity (which must be root's) for this one,
    // with no capability in any set and no_new_privs, so that neither a set-uid program nor
    // file capabilities give root back. Its directory is entered before, as root.
    std::optional<RunAs> run_as;
};

class Child;

// Starts a process. A child that cannot start (exec, chdir, descriptor or session set-up,
// or leaving root, failing) is reaped here and reported as "proc: exec /bin/x: no such file
// or directory" (or "proc: chdir ...", "proc: drop privileges for /bin/x: ...", ...), with
// the errno's code; invalid options are InvalidArgument.
Result<Child> Spawn(const SpawnOptions& options);

// The logical processors this process may run on (its affinity mask), at least 1.
int UsableCPUs();

// The fields of a /proc/<pid>/stat line after the command name, which may hold anything,
// blanks and ")" included: the text after the line's last ")" split at white space, the
// process state first. Empty when the line has no ")".
std::vector<std::string> ProcStatFields(std::string_view stat);

// Makes this process non-dumpable, so that only root (CAP_SYS_PTRACE) may trace it, read
// its memory or take its descriptors (pidfd_getfd): a program of the same user cannot borrow
// what it holds. Errors: "proc: deny tracing: " and the errno's text.
Result<void> DenyTracing();

// True while `pid` is a child that Spawn started and that has not been reaped yet: how a
// socket server tells the processes this program started from any other local peer.
bool SpawnedByUs(pid_t pid);
// The same, for a child started with SpawnOptions::tag `tag` (not empty).
bool SpawnedByUs(pid_t pid, std::string_view tag);

// A started child, waited for through its pidfd. Wait/WaitFor are for one thread at a time;
// Kill may be called alongside them. Dropping a Child that was not waited for leaves its
// reaping to the Reaper (without one, it stays a zombie until this process ends).
class Child {
  public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }

    // Blocks until the child ends; later calls give the same status.
    Result<ExitStatus> Wait();
    // As Wait, or a Timeout error ("proc: wait <pid>: timed out") when the child is still
    // running after `timeout`.
    Result<ExitStatus> WaitFor(std::chrono::milliseconds timeout);
    // Signals the child through its pidfd, so a recycled pid is never hit; a child that has
    // been reaped gives "proc: kill <pid>: no such process".
    Result<void> Kill(int sig);

    struct Slot;

  private:
    friend Result<Child> Spawn(const SpawnOptions& options);
    Child(pid_t pid, int pidfd, std::shared_ptr<Slot> slot);
    void release();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::shared_ptr<Slot> slot_;
    bool done_ = false;
    ExitStatus status_;
};

// Reaps every child of this process that no Child handle waits for: orphans re-parented to
// PID 1 (or to a subreaper) and children whose handle was dropped. It owns SIGCHLD while it
// runs (a handler that only wakes its thread; SA_RESTART). A child spawned through Spawn
// that it reaps first has its status handed to its Child, so Wait still reports it.
// NOTE: children started by anything other than Spawn are reaped like orphans.
class Reaper {
  public:
    ~Reaper();  // stops and joins the thread and restores the old SIGCHLD disposition
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // Processes reaped that no Child was waiting for.
    uint64_t OrphansReaped() const;

    struct State;

  private:
    friend Result<std::unique_ptr<Reaper>> StartReaper();
    explicit Reaper(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Starts the process-wide Reaper; only one may run at a time (AlreadyExists otherwise).
Result<std::unique_ptr<Reaper>> StartReaper();

// Runs argv[0] (a path) with `env` as its whole environment, stdin on /dev/null and stdout
// and stderr into one pipe, and gives what it wrote. A non-zero exit is an error "proc: run
// <path>: exit status 3"; running past `timeout` kills the child and gives Timeout.
Result<std::string> RunCapture(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env,
                               std::chrono::milliseconds timeout);

}  // namespace zelko::base
