#pragma once

// What a command of the shell works with: the context the session gives each command it runs,
// the side of a background job, and the command's row in the registry. A command family's
// package includes this header, never the shell's; the shell implements both contexts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/linereader.h"
#include "cli/commands/hooks.h"
#include "core/kernel/types.h"
#include "core/svc/fshost/client.h"
#include "core/svc/proto.h"

namespace zelko::svc {
struct NetTools;  // netstack/tools.h
}  // namespace zelko::svc

namespace zelko::blockdev {
struct Host;  // device.h
}  // namespace zelko::blockdev

namespace zelko::kernel {
struct SyscallArgs;    // syscall.h
struct SyscallResult;  // syscall.h
}  // namespace zelko::kernel

namespace zelko::commands {

using Args = std::vector<std::string>;

// How a file's bytes reach a reader: as text (bytes that are not UTF-8 as U+FFFD) or as the
// tree stores them, where a count cannot change by the difference (line ends).
enum class ReadAs { Text, Stored };

// Whether a job of the command ends by itself or only when killed; fg and wait never wait on
// the latter.
enum class JobEnd { ByItself, WhenKilled };

// A background job of the session, as it stood when asked.
struct JobInfo {
    int64_t id = 0;
    std::string cmd;
    std::string_view state;  // "Running", "Stopped" or "Done"
    std::chrono::steady_clock::time_point started;
    JobEnd end = JobEnd::ByItself;
};

// How the reboot and shutdown commands end the machine.
enum class PowerAction { Reboot, Halt };

// Whether saveState found a state of its own to save.
enum class Saved { No, Yes };

// The machine the state is bound to, as the session manager holds it; empty members when
// none is.
struct MachineBinding {
    std::string machineID;
    std::string owner;
};

// What one command line run for a tool gives back: everything it printed, and its status.
struct CapturedRun {
    std::string output;
    int64_t status = 0;
};

// State a command family keeps for the life of the session (the coding agent's conversation);
// the shell drops it with itself.
class SessionState {
  public:
    virtual ~SessionState();
    // Called on the interrupt watcher's thread: stops what the state has running and gives
    // true when there was something to stop (the interrupt is then the state's alone).
    virtual bool Interrupt() = 0;
};

// The session as one running command sees it.
class CommandContext {
  public:
    virtual ~CommandContext();

    // The name the running command was called by (an alias's own name), and its arguments.
    virtual const std::string& currentCommand() const = 0;
    virtual const Args& args() const = 0;

    // The session's writer: the capture in force, else the process standard output.
    virtual base::Writer& Writer() = 0;
    void print(std::string_view s);
    template <typename... A>
    void printf(std::string_view format, const A&... args) {
        print(base::Sprintf(format, args...));
    }
    void println(std::string_view s);

    // The account the session logged in as (set by a login, never by assigning $USER);
    // empty when none.
    virtual std::string loginUser() const = 0;
    // Whether the logged-in account is root or the machine's owner: the one rule for what
    // changes the machine or reads the host beyond its kernel's views.
    virtual bool isRootOrOwner() const = 0;
    // For commands that change the machine (disks, updates, power, packages): true when
    // isRootOrOwner; otherwise prints "<cmd>: " and svc::kNotRootOrOwner, and sets status 1.
    bool requireRootOrOwner(std::string_view cmd);

    // Whether the session reads a terminal (not Exec, a script or a job), and its line
    // source: the terminal's, or the one a script or an Exec set (may be null).
    virtual bool Interactive() const = 0;
    virtual base::LineReader* scanner() = 0;
    // The line source, or an empty one when the session has none (a shell that never read):
    // what an application reads its keys from.
    virtual base::LineReader& lineInput() = 0;
    // A line of the session's own source with the terminal's echo off (a secret); none at
    // the end of input.
    virtual std::optional<std::string> readPassword() = 0;

    // The status the command leaves; 0 when it sets none.
    virtual void setExit(int64_t status) = 0;
    virtual int64_t LastExit() const = 0;
    // The line of a command whose family is not built yet: "<name>: not available", status 1.
    void notAvailable(std::string_view name);

    // The working folder, and `path` against it; nothing is cleaned.
    virtual const std::string& cwd() const = 0;
    virtual void setCwd(std::string dir) = 0;
    std::string absPath(std::string_view path) const;

    // A shell variable; empty when unset.
    virtual std::string getVar(std::string_view name) const = 0;
    virtual void setVar(std::string_view name, std::string value) = 0;

    // True when the running line is to stop: an interrupt came after it began, its output
    // passed a capture's limit, or the stage that reads the capture has all the lines it
    // takes. Commands that may run long check it between pieces of work.
    virtual bool stopRequested() = 0;

    // True when the writer is a capture (a pipe's next stage, a substitution, a redirection)
    // rather than the terminal.
    virtual bool capturing() const = 0;
    // The text of the pipe when the command is a later stage of a pipeline; none otherwise.
    virtual std::optional<std::string_view> pipeInput() const = 0;
    // The one way a command reads a file's contents: calls `fn` once with them, as text or as
    // stored. In PID 1 the bytes are passed in place, under the tree's lock, so `fn` only
    // reads them. False, with the error printed, when the file cannot be read.
    virtual bool readFile(std::string_view path, ReadAs form,
                          const std::function<void(std::string_view)>& fn) = 0;
    // The text a filter reads: the pipe's when a later pipeline stage runs, else the file
    // named by args[index] (its read error printed), else nothing.
    std::optional<std::string> getInput(const Args& args, size_t index);
    // Calls `fn` with the text getInput gives, in place where it can: the pipe's text, or the
    // file's as readFile hands it over. False when there is no input.
    bool scanInput(const Args& args, size_t index, ReadAs form,
                   const std::function<void(std::string_view)>& fn);
    // Runs `line` as one line given to the session: an interrupt or an over-long capture
    // stops what is left of it, its first stop's note is printed at its end, and an
    // interrupted line leaves the status 130.
    virtual void runLine(const std::function<void()>& line) = 0;
    // Interrupts the session has seen so far, safe to read from any thread: a command that
    // waits on a task of its own compares two counts to see one.
    virtual uint64_t interruptCount() const = 0;
    // Runs `line` as a line of the language, one call deeper than `caller` (past the depth
    // limit as runNested).
    virtual void runNestedLine(std::string_view caller, const std::string& line) = 0;
    // True when the running command's standard error goes nowhere (2>/dev/null).
    virtual bool stderrDiscarded() const = 0;

    // The session's background jobs in creation order (never pruned). waitJob waits until
    // job `id` has ended, false when an interrupt came first; killJob ends it as kill does.
    virtual std::vector<JobInfo> jobs() = 0;
    virtual bool waitJob(int64_t id) = 0;
    virtual void killJob(int64_t id) = 0;

    // A call of the session's kernel made as the session's process (syscallRead: one that
    // changes nothing), and that process's handle.
    virtual kernel::SyscallResult syscall(int64_t number, const kernel::SyscallArgs& args) = 0;
    virtual kernel::SyscallResult syscallRead(int64_t number, const kernel::SyscallArgs& args) = 0;
    virtual kernel::Handle process() const = 0;

    // Runs the command `name` as outside any pipeline (a filter reads its file arguments,
    // not the pipe), one call deeper than `caller`; its status becomes the running one's.
    // Past the depth limit: "vez: <caller>: maximum call depth exceeded", status 1.
    virtual void runNested(std::string_view caller, const std::string& name, const Args& args) = 0;

    // For which and type: the alias `name` stands for, whether it names a function of the
    // session, whether it is a command the shell reports as its own (Builtin::Yes), and the
    // program PATH finds for it ("" for none).
    virtual std::optional<std::string> aliasFor(std::string_view name) const = 0;
    virtual bool isFunction(std::string_view name) const = 0;
    virtual bool isBuiltin(std::string_view name) const = 0;
    virtual std::string lookPath(std::string_view name) const = 0;

    // The name of the session's transactions in "dbd".
    virtual const std::string& dbSession() const = 0;
    // Where the disk commands look for block devices and mounts: the machine's own, unless a
    // test has put fixtures in their place.
    virtual const blockdev::Host& blockHost() const = 0;
    // The root under which the installer reads its payload (/install and /boot); empty: the
    // real root.
    virtual const std::string& payloadRoot() const = 0;

    // The state directory ("" for none) and the machine binding of the accounts.
    virtual const std::string& stateDir() const = 0;
    virtual MachineBinding machineBinding() const = 0;

    // Runs start-up's save, stop and power sequence for `action`; false when this process
    // has none (a login process), so that the command asks PID 1 instead.
    virtual bool powerHook(PowerAction action) = 0;

    // The environment a host program gets: the process's own (the boot secrets left out)
    // with the shell's variables over it.
    virtual std::vector<std::string> buildEnv() const = 0;

    // Saves the file tree and the accounts to the state directory; Saved::No (nothing done)
    // in a process that keeps no state of its own (an SSH login).
    virtual base::Result<Saved> saveState() = 0;

    // The network tools start-up gave the session (ping, dhcp); empty members when none.
    virtual const svc::NetTools& netTools() const = 0;
    // The calls into the machine start-up or a test gave the session (clocks, identity,
    // selftest's devices, radios); empty members mean the real calls.
    virtual const CommandHooks& hooks() const = 0;

    // For the coding agent's tools, which run on a task of their own while the command that
    // started them holds the session:
    // - runCaptured runs `line` as one line of the session with its output captured, no
    //   input (a command that reads sees the end of input at once) and no terminal to ask;
    //   the status is 0 when it starts. An exception that escapes the line is reported in
    //   the output as "\ncommand panicked: <what>\n" and gives status 1.
    // - runTee runs `op` with its output both shown on the session's writer and captured;
    //   the input and the terminal stay as they are, so that `op` may ask the user.
    // - swapScanner puts `scanner` in place of the session's line source and gives back the
    //   one it replaced.
    // - actingFor is the account behind the session's service calls; a task that calls
    //   services for the session puts it in a svc::CallerScope.
    virtual CapturedRun runCaptured(std::string_view line) = 0;
    virtual CapturedRun runTee(const std::function<void()>& op) = 0;
    virtual std::shared_ptr<base::LineReader> swapScanner(
        std::shared_ptr<base::LineReader> scanner) = 0;
    virtual svc::CallerID actingFor() const = 0;
    // The coding agent's state of this session (null until its first command), safe to call
    // from any thread.
    virtual std::shared_ptr<SessionState> agentState() = 0;
    virtual void setAgentState(std::shared_ptr<SessionState> state) = 0;

    // The caller every service request of the session goes through, and the client of
    // "fshost" over it.
    virtual svc::Caller& caller() = 0;
    svc::FsClient fs();
};

// A background job ("cmd &") as its command sees it: it runs on a task of its own, without
// the session's terminal.
class JobContext {
  public:
    virtual ~JobContext();
    // The words after the command's name.
    virtual const Args& args() const = 0;
    // Waits `d`, never longer than the bound every job that ends by itself keeps; a kill
    // ends the wait early.
    virtual void waitFor(std::chrono::seconds d) = 0;
    // Waits until the job is killed.
    virtual void waitUntilKilled() = 0;
    // Runs a command of the session with the session's lock held; nothing when the job was
    // killed while it waited for the lock.
    virtual void run(const std::string& name, const Args& args) = 0;
};

// The groups of commands, in the order the help text lists them under their headings.
enum class Family {
    Files,
    Storage,
    Text,
    KernelObjects,
    Channels,
    Devices,
    Network,
    Display,
    Session,
    Admin,
    Applications,
    Hardware,
    Http,
    Packages,
    Jobs,
    Utilities,
    ShellOwn,  // the last: the help walks Files to ShellOwn
};

// Whether `which` and `type` report a name as the shell's own; for the others they search
// PATH as for any host program.
enum class Builtin { Yes, No };

// One entry of the help text.
struct HelpLine {
    enum class Kind {
        Cell,       // a short form, three to a line
        Described,  // a form and its description, on a line of its own
        Note,       // a remark, on a line of its own
    };
    Kind kind = Kind::Cell;
    std::string_view form;
    std::string_view about;
};

constexpr HelpLine Cell(std::string_view form) {
    return {HelpLine::Kind::Cell, form, {}};
}
constexpr HelpLine Described(std::string_view form, std::string_view about) {
    return {HelpLine::Kind::Described, form, about};
}
constexpr HelpLine Note(std::string_view text) {
    return {HelpLine::Kind::Note, text, {}};
}

using Handler = void (*)(CommandContext&);
using JobHandler = void (*)(JobContext&);

// The handler of a command whose family is not built yet: "<name>: not available" under the
// name it was called by, status 1.
void NotBuilt(CommandContext& ctx);

// The background form of a command; a row without one refuses "cmd &".
struct Background {
    JobHandler run = nullptr;
    JobEnd end = JobEnd::ByItself;
};

// A row of the registry. A row without a name is a line of the help only: a form of the
// command language, or a second mention of a command under another heading.
struct Command {
    std::string_view name;
    std::vector<std::string_view> aliases;
    Handler run = nullptr;  // null only in a row without a name
    Family family = Family::ShellOwn;
    std::vector<HelpLine> help = {};  // none: the help does not list it
    Builtin builtin = Builtin::Yes;
    Background background = {};
};

}  // namespace zelko::commands
