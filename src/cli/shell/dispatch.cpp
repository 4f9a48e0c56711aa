// Command dispatch: the table of every command name, the commands the shell answers itself,
// and the two readers of the synthetic /proc and /sys tree.

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file.h"
#include "core/buildinfo/buildinfo.h"
#include "core/kernel/kernel.h"
#include "cli/shell/shell.h"

namespace zelko::shell {

namespace {

using Args = std::vector<std::string>;
using Handler = void (*)(Shell&, const Args&);

// Names of the table whose command families are not built yet. Each answers
// "<name>: not available" with status 1; a family that lands takes its names out of here and
// adds its rows to the handler table in executeCmd.
constexpr std::string_view kNotAvailable[] = {
    // the coding agent
    "brol",
    // system and installer commands
    "setup", "install", "fulldisk", "install-disk", "secure-erase", "secerase", "ota", "reboot",
    "shutdown", "halt", "poweroff", "pkg", "product", "selfbuild", "selftest", "df", "lsblk",
    "blkid", "mount", "umount", "unmount", "fsck",
    // device, network, media, tool and game commands
    "vi", "nano", "edit", "tvlang", "tv", "sql", "sqlite", "git", "flow", "docker", "nc", "netcat",
    "ifconfig", "ping", "dhcp", "route", "netstat", "nslookup", "hostname", "curl", "wget", "httpd",
    "proxy", "rsync", "wifi", "conn", "bt", "vorun", "web", "weather", "webshot", "play", "pcmtest",
    "playwav", "mictest", "putb64", "screenshot", "uiscale", "lsdev", "sensors", "lspci", "irq",
    "inb", "outb", "device-id", "cameratest", "fbtest", "display-test", "gpu", "inputdiag",
    "wmctrl", "desktop", "xrandr", "clip", "screenoff", "masoi", "werewolf"};

bool isNotAvailable(std::string_view name) {
    return std::find(std::begin(kNotAvailable), std::end(kNotAvailable), name) !=
           std::end(kNotAvailable);
}

// Splits "k=v" at its first "="; nothing when there is none.
std::optional<std::pair<std::string, std::string>> splitAssign(std::string_view word) {
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::make_pair(std::string(word.substr(0, eq)), std::string(word.substr(eq + 1)));
}

constexpr std::string_view kHelp =
    "Zelko Shell \u2014 Zelko\n"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\n"
    "Architecture: Kernel \u2190syscall\u2192 Services \u2190IPC\u2192 Shell\n"
    "Features: pipes (|), chains (&&, ||, ;), $VAR, $(cmd), redirects (>, >>)\n"
    "          scripting (if/for/while), functions, persistence\n"
    "\n"
    "Filesystem (IPC \u2192 fshost):\n"
    "  ls [-l] [path]            cat <file>                echo [-n] [text]\n"
    "  mkdir <dir>               rm <path>                 touch <file>\n"
    "  mv <src> <dst>            cp <src> <dst>            stat <path>\n"
    "  cd [dir]                  pwd                       du [path]\n"
    "  find <path> <pat>         chmod <p> <path>          write <file> <text>\n"
    "  tree [path]\n"
    "\n"
    "Storage (real disks, not the virtual store):\n"
    "  lsblk [-b] [dev]                  List block devices and partitions\n"
    "  blkid [dev]                       Show file-system types, labels and UUIDs\n"
    "  mount                             Show the mount table\n"
    "  mount [-t t] [-o o] <dev> <dir>   Mount a device or image on a directory\n"
    "  umount [-l] <dir|dev>             Unmount (-l: lazily)\n"
    "  fsck <dev|image>                  Check a file system, read-only\n"
    "  df [-h]                           Disk space of mounted file systems\n"
    "\n"
    "Text Processing (pipe-aware):\n"
    "  grep [-ivnc] <pat> [file] wc [-lwc] [file]          head [-n N] [file]\n"
    "  tail [-n N] [file]        sort [-rnu] [file]        uniq [-cd] [file]\n"
    "  cut -d <d> -f <f> [file]  tr <set1> <set2>          tee <file>\n"
    "  xargs <cmd>               rev [file]\n"
    "\n"
    "Kernel Objects (direct syscalls):\n"
    "  ps                        spawn [name]              kill <handle>\n"
    "  threads <handle>          handles [handle]          dmesg [filt|n]\n"
    "  klog [n]                  uptime\n"
    "\n"
    "VMO / Channels:\n"
    "  vmo-create [size] [name]  vmo-write <h> <data>      vmo-read <h> [size]\n"
    "  channel-create [name]     channel-write <h> <msg>   channel-read <h>\n"
    "\n"
    "Devices (IPC \u2192 devmgr):\n"
    "  lsdev                     sensors                   lspci\n"
    "  irq                       inb <port>                outb <port> <val>\n"
    "\n"
    "Network (IPC \u2192 netstack):\n"
    "  ifconfig                  ping [host]               route\n"
    "  netstat                   nslookup <host>           hostname [name]\n"
    "\n"
    "Display (IPC \u2192 display):\n"
    "  wmctrl [open|close|focus] desktop [new|switch]      xrandr\n"
    "  clip [text]\n"
    "  screenshot <path.png>             Save the screen as a PNG file\n"
    "  pcmtest [hz] [ms]                 Play a test tone\n"
    "  mictest [ms]                      Record from the microphone and show the level\n"
    "  cameratest [dev]                  Capture one frame from a camera\n"
    "  playwav <path.wav>                Play a WAV file\n"
    "  putb64 <path> <base64>            Write a file from base64 text\n"
    "  wifi | wifi scan <iface>          Wi-Fi status, or scan for networks\n"
    "  bt                                Bluetooth adapters\n"
    "  linux ls|cat|dmesg [args]         Files and kernel ring of the host Linux beneath\n"
    "\n"
    "Session (IPC \u2192 sessionmgr):\n"
    "  whoami                    id                        users\n"
    "  useradd <u> <p>           passwd <u> <o> <n>        lock\n"
    "\n"
    "System Administration:\n"
    "  systemctl [cmd]                   Manage services (list, status, start, stop)\n"
    "  crontab [-l|add|rm]               Scheduled commands\n"
    "  weather [city] [-d N]             Weather forecast\n"
    "  brol [-y] [task]                  Coding agent: runs commands, edits files, asks first\n"
    "\n"
    "Applications:\n"
    "  edit [file]                       Text editor\n"
    "  tvlang [file|-e]                  Tarvesh language interpreter and REPL\n"
    "  sql [-e 'query']                  SQL database shell\n"
    "  man <command>                     Manual page of a command\n"
    "  2048 / game                       The 2048 puzzle\n"
    "  wordle                            Guess the five-letter word\n"
    "  mines                             Minesweeper\n"
    "  apps / open <n>                   List applications, open one\n"
    "\n"
    "Hardware (shell \u2192 console bridge):\n"
    "  hw <command>                      Run a debug-console command\n"
    "  hw reg                            CPU registers\n"
    "  hw cpuid                          CPU identification\n"
    "  hw lspci [-v]                     PCI devices\n"
    "  hw inb/outb                       I/O ports\n"
    "  hw acpi thermal                   ACPI thermal zones\n"
    "  hw vmem                           Virtual memory\n"
    "  (type 'hw' for full list, works with pipes: hw lspci | grep Virtio)\n"
    "\n"
    "HTTP Server & Client:\n"
    "  httpd [start|stop|status|log]     Built-in HTTP file server\n"
    "  curl [-X M] [-d data] [-v] <url>  HTTP request, response to the screen\n"
    "  wget [-O file] <url>              Download to a file\n"
    "\n"
    "Package Manager:\n"
    "  pkg install <name>                Install a package (16 packages available)\n"
    "  pkg remove <name>                 Remove a package\n"
    "  pkg list                          Installed packages\n"
    "  pkg search [query]                Search the catalogue\n"
    "  pkg info <name>                   Details of a package\n"
    "\n"
    "Job Control:\n"
    "  cmd &                             Run in the background\n"
    "  jobs                              List background jobs\n"
    "  fg [%N]                           Bring a job to the foreground\n"
    "  bg [%N]                           Resume a job in the background\n"
    "  kill [%N|pid]                     Stop a job or a process\n"
    "  top                               Processes by CPU use\n"
    "  free [-b|-k|-m|-g]                Memory use\n"
    "  nproc                             Number of processors\n"
    "  time <cmd>                        Time a command\n"
    "  wait [%N]                         Wait for background jobs\n"
    "\n"
    "Utilities:\n"
    "  date [+fmt|-u|-s <when>|--sync]   Show or set the date and time\n"
    "  sleep <n>                 seq [first [incr]] last   test / [ expr ]\n"
    "  expr <n> <op> <n>         cal [month year]          printf <fmt>\n"
    "  read <var>                basename <path>           dirname <path>\n"
    "  which <cmd>               type <cmd>                sha256sum [file]\n"
    "  yes [str]                 true / false              sync\n"
    "\n"
    "Shell:\n"
    "  export K=V                alias [k=v]               unalias <k>\n"
    "  source <file>             env [key]                 history\n"
    "  clear                     uname [-a]                kernel\n"
    "  svc-list                  arch                      exit\n"
    "  NAME=value                if/for/while              myfunc() { ... }\n"
    "\n";

struct hwEntry {
    std::string_view form;
    std::string_view description;
};

// The hw usage groups, in order; the description column moves right for the last group.
const std::vector<std::vector<hwEntry>>& hwGroups() {
    static const std::vector<std::vector<hwEntry>> groups = {
        {{"hw reg [set <name> <val>]", "CPU registers"},
         {"hw cr", "Control registers (CR0-CR4)"},
         {"hw flags", "RFLAGS bits"},
         {"hw cpuid", "CPU identification"},
         {"hw msr read|write <addr>", "Model-Specific Registers"}},
        {{"hw inb|inw|ind <port>", "Read I/O port"},
         {"hw outb|outw <port> <val>", "Write I/O port"}},
        {{"hw idt [n]", "Interrupt Descriptor Table"},
         {"hw irq [list|info <n>]", "IRQ info"},
         {"hw int <vector>", "Trigger interrupt"}},
        {{"hw lspci [-v]", "PCI devices"}, {"hw pci read|write <bdf> ...", "PCI config space"}},
        {{"hw dma", "DMA channels"},
         {"hw acpi [tables|thermal]", "ACPI info"},
         {"hw clock", "System clocks"},
         {"hw power [state]", "Power management"}},
        {{"hw vmem [dump|alloc|write|map]", "Virtual memory"},
         {"hw kobj [list|info <koid>]", "Kernel objects"},
         {"hw handle [list|info <id>]", "Handle table"},
         {"hw sysinfo", "System info"}},
    };
    return groups;
}

std::string hwUsage() {
    std::string out = "hw \u2014 interact with hardware through the console\n\n";
    const auto& groups = hwGroups();
    for (size_t g = 0; g < groups.size(); ++g) {
        const size_t column = g + 1 == groups.size() ? 34 : 31;
        if (g > 0) out += '\n';
        for (const auto& e : groups[g]) {
            std::string line = "  " + std::string(e.form);
            line.resize(std::max(column, line.size() + 1), ' ');
            out += line + std::string(e.description) + "\n";
        }
    }
    out += "\nWorks with pipes/redirects: hw lspci | grep Virtio\n";
    return out;
}

// The text of a "procfs" reply, or nothing when it refused.
template <typename T>
std::optional<T> procfsCall(svc::SvcHost& host, uint32_t op, std::string_view path) {
    svc::Msg m;
    m.Ordinal = op;
    auto data = base::json::Marshal(std::string(path));
    if (!data.ok()) return std::nullopt;
    m.Data = base::json::RawJSON(std::move(data).release_value());
    svc::Msg reply = host.Call("procfs", std::move(m)).reply;
    if (!reply.Err.empty()) return std::nullopt;
    T value{};
    // An answer that does not decode counts as an empty one.
    if (!base::json::Unmarshal(reply.Data.str(), value).ok()) value = T{};
    return value;
}

}  // namespace

void Shell::notAvailable(std::string_view name) {
    printf("%s: not available\n", std::string(name));
    lastExit_ = 1;
}

int64_t Shell::executeCmd(const std::string& name, const std::vector<std::string>& args) {
    // NOTE: the lambdas below reach private state; they run with this member's access.
    static const std::unordered_map<std::string_view, Handler> table = {
        {"true", [](Shell&, const Args&) {}},
        {"false", [](Shell& s, const Args&) { s.setExit(1); }},
        {"pwd", [](Shell& s, const Args&) { s.println(s.cwd_); }},
        {"arch", [](Shell& s, const Args&) { s.println("ZelkoKernel architecture"); }},
        {"clear", [](Shell& s, const Args&) { s.print("\x1b[2J\x1b[H"); }},
        {"exit",
         [](Shell& s, const Args&) {
             s.running_ = false;
             s.println("Goodbye.");
         }},
        {"logout",
         [](Shell& s, const Args&) {
             s.running_ = false;
             s.println("Goodbye.");
         }},
        {"console",
         [](Shell& s, const Args&) {
             s.switchTo_ = "console";
             s.running_ = false;
         }},
        {"history",
         [](Shell& s, const Args&) {
             for (size_t i = 0; i < s.history_.size(); ++i)
                 s.printf("  %3d  %s\n", i + 1, s.history_[i]);
         }},
        {"unalias",
         [](Shell& s, const Args& a) {
             if (!a.empty()) s.aliases_.erase(a[0]);
         }},
        {"env", [](Shell& s, const Args& a) { s.cmdEnv(a); }},
        {"export", [](Shell& s, const Args& a) { s.cmdExport(a); }},
        {"alias", [](Shell& s, const Args& a) { s.cmdAlias(a); }},
        {"uname", [](Shell& s, const Args& a) { s.cmdUname(a); }},
        {"kernel", [](Shell& s, const Args&) { s.cmdKernel(); }},
        {"help", [](Shell& s, const Args&) { s.cmdHelp(); }},
        {"hw", [](Shell& s, const Args& a) { s.cmdHw(a); }},
        {".", [](Shell& s, const Args& a) { s.cmdSource(a); }},
        {"source", [](Shell& s, const Args& a) { s.cmdSource(a); }},
        {"ls", [](Shell& s, const Args& a) { s.cmdLs(a); }},
        {"cat", [](Shell& s, const Args& a) { s.cmdCat(a); }},
        {"echo", [](Shell& s, const Args& a) { s.cmdEcho(a); }},
        {"write", [](Shell& s, const Args& a) { s.cmdWrite(a); }},
        {"mkdir", [](Shell& s, const Args& a) { s.cmdMkdir(a); }},
        {"rm", [](Shell& s, const Args& a) { s.cmdRm(a); }},
        {"touch", [](Shell& s, const Args& a) { s.cmdTouch(a); }},
        {"mv", [](Shell& s, const Args& a) { s.cmdMv(a); }},
        {"move", [](Shell& s, const Args& a) { s.cmdMv(a); }},
        {"cp", [](Shell& s, const Args& a) { s.cmdCp(a); }},
        {"copy", [](Shell& s, const Args& a) { s.cmdCp(a); }},
        {"stat", [](Shell& s, const Args& a) { s.cmdStat(a); }},
        {"du", [](Shell& s, const Args& a) { s.cmdDu(a); }},
        {"find", [](Shell& s, const Args& a) { s.cmdFind(a); }},
        {"chmod", [](Shell& s, const Args& a) { s.cmdChmod(a); }},
        {"cd", [](Shell& s, const Args& a) { s.cmdCd(a); }},
        {"ln", [](Shell& s, const Args& a) { s.cmdLn(a); }},
        {"readlink", [](Shell& s, const Args& a) { s.cmdReadlink(a); }},
        {"ps", [](Shell& s, const Args& a) { s.cmdPs(a); }},
        {"spawn", [](Shell& s, const Args& a) { s.cmdSpawn(a); }},
        {"threads", [](Shell& s, const Args& a) { s.cmdThreads(a); }},
        {"handles", [](Shell& s, const Args& a) { s.cmdHandles(a); }},
        {"klog", [](Shell& s, const Args& a) { s.cmdDmesg(a); }},
        {"uptime", [](Shell& s, const Args& a) { s.cmdUptime(a); }},
        {"free", [](Shell& s, const Args& a) { s.cmdFree(a); }},
        {"nproc", [](Shell& s, const Args& a) { s.cmdNproc(a); }},
        {"vmo-create", [](Shell& s, const Args& a) { s.cmdVMOCreate(a); }},
        {"vmo-write", [](Shell& s, const Args& a) { s.cmdVMOWrite(a); }},
        {"vmo-read", [](Shell& s, const Args& a) { s.cmdVMORead(a); }},
        {"channel-create", [](Shell& s, const Args& a) { s.cmdChannelCreate(a); }},
        {"channel-write", [](Shell& s, const Args& a) { s.cmdChannelWrite(a); }},
        {"channel-read", [](Shell& s, const Args& a) { s.cmdChannelRead(a); }},
        {"whoami", [](Shell& s, const Args& a) { s.cmdWhoami(a); }},
        {"users", [](Shell& s, const Args& a) { s.cmdUsers(a); }},
        {"useradd", [](Shell& s, const Args& a) { s.cmdUseradd(a); }},
        {"passwd", [](Shell& s, const Args& a) { s.cmdPasswd(a); }},
        {"lock", [](Shell& s, const Args& a) { s.cmdLock(a); }},
        {"owner", [](Shell& s, const Args& a) { s.cmdOwner(a); }},
        {"svc-list", [](Shell& s, const Args& a) { s.cmdSvcList(a); }},
        {"systemctl", [](Shell& s, const Args& a) { s.cmdSystemctl(a); }},
        {"crontab", [](Shell& s, const Args& a) { s.cmdCrontab(a); }},
        {"component", [](Shell& s, const Args& a) { s.cmdComponent(a); }},
        {"trace", [](Shell& s, const Args& a) { s.cmdTrace(a); }},
        {"ss", [](Shell& s, const Args& a) { s.cmdSs(a); }},
        {"dmesg", [](Shell& s, const Args& a) { s.cmdRealDmesg(a); }},
        {"linux", [](Shell& s, const Args& a) { s.cmdLinux(a); }},
        {"jobs", [](Shell& s, const Args& a) { s.cmdJobs(a); }},
        {"fg", [](Shell& s, const Args& a) { s.cmdFg(a); }},
        {"bg", [](Shell& s, const Args& a) { s.cmdBg(a); }},
        {"kill", [](Shell& s, const Args& a) { s.cmdKillJob(a); }},
        {"wait", [](Shell& s, const Args& a) { s.cmdWait(a); }},
        {"time", [](Shell& s, const Args& a) { s.cmdTime(a); }},
        {"top", [](Shell& s, const Args& a) { s.cmdTop(a); }},
        {"br", [](Shell& s, const Args& a) { s.cmdBrowse(a); }},
        {"browse", [](Shell& s, const Args& a) { s.cmdBrowse(a); }},
        {"apps", [](Shell& s, const Args& a) { s.cmdApps(a); }},
        {"open", [](Shell& s, const Args& a) { s.cmdOpen(a); }},
        {"app", [](Shell& s, const Args& a) { s.cmdAppManifest(a); }},
        {"man", [](Shell& s, const Args& a) { s.cmdMan(a); }},
        {"grep", [](Shell& s, const Args& a) { s.cmdGrep(a); }},
        {"wc", [](Shell& s, const Args& a) { s.cmdWc(a); }},
        {"head", [](Shell& s, const Args& a) { s.cmdHead(a); }},
        {"tail", [](Shell& s, const Args& a) { s.cmdTail(a); }},
        {"sort", [](Shell& s, const Args& a) { s.cmdSort(a); }},
        {"uniq", [](Shell& s, const Args& a) { s.cmdUniq(a); }},
        {"cut", [](Shell& s, const Args& a) { s.cmdCut(a); }},
        {"tr", [](Shell& s, const Args& a) { s.cmdTr(a); }},
        {"tee", [](Shell& s, const Args& a) { s.cmdTee(a); }},
        {"xargs", [](Shell& s, const Args& a) { s.cmdXargs(a); }},
        {"rev", [](Shell& s, const Args& a) { s.cmdRev(a); }},
        {"tar", [](Shell& s, const Args& a) { s.cmdTar(a); }},
        {"date", [](Shell& s, const Args& a) { s.cmdDate(a); }},
        {"sleep", [](Shell& s, const Args& a) { s.cmdSleep(a); }},
        {"seq", [](Shell& s, const Args& a) { s.cmdSeq(a); }},
        {"tree", [](Shell& s, const Args& a) { s.cmdTree(a); }},
        {"which", [](Shell& s, const Args& a) { s.cmdWhich(a); }},
        {"type", [](Shell& s, const Args& a) { s.cmdType(a); }},
        {"basename", [](Shell& s, const Args& a) { s.cmdBasename(a); }},
        {"dirname", [](Shell& s, const Args& a) { s.cmdDirname(a); }},
        {"read", [](Shell& s, const Args& a) { s.cmdRead(a); }},
        {"cal", [](Shell& s, const Args& a) { s.cmdCal(a); }},
        {"id", [](Shell& s, const Args& a) { s.cmdId(a); }},
        {"yes", [](Shell& s, const Args& a) { s.cmdYes(a); }},
        {"sha256sum", [](Shell& s, const Args& a) { s.cmdSha256sum(a); }},
        {"sync", [](Shell& s, const Args& a) { s.cmdSync(a); }},
        {"test", [](Shell& s, const Args& a) { s.cmdTest(a); }},
        {"[", [](Shell& s, const Args& a) { s.cmdTest(a); }},
        {"expr", [](Shell& s, const Args& a) { s.cmdExpr(a); }},
        {"printf", [](Shell& s, const Args& a) { s.cmdPrintf(a); }},
        {"2048", [](Shell& s, const Args& a) { s.launchApp("2048", a); }},
        {"game", [](Shell& s, const Args& a) { s.launchApp("2048", a); }},
        {"mines", [](Shell& s, const Args& a) { s.launchApp("mines", a); }},
        {"minesweeper", [](Shell& s, const Args& a) { s.launchApp("mines", a); }},
        {"wordle", [](Shell& s, const Args& a) { s.launchApp("wordle", a); }},
        {"sudoku", [](Shell& s, const Args& a) { s.launchApp("sudoku", a); }},
    };

    lastExit_ = 0;
    if (funcs_.count(name)) {
        // The arguments are not passed to a function body. A copy: the body may redefine
        // its own function.
        const std::vector<std::string> body = funcs_.at(name);
        nestedCall(name, [&] { executeScript(body); });
        return lastExit_;
    }

    Handler handler = nullptr;
    if (auto it = table.find(name); it != table.end()) {
        handler = it->second;
    } else if (isNotAvailable(name)) {
        notAvailable(name);
        return lastExit_;
    }

    if (handler) {
        // No exception leaves a command: this shell may be PID 1.
        try {
            currentCmd_ = name;
            handler(*this, args);
        } catch (const std::bad_alloc&) {
            printf("%s: out of memory\n", name);
            lastExit_ = 1;
        } catch (const std::exception& e) {
            printf("%s: %s\n", name, std::string(e.what()));
            lastExit_ = 1;
        }
        return lastExit_;
    }

    const int64_t status = runExternal(name, args);
    if (status == 127) printf("%s: command not found\n", name);
    lastExit_ = status;
    return lastExit_;
}

void Shell::cmdEnv(const std::vector<std::string>& args) {
    if (!args.empty()) {
        if (auto it = env_.find(args[0]); it != env_.end()) println(it->second);
        return;
    }
    // env_ is a std::map: byte order already.
    for (const auto& [key, value] : env_) printf("%s=%s\n", key, value);
}

void Shell::cmdExport(const std::vector<std::string>& args) {
    if (args.empty()) {
        println("usage: export KEY=VALUE");
        return;
    }
    for (const auto& a : args)
        if (auto kv = splitAssign(a)) env_[kv->first] = std::move(kv->second);
}

void Shell::cmdAlias(const std::vector<std::string>& args) {
    if (args.empty()) {
        for (const auto& [key, value] : aliases_) printf("alias %s='%s'\n", key, value);
        return;
    }
    for (const auto& a : args)
        if (auto kv = splitAssign(a)) aliases_[kv->first] = std::move(kv->second);
}

void Shell::cmdUname(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "--linux") {
        cmdKernel();
        return;
    }
    std::string flags;
    for (const auto& a : args)
        if (!a.empty() && a[0] == '-') flags += a.substr(1);
    if (flags.empty()) {
        println("Zelko");
        return;
    }
    const std::pair<char, std::string> fields[] = {
        {'s', "Zelko"},           {'n', "zelko"},
        {'r', kernel::Version()}, {'v', "Zelko Kernel Version " + buildinfo::Full()},
        {'m', "amd64"},
    };
    const bool all = flags.find('a') != std::string::npos;
    std::string line;
    for (const auto& [letter, value] : fields) {
        if (!all && flags.find(letter) == std::string::npos) continue;
        if (!line.empty()) line += ' ';
        line += value;
    }
    if (!line.empty()) println(line);
}

void Shell::cmdKernel() {
    auto text = base::ReadFile("/proc/version");
    if (!text.ok()) {
        println("kernel: /proc/version not available (not running on Linux?)");
        lastExit_ = 1;
        return;
    }
    print(text.value());
}

void Shell::cmdHelp() {
    print(kHelp);
}

void Shell::cmdHw(const std::vector<std::string>& args) {
    if (!con_) {
        println("hw: console not available");
        lastExit_ = 1;
        return;
    }
    if (args.empty()) {
        print(hwUsage());
        return;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    con_->Exec(args[0], rest, Writer());
}

std::optional<std::string> Shell::readProcFS(std::string_view path) {
    return procfsCall<std::string>(host_, 800, path);
}

std::optional<std::vector<std::string>> Shell::listProcFS(std::string_view path) {
    return procfsCall<std::vector<std::string>>(host_, 801, path);
}

}  // namespace zelko::shell
