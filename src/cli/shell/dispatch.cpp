// Command dispatch: a name to its registry row, the commands the shell answers itself, and the
// two readers of the synthetic /proc and /sys tree.

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.h"
#include "cli/shell/registry.h"
#include "cli/shell/shell.h"
#include "core/buildinfo/buildinfo.h"
#include "core/kernel/kernel.h"
#include "core/svc/procfs/client.h"

namespace zelko::shell {

namespace {

// Splits "k=v" at its first "="; nothing when there is none.
std::optional<std::pair<std::string, std::string>> splitAssign(std::string_view word) {
    // Only the first "=" splits, so "A=b=c" gives the key "A" and the value "b=c".
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::make_pair(std::string(word.substr(0, eq)), std::string(word.substr(eq + 1)));
}

// Holds views, not strings, so entries must be built from text that outlives them, such as the
// literals in hwGroups.
struct hwEntry {
    std::string_view form;
    std::string_view description;
};

// The hw usage groups, in order; the description column moves right for the last group.
const std::vector<std::vector<hwEntry>>& hwGroups() {
    // Built on the first call and kept, so the returned reference stays valid.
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

// Lays out each group as a block with a blank line between blocks, padding each form to the column
// where its description starts.
std::string hwUsage() {
    std::string out = "hw \u2014 interact with hardware through the console\n\n";
    const auto& groups = hwGroups();
    for (size_t g = 0; g < groups.size(); ++g) {
        // The last group needs the wider column: "hw vmem [dump|alloc|write|map]" takes 32
        // characters with its indent and would run past 31.
        const size_t column = g + 1 == groups.size() ? 34 : 31;
        if (g > 0) out += '\n';
        for (const auto& e : groups[g]) {
            std::string line = "  " + std::string(e.form);
            // The second value keeps at least one blank before the description if a form is longer
            // than the column. It also makes sure resize never cuts the line.
            line.resize(std::max(column, line.size() + 1), ' ');
            out += line + std::string(e.description) + "\n";
        }
    }
    out += "\nWorks with pipes/redirects: hw lspci | grep Virtio\n";
    return out;
}

// The value of a "procfs" answer, or nothing when it refused.
template <typename T>
std::optional<T> procfsValue(base::Result<T> r) {
    // The error is dropped here, so callers can tell that there is no answer but not why. An empty
    // value is still an answer.
    if (!r.ok()) return std::nullopt;
    return std::move(r).release_value();
}

}  // namespace

// Sets the exit status along with the message, so a command can call this and return.
void Shell::notAvailable(std::string_view name) {
    printf("%s: not available\n", std::string(name));
    lastExit_ = 1;
}

// Looks the name up in a fixed order: shell functions, then the registry, then external programs.
// A function therefore hides a command of the same name.
int64_t Shell::executeCmd(const std::string& name, const std::vector<std::string>& args) {
    // Commands set lastExit_ only when they fail, so it must start at 0 or an earlier failure
    // would carry over into this one.
    lastExit_ = 0;
    if (funcs_.count(name)) {
        // The arguments are not passed to a function body. A copy: the body may redefine
        // its own function.
        const std::vector<std::string> body = funcs_.at(name);
        nestedCall(name, [&] { executeScript(body); });
        return lastExit_;
    }

    if (const Command* cmd = FindCommand(name)) {
        // No exception leaves a command: this shell may be PID 1.
        try {
            currentCmd_ = name;
            cmd->run(*this, args);
        } catch (const std::bad_alloc&) {
            printf("%s: out of memory\n", name);
            lastExit_ = 1;
        } catch (const std::exception& e) {
            printf("%s: %s\n", name, std::string(e.what()));
            lastExit_ = 1;
        }
        return lastExit_;
    }

    // Nothing in the shell answers to the name. The program's status becomes lastExit_ as it is,
    // and 127 also prints the "not found" message.
    const int64_t status = runExternal(name, args);
    if (status == 127) printf("%s: command not found\n", name);
    lastExit_ = status;
    return lastExit_;
}

// With a name it prints just the value. A name that is not set prints nothing and leaves the exit
// status at 0.
void Shell::cmdEnv(const std::vector<std::string>& args) {
    if (!args.empty()) {
        if (auto it = env_.find(args[0]); it != env_.end()) println(it->second);
        return;
    }
    // env_ is a std::map: byte order already.
    for (const auto& [key, value] : env_) printf("%s=%s\n", key, value);
}

// Takes several assignments at once. A word without "=" is passed over silently, and the exit
// status stays 0.
void Shell::cmdExport(const std::vector<std::string>& args) {
    if (args.empty()) {
        println("usage: export KEY=VALUE");
        return;
    }
    for (const auto& a : args)
        if (auto kv = splitAssign(a)) env_[kv->first] = std::move(kv->second);
}

// Without arguments it lists the aliases; otherwise it stores each "name=value" word and passes
// over the others, as cmdExport does.
void Shell::cmdAlias(const std::vector<std::string>& args) {
    if (args.empty()) {
        for (const auto& [key, value] : aliases_) printf("alias %s='%s'\n", key, value);
        return;
    }
    for (const auto& a : args)
        if (auto kv = splitAssign(a)) aliases_[kv->first] = std::move(kv->second);
}

void Shell::cmdUname(const std::vector<std::string>& args) {
    // Tested before the flags are gathered, because the letters of "--linux" would otherwise be
    // read as single flags. It counts only as the first word.
    if (!args.empty() && args[0] == "--linux") {
        cmdKernel();
        return;
    }
    std::string flags;
    // Joins the letters of the option words, so "-s -m" and "-sm" mean the same. Other words are
    // ignored.
    for (const auto& a : args)
        if (!a.empty() && a[0] == '-') flags += a.substr(1);
    if (flags.empty()) {
        println("Zelko");
        return;
    }
    // The order of this table is the order of output, whatever the order of the flags: "-ms"
    // prints "Zelko amd64".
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
    // Letters that match no field print nothing, not even an empty line.
    if (!line.empty()) println(line);
}

void Shell::cmdKernel() {
    auto text = base::ReadFile("/proc/version");
    if (!text.ok()) {
        println("kernel: /proc/version not available (not running on Linux?)");
        lastExit_ = 1;
        return;
    }
    // The text is printed as read, without a line end added, since /proc/version brings its own.
    print(text.value());
}

void Shell::cmdHelp() {
    print(HelpText());
}

// The first word is the console command and the rest are its arguments. Output goes to Writer(),
// which is what lets the pipes and redirects named in the usage text work.
void Shell::cmdHw(const std::vector<std::string>& args) {
    // con_ may be null, so this check must stay ahead of the call to Exec.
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

// Makes a client for this one call. Nothing is returned on failure, and neither a message nor
// lastExit_ is set, so the caller decides what a missing path means.
std::optional<std::string> Shell::readProcFS(std::string_view path) {
    return procfsValue(svc::ProcfsClient(host_).Read(path));
}

// An empty directory gives an empty list, which differs from the nothing returned on failure.
std::optional<std::vector<std::string>> Shell::listProcFS(std::string_view path) {
    return procfsValue(svc::ProcfsClient(host_).List(path));
}

}  // namespace zelko::shell
