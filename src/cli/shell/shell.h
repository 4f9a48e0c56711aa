#pragma once

// The `vez` shell: one interactive session (login, prompt, history), its command language,
// pipelines held as text, scripts and functions, one-command execution, and the dispatch of
// every command name to a handler of this class or to a host program.
//
// Output: every command writes through Writer(), never to descriptor 1. A capture swaps the
// session's writer for a buffer; a host program run while a capture stands gets a pipe whose
// bytes are copied into it. So captured text never holds other threads' lines.
//
// Threads: execMu_ serialises everything that runs commands (Run around each line, Exec,
// background work); the members below it are touched only by its holder, or by the loop
// between two lines.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/linereader.h"
#include "base/thread_annotations.h"
#include "cli/commands/command.h"
#include "cli/shell/capture.h"
#include "cli/shell/host_identity.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/netstack/netstack.h"
#include "core/svc/proto.h"
#include "core/svc/svchost.h"
#include "storage/blockdev/device.h"

namespace zelko::shell {

// The command types, under the names the shell's own code uses.
using commands::Args;
using commands::Background;
using commands::Builtin;
using commands::CapturedRun;
using commands::Cell;
using commands::Command;
using commands::CommandContext;
using commands::CommandHooks;
using commands::Described;
using commands::Family;
using commands::HelpLine;
using commands::JobContext;
using commands::JobEnd;
using commands::JobInfo;
using commands::MachineBinding;
using commands::NotBuilt;
using commands::Note;
using commands::PowerAction;
using commands::ReadAs;
using commands::Saved;
using commands::SessionState;

// The debug console as the shell's "hw" command reaches it: runs one console command,
// writing to `out`.
class Console {
  public:
    virtual ~Console() = default;
    virtual void Exec(std::string_view name, const std::vector<std::string>& args,
                      base::Writer& out) = 0;
};

// One lexical token of a command line.
enum class tokenType {
    Word = 0,
    Pipe = 1,
    And = 2,
    Or = 3,
    Semi = 4,
    Redir = 5,
    Append = 6,
    ErrRedir = 7
};
struct token {
    tokenType typ = tokenType::Word;
    std::string val;
    bool operator==(const token&) const = default;
};

struct redirect {
    bool appendMode = false;
    std::string target;
    bool operator==(const redirect&) const = default;
};

struct command {
    std::string name;
    std::vector<std::string> args;
    std::optional<redirect> redir;
    std::string errRedir;
    bool operator==(const command&) const = default;
};

struct pipeline {
    std::vector<command> cmds;
    bool operator==(const pipeline&) const = default;
};

enum class chainOp { Seq = 0, And = 1, Or = 2 };
struct chainEntry {
    pipeline pipe;
    chainOp op = chainOp::Seq;
    bool operator==(const chainEntry&) const = default;
};

// The splitting of a command line into tokens, and of tokens into a chain of pipelines.
std::vector<token> tokenize(std::string_view text);
std::vector<chainEntry> parseChain(const std::vector<token>& tokens);
bool isAssignment(std::string_view text);
// Name and value (quotes at both ends of the value stripped).
std::pair<std::string, std::string> parseAssignment(std::string_view text);

// How the reboot and shutdown commands end the machine: start-up's save, stop and power
// sequence. Empty members do nothing (a login process cannot end the machine).
struct PowerHooks {
    std::function<void()> reboot;
    std::function<void()> halt;
};

// Where the disk commands and the installer look: the kernel's views and, for the install
// payload, the root under which /install and /boot are read (empty: the real root).
struct diskPlaces {
    blockdev::Host host;
    std::string payloadRoot;
};

class Shell final : public CommandContext {
  public:
    // Every place the shell reaches: the kernel model and the process it acts as, the service
    // host that carries every service call, the accounts, the file host (null in an SSH
    // login process), the state directory ("" for none) and the debug console (may be null).
    Shell(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host, svc::SessionMgr& sessions,
          svc::FsHost* fsHost, std::string stateDir, Console* console);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell() override;

    // The source of interactive lines; Run makes one over standard input when none is set.
    void SetScanner(std::shared_ptr<base::LineReader> scanner);
    // Set before the shell runs or is handed to another thread.
    void SetPowerHooks(PowerHooks hooks);
    // The host's network tools that ping and dhcp use; none until set (they then answer
    // "not available"). Same rule as SetPowerHooks.
    void SetNetTools(svc::NetTools tools) { netTools_ = std::move(tools); }
    // The calls into the machine the commands make (clocks, identity, selftest's devices,
    // radios); empty members, as until set, mean the real calls. Same rule as SetPowerHooks.
    void SetCommandHooks(CommandHooks hooks) { hooks_ = std::move(hooks); }
    // Whose ids the accounts' are, for the host programs of unprivileged sessions when this
    // process is root (host_identity.h); a developer's host until set. Same rule as
    // SetPowerHooks.
    void SetHostKind(HostKind kind) { hostKind_ = kind; }

    // The interactive loop: login (unless logged in), profile, prompt, lines, until exit,
    // logout, console or end of input; then saves the state.
    void Run();
    void LoginAs(std::string_view user);
    void LoginAsInteractive(std::string_view user);
    int64_t LastExit() const override { return lastExit_; }
    bool Interactive() const override { return !noInput_; }
    // One command line without a terminal; its output is returned, its status in LastExit.
    std::string Exec(std::string_view line);
    // "console" after the console command, else empty.
    std::string SwitchTo() const { return switchTo_; }
    void ClearSwitchTo() { switchTo_.clear(); }
    bool Running() const { return running_; }

    // --- The command context (command.h) -------------------------------------------------
    const std::string& currentCommand() const override { return currentCmd_; }
    const Args& args() const override;
    base::Writer& Writer() override;
    void setExit(int64_t status) override { lastExit_ = status; }
    const std::string& cwd() const override { return cwd_; }
    void setCwd(std::string dir) override { cwd_ = std::move(dir); }
    std::optional<std::string> aliasFor(std::string_view name) const override;
    bool isFunction(std::string_view name) const override {
        return funcs_.count(std::string(name)) != 0;
    }
    bool isBuiltin(std::string_view name) const override;
    std::string lookPath(std::string_view name) const override {
        return lookPathExt(name, getVar("PATH"));
    }
    const blockdev::Host& blockHost() const override { return disks_.host; }
    const std::string& payloadRoot() const override { return disks_.payloadRoot; }
    const std::string& stateDir() const override { return stateDir_; }
    MachineBinding machineBinding() const override;
    base::Result<Saved> saveState() override;
    bool powerHook(PowerAction action) override;
    std::string loginUser() const override { return loggedIn_ ? loginUser_ : std::string(); }
    bool isRootOrOwner() const override;
    // The account the calls of this session's commands are made for: its login; before a
    // login, the caller the session runs for.
    svc::CallerID actingFor() const override;
    CapturedRun runCaptured(std::string_view line) override;
    CapturedRun runTee(const std::function<void()>& op) override;
    std::shared_ptr<base::LineReader> swapScanner(
        std::shared_ptr<base::LineReader> scanner) override;
    std::shared_ptr<SessionState> agentState() override;
    void setAgentState(std::shared_ptr<SessionState> state) override;
    bool capturing() const override { return capture_ != nullptr && out_ == capture_; }
    std::string getVar(std::string_view name) const override;
    void setVar(std::string_view name, std::string value) override;
    bool stopRequested() override;
    std::optional<std::string_view> pipeInput() const override;
    bool readFile(std::string_view path, ReadAs form,
                  const std::function<void(std::string_view)>& fn) override;
    void runNested(std::string_view caller, const std::string& name, const Args& args) override;
    void runNestedLine(std::string_view caller, const std::string& line) override;
    bool stderrDiscarded() const override { return discardStderr_; }
    std::vector<JobInfo> jobs() override;
    bool waitJob(int64_t id) override;
    void killJob(int64_t id) override;
    kernel::SyscallResult syscall(int64_t number, const kernel::SyscallArgs& args) override;
    kernel::SyscallResult syscallRead(int64_t number, const kernel::SyscallArgs& args) override;
    kernel::Handle process() const override { return proc_; }
    svc::Caller& caller() override { return host_; }

    // The interactive line source (never null once Run started or SetScanner was called).
    base::LineReader* scanner() override { return scanner_.get(); }
    std::optional<std::string> readPassword() override;
    base::LineReader& lineInput() override;
    uint64_t interruptCount() const override { return jobInterrupts_.load(); }
    const std::string& dbSession() const override { return dbSession_; }
    const svc::NetTools& netTools() const override { return netTools_; }
    const CommandHooks& hooks() const override { return hooks_; }

    // --- Language (lang.cpp) -------------------------------------------------------------
    void processLine(std::string_view line);
    // Runs one line given to the session (typed, a block, an Exec or a job's line).
    void runLine(const std::function<void()>& line) override;
    std::string expandVars(std::string_view text);
    std::string expandCmdSubst(std::string_view text);
    std::string expandSimpleVars(std::string_view text);

    // --- Running (exec.cpp) --------------------------------------------------------------
    void executeChain(const std::vector<chainEntry>& chain);
    void executePipeline(const std::vector<command>& cmds);
    void executeSingle(const command& cmd);
    // Runs `f` with the session's writer swapped for a bounded buffer; gives the buffer's
    // text. Output over captureBuffer::kMaxBytes stops the running line: `f` sees
    // stopRequested(), the text is empty, the status 1, and the line ends with "vez: <what>:
    // output over 64 MiB: stopped" (<what> is the command running then when `what` is
    // empty). With `wantLines` above 0, `f` sees stopRequested() once that many lines are in.
    template <typename F>
    std::string captureOutput(F&& f, std::string_view what = {}, int64_t wantLines = 0);
    // captureOutput for a command line's own captures (a pipeline stage before the last, a
    // command substitution, a redirection), with no terminal to ask in while `f` runs: a
    // question would go into the capture, where nobody sees it, and the next line typed
    // would answer it blind.
    template <typename F>
    std::string captureUnasked(F&& f, std::string_view what = {}, int64_t wantLines = 0);
    // A host program on PATH; 127 when none is found.
    int64_t runExternal(std::string_view name, const std::vector<std::string>& args);
    static std::string lookPathExt(std::string_view name, std::string_view pathList);
    std::vector<std::string> buildEnv() const override;

    // --- Scripts (script.cpp) ------------------------------------------------------------
    void executeScript(const std::vector<std::string>& lines);
    static int blockDelta(std::string_view line);
    void cmdSource(const std::vector<std::string>& args);
    void loadProfile();

    // --- The command registry (registry.cpp) ---------------------------------------------
    // Every row, in the order the help lists them.
    static const std::vector<Command>& Commands();

    // --- Dispatch and the shell's own commands (dispatch.cpp) ----------------------------
    // Runs a user function, else the registry's row for `name`, else a host program.
    int64_t executeCmd(const std::string& name, const std::vector<std::string>& args);
    void cmdEnv(const std::vector<std::string>& args);
    void cmdExport(const std::vector<std::string>& args);
    void cmdAlias(const std::vector<std::string>& args);
    void cmdUname(const std::vector<std::string>& args);
    void cmdKernel();
    void cmdHelp();
    void cmdHw(const std::vector<std::string>& args);
    void cmdSvcList(const std::vector<std::string>& args);

    // The boot menu's installer and editor entries: setup with no arguments, and the editor
    // on an empty unnamed buffer, on this shell after a login.
    void RunSetup();
    void RunEditor();

    // The deepest nesting of command substitutions, and of function calls and sources.
    static constexpr int64_t kMaxExpandDepth = 8;
    static constexpr int64_t kMaxCallDepth = 64;

  private:
    // --- State the parts of the shell share ----------------------------------------------
    kernel::Kernel& k_;
    const kernel::Handle proc_;
    svc::SvcHost& host_;
    svc::SessionMgr& sessMgr_;
    svc::FsHost* const fsHost_;  // null in an SSH login process
    const std::string stateDir_;
    Console* const con_;  // null in an SSH login process
    PowerHooks power_;
    svc::NetTools netTools_;
    CommandHooks hooks_;
    HostKind hostKind_ = HostKind::Developer;
    diskPlaces disks_;  // the real system's views; tests point them at fixtures
    std::string cwd_ = "/";
    std::map<std::string, std::string> env_;
    std::map<std::string, std::string> aliases_;
    std::vector<std::string> history_;
    std::map<std::string, std::vector<std::string>> funcs_;
    std::string pipeInput_;
    bool pipeActive_ = false;
    int64_t expandDepth_ = 0;
    int64_t callDepth_ = 0;  // nested function calls and sources
    bool discardStderr_ = false;
    std::string currentCmd_;
    const Args* currentArgs_ = nullptr;  // the running command's, for args()

    // session.cpp
    bool login();
    std::string prompt() const;
    void recordHistory(std::string_view line);
    // The account command (useradd, owner, passwd) `line` would run, as the history keeps
    // it: the command word and the account name.
    std::optional<std::string> accountCommandIn(std::string_view line, int depth) const;
    void setupSignals();
    void defineFunction(std::string_view header);
    // Output of the interactive loop between two lines: under execMu_, so that it never
    // lands in the text an Exec on another thread is capturing.
    void loopPrint(std::string_view s);
    // A line of the loop's own source; the password line with the terminal's echo off.
    std::optional<std::string> readLoopLine();
    // Runs `fn` as the command `name` once the session is logged in (asking for a login
    // first when it is not); nothing when the login is given up.
    void runAfterLogin(std::string_view name, const std::function<void()>& fn);
    // The coding agent's cancel hook: true when an interrupt stopped a running request.
    bool brolInterrupt();

    // exec.cpp
    // Whether the pipeline after the chain operator `op` runs, given the status so far.
    bool chainRuns(chainOp op) const;
    // How many lines the pipeline stage `next` reads of its input at most; 0 for all.
    int64_t linesReadBy(const command& next) const;
    // Records the stop of a capture that passed its limit (see captureOutput).
    void noteOverlongCapture(std::string_view what);

    // shell.cpp: the name of this session's transactions in "dbd".
    static std::string newDBSession();
    const std::string dbSession_ = newDBSession();

    // lang.cpp
    // The first run of non-blank characters.
    static std::string_view firstWord(std::string_view line);
    static std::vector<std::string> splitWords(std::string_view text);
    // The pieces between each `sep`, empty ones included.
    static std::vector<std::string> splitAt(std::string_view text, char sep);
    void startBackground(std::string_view cmd);
    // Tokenizes expanded text and runs its chain.
    void runChain(std::string_view text);

    // script.cpp
    friend class scriptRunner;
    // Runs `body` one call deeper; past kMaxCallDepth prints "vez: <name>: maximum call depth
    // exceeded" and sets status 1 instead.
    void nestedCall(std::string_view name, const std::function<void()>& body);
    // pkgpath.cpp: the program folders of packages installed on the data disk on PATH, and
    // the toolchain's caches on that disk when the toolchain is among them.
    void addInstalledPackagesToPath();

    std::shared_ptr<base::LineReader> scanner_;
    struct savedIO;  // session.cpp
    // The coding agent's state; the interrupt watcher reads it from its own thread.
    base::Mutex agentMu_;
    std::shared_ptr<SessionState> agent_ GUARDED_BY(agentMu_);
    base::Writer* out_ = nullptr;  // the capture in force; null: the process standard output
    std::atomic<bool> running_{false};
    int64_t lastExit_ = 0;
    bool noInput_ = false;
    bool loggedIn_ = false;
    // The account the session logged in as: set by a login, never by assigning $USER.
    std::string loginUser_;
    std::string switchTo_;
    base::Mutex execMu_;
    bool signalsStarted_ = false;
    // The stop of the running line (runLine): the interrupt count when it began, whether an
    // interrupt cut it, the capture it writes into (null: none) and the note of its first
    // over-long capture.
    uint64_t lineInterrupts_ = 0;
    bool lineInterrupted_ = false;
    captureBuffer* capture_ = nullptr;
    std::string stopNote_;
    // The source Run reads, apart from scanner_, which Exec swaps while the loop may wait.
    std::shared_ptr<base::LineReader> loopReader_;
    // The interrupt watcher; declared last so that it stops before anything it touches.
    struct interruptWatch;
    std::unique_ptr<interruptWatch, void (*)(interruptWatch*)> watch_{nullptr, nullptr};

    // jobs.cpp
    // Declared after everything a job's task touches, so that the tasks are joined first.
    // Lock order: execMu_, then jobMu_, then a job's own lock.
    struct bgJob;
    base::Mutex jobMu_;
    std::vector<std::shared_ptr<bgJob>> jobs_ GUARDED_BY(jobMu_);  // creation order, never pruned
    int64_t jobSeq_ GUARDED_BY(jobMu_) = 0;                        // the last number given out
    // Interrupts seen by the session; fg and wait stop waiting when it moves.
    std::atomic<uint64_t> jobInterrupts_{0};
    std::shared_ptr<bgJob> findJob(int64_t id);
    void runJob(bgJob& job);
    // Runs `work` under execMu_ unless the job was cancelled while waiting for the lock.
    void runJobLine(bgJob& job, const std::function<void()>& work);
    // Waits until the job's task has ended; false when an interrupt came first.
    bool awaitJob(bgJob& job);
    // Called by the interrupt watcher for every interrupt.
    void interruptJobWaits();
    friend class jobsPeer;  // tests

    friend class ShellPeer;  // tests
};

}  // namespace zelko::shell

#include "cli/shell/shell_inl.h"
