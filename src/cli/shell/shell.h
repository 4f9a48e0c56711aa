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
#include "cli/shell/capture.h"
#include "cli/shell/disks.h"
#include "core/kernel/kernel.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/netstack/netstack.h"
#include "core/svc/svchost.h"

namespace zelko::svc {
struct DBResult;  // dbd/ops.h
class PkgClient;  // pkgmgr/client.h
}  // namespace zelko::svc
namespace zelko::fscheck {
class ImageFile;  // image_io.h
}  // namespace zelko::fscheck
namespace zelko::install {
struct Disk;  // disks.h
}  // namespace zelko::install

namespace zelko::nl80211 {
class Client;
}  // namespace zelko::nl80211

namespace zelko::shell {

struct Command;  // registry.h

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

// How a file's bytes reach a reader: as text (bytes that are not UTF-8 as U+FFFD) or as the
// tree stores them, where a count cannot change by the difference (line ends).
enum class ReadAs { Text, Stored };

// The splitting of a command line into tokens, and of tokens into a chain of pipelines.
std::vector<token> tokenize(std::string_view text);
std::vector<chainEntry> parseChain(const std::vector<token>& tokens);
bool isAssignment(std::string_view text);
// Name and value (quotes at both ends of the value stripped).
std::pair<std::string, std::string> parseAssignment(std::string_view text);

// The disk-usage text: "512B", "1.5K", "10K", "980M".
std::string duHuman(int64_t bytes);
// The line count head and tail take from their arguments: 10 unless set, never below 0.
int64_t headCount(const std::vector<std::string>& args);
// A byte count in powers of 1024: "1023B", "1.0K", "1024.0K", "1.0M", "1.0G".
std::string fmtBytes(int64_t n);
// The target of ping without an argument: ZELKO_PING_TARGET, else a public resolver's address.
std::string defaultPingTarget();
// Copies the peer's bytes to `out` on a task of its own while `input`'s lines go to the peer;
// ends when the peer ends, or after the input ends (closing the sending half first when
// `halfClose` and `tcp`) when the peer then ends.
void ncTransfer(const base::Fd& conn, base::LineReader& input, base::Writer& out, bool halfClose,
                bool tcp);
// Backslash escapes of `echo -e`: \\ \n \t, any other escaped character stands for itself.
std::string expandEscapes(std::string_view text);

// Where the product command keeps the stored flavour: `installedDir` when it is a directory
// (links followed), else `stateDir` ("" for none).
std::string productTarget(std::string_view installedDir, std::string_view stateDir);

// How the reboot and shutdown commands end the machine: start-up's save, stop and power
// sequence. Empty members do nothing (a login process cannot end the machine).
struct PowerHooks {
    std::function<void()> reboot;
    std::function<void()> halt;
};
enum class PowerAction { Reboot, Halt };

class Shell {
  public:
    // Every place the shell reaches: the kernel model and the process it acts as, the service
    // host that carries every service call, the accounts, the file host (null in an SSH
    // login process), the state directory ("" for none) and the debug console (may be null).
    Shell(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host, svc::SessionMgr& sessions,
          svc::FsHost* fsHost, std::string stateDir, Console* console);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    // The source of interactive lines; Run makes one over standard input when none is set.
    void SetScanner(std::shared_ptr<base::LineReader> scanner);
    // Set before the shell runs or is handed to another thread.
    void SetPowerHooks(PowerHooks hooks);
    // The host's network tools that ping and dhcp use; none until set (they then answer
    // "not available"). Same rule as SetPowerHooks.
    void SetNetTools(svc::NetTools tools) { netTools_ = std::move(tools); }

    // The interactive loop: login (unless logged in), profile, prompt, lines, until exit,
    // logout, console or end of input; then saves the state.
    void Run();
    void LoginAs(std::string_view user);
    void LoginAsInteractive(std::string_view user);
    int64_t LastExit() const { return lastExit_; }
    bool Interactive() const { return !noInput_; }
    // One command line without a terminal; its output is returned, its status in LastExit.
    std::string Exec(std::string_view line);
    // "console" after the console command, else empty.
    std::string SwitchTo() const { return switchTo_; }
    void ClearSwitchTo() { switchTo_.clear(); }
    bool Running() const { return running_; }

    // --- Conventions every command follows ---------------------------------------------
    // The session's writer: the capture in force, else the process standard output.
    base::Writer& Writer();
    void print(std::string_view s);
    template <typename... Args>
    void printf(std::string_view format, const Args&... args);
    void println(std::string_view s);
    // The client of "fshost" every file access of the session goes through.
    svc::FsClient fs() { return svc::FsClient(host_); }
    // `path` against the working directory; nothing is cleaned.
    std::string absPath(std::string_view path) const;
    void setExit(int64_t status) { lastExit_ = status; }
    const std::string& cwd() const { return cwd_; }
    // A shell variable; empty when unset.
    std::string getVar(std::string_view name) const;
    void setVar(std::string_view name, std::string value);
    // The interactive line source (never null once Run started or SetScanner was called).
    base::LineReader* scanner() { return scanner_.get(); }

    // --- Language (lang.cpp) -------------------------------------------------------------
    void processLine(std::string_view line);
    // Runs one line given to the session (typed, a block, an Exec or a job's line): an
    // interrupt or an over-long capture stops what is left of it; the first stop's note is
    // printed at its end, and an interrupted line leaves the status 130.
    void runLine(const std::function<void()>& line);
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
    // True when the running line is to stop: an interrupt came after it began, its output
    // passed a capture's limit, or the stage that reads the capture has all the lines it
    // takes. Commands that may run long check it between pieces of work.
    bool stopRequested();
    // The text a filter reads: the pipe's when a later pipeline stage runs, else the file
    // named by args[index] (its read error printed), else nothing.
    std::optional<std::string> getInput(const std::vector<std::string>& args, size_t index);
    // Calls `fn` with the text getInput gives, in place where it can: the pipe's text, or the
    // file's as readFile hands it over. False when there is no input.
    bool scanInput(const std::vector<std::string>& args, size_t index, ReadAs form,
                   const std::function<void(std::string_view)>& fn);
    // The one way the shell reads a file's contents: calls `fn` once with them, as text
    // (bytes that are not UTF-8 as U+FFFD, as the file host's read gives them) or as stored.
    // In PID 1 the file host is this process's own object and the bytes are passed in place,
    // under the tree's lock, so `fn` only reads them; otherwise they come through the
    // service. False, with the error printed, when the file cannot be read.
    bool readFile(std::string_view path, ReadAs form,
                  const std::function<void(std::string_view)>& fn);
    // A host program on PATH; 127 when none is found.
    int64_t runExternal(std::string_view name, const std::vector<std::string>& args);
    static std::string lookPathExt(std::string_view name, std::string_view pathList);
    std::vector<std::string> buildEnv() const;

    // --- Scripts (script.cpp) ------------------------------------------------------------
    void executeScript(const std::vector<std::string>& lines);
    static int blockDelta(std::string_view line);
    void cmdSource(const std::vector<std::string>& args);
    void loadProfile();

    // --- The command registry (registry.cpp) ---------------------------------------------
    // Every row, in the order the help lists them.
    static const std::vector<Command>& Commands();
    // True for a name that `which` and `type` report as the shell's own.
    static bool isBuiltin(std::string_view name);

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

    // --- Synthetic-tree readers (dispatch.cpp) --------------------------------------
    std::optional<std::string> readProcFS(std::string_view path);
    std::optional<std::vector<std::string>> listProcFS(std::string_view path);

    // --- File commands (files.cpp) -------------------------------------------------------
    void cmdLs(const std::vector<std::string>& args);
    void cmdCat(const std::vector<std::string>& args);
    void cmdEcho(const std::vector<std::string>& args);
    void cmdWrite(const std::vector<std::string>& args);
    void cmdMkdir(const std::vector<std::string>& args);
    void cmdRm(const std::vector<std::string>& args);
    void cmdTouch(const std::vector<std::string>& args);
    void cmdMv(const std::vector<std::string>& args);
    void cmdCp(const std::vector<std::string>& args);
    void cmdStat(const std::vector<std::string>& args);
    void cmdDu(const std::vector<std::string>& args);
    void cmdFind(const std::vector<std::string>& args);
    void cmdChmod(const std::vector<std::string>& args);
    void cmdCd(const std::vector<std::string>& args);
    void cmdLn(const std::vector<std::string>& args);
    void cmdReadlink(const std::vector<std::string>& args);
    // What a stat of a path found; /proc and /sys paths count as missing.
    struct pathKind {
        bool isDir = false;
        bool exists = false;
        bool operator==(const pathKind&) const = default;
    };
    pathKind statIsDir(std::string_view path);
    // Makes `path` and every missing directory above it; the error is "not a directory: "
    // and the first part that is a file, or the file host's refusal.
    base::Result<void> mkdirAll(std::string_view path);
    void printOneEntry(std::string_view path, bool longForm);
    void catOne(std::string_view path);
    std::optional<std::string> stdinOrPipe();

    // --- Disks, the installer and secure erase (diskcmds.cpp, setup.cpp, erase.cpp) -----
    void cmdDf(const std::vector<std::string>& args);
    void cmdLsblk(const std::vector<std::string>& args);
    void cmdBlkid(const std::vector<std::string>& args);
    void cmdMount(const std::vector<std::string>& args);
    void cmdUmount(const std::vector<std::string>& args);
    void cmdFsck(const std::vector<std::string>& args);
    void cmdSetup(const std::vector<std::string>& args);
    void cmdSecErase(const std::vector<std::string>& args);
    // The boot menu's installer entry: setup with no arguments on this shell.
    void RunSetup();
    // The devices lsblk and blkid show: each target inspected, or every disk listed. A
    // failing target is printed and skipped; only a failed listing is an error (printed).
    base::Result<std::vector<blockdev::Device>> diskTargets(
        std::string_view cmd, const std::vector<std::string>& targets);
    // The disk `word` names, or the one the user picks; none when the run ends here (what
    // was printed says why and the status is set).
    std::optional<install::Disk> chooseDisk(std::string_view word);
    void repairDataPartition(std::string_view word, bool yes, std::string_view kind);
    void cmdNVMeFormat(const std::string& device, int ses, bool yes);
    // The dialogue's confirmation: --yes, or the disk's name typed; false when the run ends.
    bool confirmDisk(const install::Disk& d, bool yes, std::string_view yesNote,
                     std::string_view flagHint);
    // The disk opened for writing, exclusively, after install::DiskFree found nothing using
    // it; a refusal is printed ("setup: cannot open ...") with status 1.
    base::Result<std::unique_ptr<fscheck::ImageFile>> openTarget(const std::string& path);

    // --- Command families, one file each (kobj.cpp, accounts.cpp, svcadmin.cpp, jobs.cpp,
    // apps.cpp, filters.cpp, tar.cpp, utils.cpp, testexpr.cpp) -------------------------
    // kernel objects (kobj.cpp)
    void cmdPs(const std::vector<std::string>& args);
    void cmdSpawn(const std::vector<std::string>& args);
    void cmdThreads(const std::vector<std::string>& args);
    void cmdHandles(const std::vector<std::string>& args);
    void cmdDmesg(const std::vector<std::string>& args);
    void cmdUptime(const std::vector<std::string>& args);
    void cmdFree(const std::vector<std::string>& args);
    void cmdNproc(const std::vector<std::string>& args);
    void cmdVMOCreate(const std::vector<std::string>& args);
    void cmdVMOWrite(const std::vector<std::string>& args);
    void cmdVMORead(const std::vector<std::string>& args);
    void cmdChannelCreate(const std::vector<std::string>& args);
    void cmdChannelWrite(const std::vector<std::string>& args);
    void cmdChannelRead(const std::vector<std::string>& args);
    void cmdKill(const std::vector<std::string>& args);
    // accounts and sessions (accounts.cpp)
    void cmdWhoami(const std::vector<std::string>& args);
    void cmdUsers(const std::vector<std::string>& args);
    void cmdUseradd(const std::vector<std::string>& args);
    void cmdPasswd(const std::vector<std::string>& args);
    void cmdLock(const std::vector<std::string>& args);
    void cmdOwner(const std::vector<std::string>& args);
    void cmdSvcList(const std::vector<std::string>& args);
    // service administration, components, traces, sockets and the host kernel log (svcadmin.cpp)
    void cmdSystemctl(const std::vector<std::string>& args);
    void cmdCrontab(const std::vector<std::string>& args);
    void cmdComponent(const std::vector<std::string>& args);
    void cmdTrace(const std::vector<std::string>& args);
    void cmdSs(const std::vector<std::string>& args);
    void cmdRealDmesg(const std::vector<std::string>& args);
    void cmdLinux(const std::vector<std::string>& args);
    // background jobs (jobs.cpp)
    void cmdJobs(const std::vector<std::string>& args);
    void cmdFg(const std::vector<std::string>& args);
    void cmdBg(const std::vector<std::string>& args);
    void cmdKillJob(const std::vector<std::string>& args);
    void cmdWait(const std::vector<std::string>& args);
    void cmdTime(const std::vector<std::string>& args);
    void cmdTop(const std::vector<std::string>& args);
    // browse and the text applications (apps.cpp)
    void cmdBrowse(const std::vector<std::string>& args);
    void cmdApps(const std::vector<std::string>& args);
    void cmdOpen(const std::vector<std::string>& args);
    // Runs the text application `app` inside a kernel process object "app:<name>"; false
    // when no application has that exact name.
    bool launchApp(std::string_view app, const std::vector<std::string>& args);
    // The text desktop's way in: launchApp without arguments.
    bool OpenApp(std::string_view app);
    // The text applications' (name, description) pairs, in table order.
    static std::vector<std::pair<std::string_view, std::string_view>> AppCatalog();
    // the graphical applications of the desktop, through "compositor" (appmanifest.cpp)
    void cmdAppManifest(const std::vector<std::string>& args);
    // the manual pages (mancmd.cpp)
    void cmdMan(const std::vector<std::string>& args);
    // the terminal editor on [path], on the session's input and writer (editcmd.cpp)
    void cmdEdit(const std::vector<std::string>& args);
    // the Tarvesh language: a script file, -e code or the interactive loop (tvlang.cpp)
    void cmdTvlang(const std::vector<std::string>& args);
    // text filters (filters.cpp)
    void cmdGrep(const std::vector<std::string>& args);
    void cmdWc(const std::vector<std::string>& args);
    void cmdHead(const std::vector<std::string>& args);
    void cmdTail(const std::vector<std::string>& args);
    void cmdSort(const std::vector<std::string>& args);
    void cmdUniq(const std::vector<std::string>& args);
    void cmdCut(const std::vector<std::string>& args);
    void cmdTr(const std::vector<std::string>& args);
    void cmdTee(const std::vector<std::string>& args);
    void cmdXargs(const std::vector<std::string>& args);
    void cmdRev(const std::vector<std::string>& args);
    // the archive command (tar.cpp)
    void cmdTar(const std::vector<std::string>& args);
    // utilities (utils.cpp)
    void cmdDate(const std::vector<std::string>& args);
    void cmdSleep(const std::vector<std::string>& args);
    void cmdSeq(const std::vector<std::string>& args);
    void cmdTree(const std::vector<std::string>& args);
    void cmdWhich(const std::vector<std::string>& args);
    void cmdType(const std::vector<std::string>& args);
    void cmdBasename(const std::vector<std::string>& args);
    void cmdDirname(const std::vector<std::string>& args);
    void cmdRead(const std::vector<std::string>& args);
    void cmdCal(const std::vector<std::string>& args);
    void cmdId(const std::vector<std::string>& args);
    void cmdYes(const std::vector<std::string>& args);
    void cmdSha256sum(const std::vector<std::string>& args);
    void cmdSync(const std::vector<std::string>& args);
    // the device, bus and identity commands (devcmds.cpp)
    void cmdLsdev(const std::vector<std::string>& args);
    void cmdSensors(const std::vector<std::string>& args);
    void cmdLspci(const std::vector<std::string>& args);
    void cmdIrq(const std::vector<std::string>& args);
    void cmdInb(const std::vector<std::string>& args);
    void cmdOutb(const std::vector<std::string>& args);
    void cmdDeviceID(const std::vector<std::string>& args);
    // the werewolf game (apps.cpp)
    void cmdWerewolf(const std::vector<std::string>& args);
    // the container command through "containerd" (docker.cpp)
    void cmdDocker(const std::vector<std::string>& args);
    // weather (weather.cpp)
    void cmdWeather(const std::vector<std::string>& args);
    // the radios: wifi, conn and bt (wificmd.cpp)
    void cmdWifi(const std::vector<std::string>& args);
    void cmdConn(const std::vector<std::string>& args);
    void cmdBT(const std::vector<std::string>& args);
    void wifiScan(nl80211::Client& c, const std::vector<std::string>& args);
    void wifiConnect(nl80211::Client& c, const std::vector<std::string>& args);
    void wifiDisconnect(nl80211::Client& c, const std::vector<std::string>& args);
    void wifiCaps(nl80211::Client& c, const std::vector<std::string>& args);
    void wifiPowerSave(nl80211::Client& c, const std::vector<std::string>& args);
    // The index of the wireless interface `name`, or nothing after printing why not.
    std::optional<int> findIfindex(nl80211::Client& c, std::string_view name);
    // the network commands (netcmds.cpp)
    void cmdIfconfig(const std::vector<std::string>& args);
    void cmdRoute(const std::vector<std::string>& args);
    void cmdNetstat(const std::vector<std::string>& args);
    void cmdNslookup(const std::vector<std::string>& args);
    void cmdHostname(const std::vector<std::string>& args);
    void cmdPing(const std::vector<std::string>& args);
    void cmdDhcp(const std::vector<std::string>& args);
    void cmdNc(const std::vector<std::string>& args);
    void cmdProxy(const std::vector<std::string>& args);
    void proxyUsage();
    // Listens on `port`, serves one connection and closes the listener at once.
    void ncListen(const std::string& port, bool halfClose);
    // The terminal's lines for nc; an empty source when the session has none.
    std::shared_ptr<base::LineReader> ncInput();
    // the flow pipelines (flowcmd.cpp)
    void cmdFlow(const std::vector<std::string>& args);
    // the SQL database through "dbd" (sqlcmd.cpp)
    void cmdSQL(const std::vector<std::string>& args);
    // Runs one statement and prints its table or message; a failure is printed and sets
    // the status to 1.
    void execSQL(std::string_view statement);
    void printSQLResult(const svc::DBResult& result);
    // the web server's command (httpdcmd.cpp)
    void cmdHttpd(const std::vector<std::string>& args);
    // the repository command (gitcmd.cpp)
    void cmdGit(const std::vector<std::string>& args);
    // the file-tree sync within the file tree or with another machine (rsynccmd.cpp)
    void cmdRsync(const std::vector<std::string>& args);
    // the product flavour shown and stored for the next boot (productcmd.cpp)
    void cmdProduct(const std::vector<std::string>& args);
    // power and update commands (otacmd.cpp), self-build (selfbuild.cpp); root or the owner
    void cmdReboot(const std::vector<std::string>& args);
    void cmdShutdown(const std::vector<std::string>& args);
    // Asks PID 1 over the service host, for a process without power hooks.
    void powerViaPID1(PowerAction action);
    void cmdOTA(const std::vector<std::string>& args);
    void otaStatus(const std::string& disk);
    void cmdSelfBuild(const std::vector<std::string>& args);
    // the package command (pkgcmd.cpp)
    void cmdPkg(const std::vector<std::string>& args);
    // Installs one package and prints what it did; a failure or warning sets status 1.
    void pkgInstall(svc::PkgClient& pkg, const std::string& name);
    // self-test of an installed machine (selftest.cpp)
    void cmdSelfTest(const std::vector<std::string>& args);
    // test, expr and printf (testexpr.cpp)
    void cmdTest(const std::vector<std::string>& args);
    void cmdExpr(const std::vector<std::string>& args);
    void cmdPrintf(const std::vector<std::string>& args);
    // The line of a command whose family is not built yet: "<name>: not available", status 1.
    void notAvailable(std::string_view name);
    // The name the running command was called by.
    const std::string& currentCommand() const { return currentCmd_; }
    // For commands that change the machine (disks, updates, power, packages): true when the
    // logged-in account is root or the machine's owner; otherwise prints "<cmd>: permission
    // denied: only root or the machine's owner may do this" and sets status 1.
    bool requireRootOrOwner(std::string_view cmd);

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
    std::optional<std::string> readPassword();
    // The coding agent's cancel hook: true when an interrupt stopped a running request.
    bool brolInterrupt();

    // exec.cpp
    // How many lines the pipeline stage `next` reads of its input at most; 0 for all.
    int64_t linesReadBy(const command& next) const;
    // Records the stop of a capture that passed its limit (see captureOutput).
    void noteOverlongCapture(std::string_view what);

    // sqlcmd.cpp: the name of this session's transactions in "dbd".
    static std::string newDBSession();
    const std::string dbSession_ = newDBSession();

    // lang.cpp
    // The first run of non-blank characters.
    static std::string_view firstWord(std::string_view line);
    static std::vector<std::string> splitWords(std::string_view text);
    // The pieces between each `sep`, empty ones included.
    static std::vector<std::string> splitAt(std::string_view text, char sep);
    void startBackground(std::string_view cmd);

    // script.cpp
    friend class scriptRunner;
    // Runs `body` one call deeper; past kMaxCallDepth prints "vez: <name>: maximum call depth
    // exceeded" and sets status 1 instead.
    void nestedCall(std::string_view name, const std::function<void()>& body);
    // pkgcmd.cpp: the program folders of packages installed on the data disk on PATH, and
    // the toolchain's caches on that disk when the toolchain is among them.
    void addInstalledPackagesToPath();

    std::shared_ptr<base::LineReader> scanner_;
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
    // The job `word` names; none after "<cmd>: %N: no such job" with status 1.
    std::shared_ptr<bgJob> namedJob(std::string_view cmd, std::string_view word);
    // True (and a line saying why, status 1) when `job` runs until killed, so waiting on it
    // would never end; false when waiting will end.
    bool refuseWait(std::string_view cmd, bgJob& job);
    static int64_t parseJobID(std::string_view word);
    void runJob(bgJob& job);
    // Runs `work` under execMu_ unless the job was cancelled while waiting for the lock.
    void runJobLine(bgJob& job, const std::function<void()>& work);
    // Waits until the job's task has ended; false when an interrupt came first.
    bool waitJob(bgJob& job);
    // Called by the interrupt watcher for every interrupt.
    void interruptJobWaits();
    friend class jobsPeer;  // tests

    friend class ShellPeer;  // tests
};

}  // namespace zelko::shell

#include "cli/shell/shell_inl.h"
