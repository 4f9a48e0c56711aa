// The command registry: every command name of the shell, once, with its handler, its family
// and its lines in the help text.

#include "cli/shell/registry.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/commands/accounts/accounts.h"
#include "cli/commands/admin/admin.h"
#include "cli/commands/apps/apps.h"
#include "cli/commands/brol/brol.h"
#include "cli/commands/devices/devices.h"
#include "cli/commands/display/display.h"
#include "cli/commands/files/files.h"
#include "cli/commands/http/http.h"
#include "cli/commands/kobj/kobj.h"
#include "cli/commands/media/media.h"
#include "cli/commands/net/net.h"
#include "cli/commands/pkg/pkg.h"
#include "cli/commands/storage/storage.h"
#include "cli/commands/text/text.h"
#include "cli/commands/update/update.h"
#include "cli/commands/utils/utils.h"
#include "cli/shell/shell.h"

namespace zelko::shell {

namespace {

// The session a row of the shell's own runs on: the Shell that dispatched it, the only
// context these rows are ever given.
Shell& self(CommandContext& ctx) {
    // The cast is unchecked: a context that was not a Shell would give undefined behaviour, not a
    // null that could be tested for.
    return static_cast<Shell&>(ctx);  // NOLINT(cppcoreguidelines-pro-type-static-cast-downcast)
}

// A command still written as a method of the shell, with its arguments.
template <void (Shell::*M)(const Args&)>
void method(CommandContext& ctx) {
    (self(ctx).*M)(ctx.args());
}

// The rows of every part in turn.
std::vector<Command> join(std::initializer_list<std::vector<Command>> parts) {
    // The elements of an initializer_list are const, so the rows are copied rather than moved.
    // That cost is paid once, while the static table is built.
    std::vector<Command> rows;
    for (const auto& part : parts) rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

}  // namespace

// Builds the table on the first call and hands out the same vector ever after. FindCommand keeps
// pointers to its elements, so the vector must not grow or be reordered once built.
const std::vector<Command>& Shell::Commands() {
    using enum Family;
    // Each family's rows in the order the help lists its headings: the help walks the
    // headings and shows each heading's rows in the order of this list.
    // NOTE: the lambdas reach private state; they have this member's access.
    static const std::vector<Command> rows = join({
        commands::files::Rows(),
        commands::storage::Rows(),
        commands::text::Rows(),
        commands::devices::Rows(),
        commands::display::Rows(),
        commands::media::Rows(),
        commands::net::Rows(),
        commands::kobj::Rows(),
        commands::accounts::Rows(),
        commands::admin::Rows(),
        commands::apps::Rows(),
        commands::update::Rows(),
        // System administration
        commands::brol::Rows(),
        {
            // The debug console's commands
            {"hw",
             {},
             method<&Shell::cmdHw>,
             Hardware,
             {Described("hw <command>", "Run a debug-console command"),
              Described("hw reg", "CPU registers"), Described("hw cpuid", "CPU identification"),
              Described("hw lspci [-v]", "PCI devices"), Described("hw inb/outb", "I/O ports"),
              Described("hw acpi thermal", "ACPI thermal zones"),
              Described("hw vmem", "Virtual memory"),
              Note("(type 'hw' for full list, works with pipes: hw lspci | grep Virtio)")}},
        },
        commands::http::Rows(),
        commands::pkg::Rows(),
        commands::utils::Rows(),
        {
            // The shell itself
            {"export", {}, method<&Shell::cmdExport>, ShellOwn, {Cell("export K=V")}},
            {"alias", {}, method<&Shell::cmdAlias>, ShellOwn, {Cell("alias [k=v]")}},
            {"unalias",
             {},
             [](CommandContext& c) {
                 // Without an argument nothing happens, and erasing an alias that does not exist
                 // has no effect. Only the first argument is used.
                 if (!c.args().empty()) self(c).aliases_.erase(c.args()[0]);
             },
             ShellOwn,
             {Cell("unalias <k>")}},
            {"source", {"."}, method<&Shell::cmdSource>, ShellOwn, {Cell("source <file>")}},
            {"env", {}, method<&Shell::cmdEnv>, ShellOwn, {Cell("env [key]")}},
            {"history",
             {},
             [](CommandContext& c) {
                 // Numbers start at 1, so history[0] is printed as entry 1.
                 const auto& history = self(c).history_;
                 for (size_t i = 0; i < history.size(); ++i)
                     c.printf("  %3d  %s\n", i + 1, history[i]);
             },
             ShellOwn,
             {Cell("history")}},
            {"clear",
             {},
             [](CommandContext& c) { c.print("\x1b[2J\x1b[H"); },
             ShellOwn,
             {Cell("clear")}},
            {"uname", {}, method<&Shell::cmdUname>, ShellOwn, {Cell("uname [-a]")}},
            {"kernel",
             {},
             [](CommandContext& c) { self(c).cmdKernel(); },
             ShellOwn,
             {Cell("kernel")}},
            {"svc-list", {}, method<&Shell::cmdSvcList>, ShellOwn, {Cell("svc-list")}},
            {"arch",
             {},
             [](CommandContext& c) { c.println("ZelkoKernel architecture"); },
             ShellOwn,
             {Cell("arch")}},
            {"exit",
             {},
             [](CommandContext& c) {
                 // Clearing the flag does not leave the shell by itself: the handler goes on to
                 // print and returns as usual.
                 self(c).running_ = false;
                 c.println("Goodbye.");
             },
             ShellOwn,
             {Cell("exit")}},
            // Unlike "exit", the next session of this shell asks for a login again.
            {"logout",
             {},
             [](CommandContext& c) {
                 // The login flag and the user name are reset together so that no old name stays
                 // beside a logged-out state. The row has no help lines, so the command works but
                 // is not listed in the help.
                 auto& s = self(c);
                 s.running_ = false;
                 s.loggedIn_ = false;
                 s.loginUser_.clear();
                 s.println("Goodbye.");
             },
             ShellOwn},
            {{},
             {},
             nullptr,
             ShellOwn,
             {Cell("NAME=value"), Cell("if/for/while"), Cell("myfunc() { ... }")}},
            {"help", {}, [](CommandContext& c) { self(c).cmdHelp(); }, ShellOwn},
            {"console",
             {},
             [](CommandContext& c) {
                 // Stops the session through the same flag as "exit"; the name left in switchTo_
                 // is what tells the two apart. This row is not listed in the help either.
                 auto& s = self(c);
                 s.switchTo_ = "console";
                 s.running_ = false;
             },
             ShellOwn},
        },
    });
    return rows;
}

// Finds a row by its name or by an alias, so "source" and "." give the same pointer. The index is
// built on the first call and holds views and pointers into the table of Commands(), which stays
// in place. The match is exact, and an unknown name gives null.
const Command* FindCommand(std::string_view name) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const Command*> byName;
        for (const Command& c : Shell::Commands()) {
            // The nameless row carries help text alone and its handler is null. Indexed under the
            // empty string, it would let an empty name find a command that cannot be called.
            if (c.name.empty()) continue;
            // emplace keeps an entry that is already there, so if two rows claim the same name or
            // alias, the row earlier in the table wins.
            byName.emplace(c.name, &c);
            for (std::string_view alias : c.aliases) byName.emplace(alias, &c);
        }
        return byName;
    }();
    const auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// Lists names in table order, each followed by its aliases, neither sorted nor checked for
// duplicates. Nameless rows are skipped as in FindCommand, so an empty string is not offered as a
// command.
std::vector<std::string_view> CommandNames() {
    std::vector<std::string_view> names;
    for (const Command& c : Shell::Commands()) {
        if (c.name.empty()) continue;
        names.push_back(c.name);
        names.insert(names.end(), c.aliases.begin(), c.aliases.end());
    }
    return names;
}

// An alias gets the same answer as its command, because both lead to one row. An unknown name is
// not a builtin.
bool Shell::isBuiltin(std::string_view name) const {
    const Command* c = FindCommand(name);
    return c != nullptr && c->builtin == Builtin::Yes;
}

namespace {

constexpr std::string_view kBanner =
    "Zelko Shell \u2014 Zelko\n"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\n"
    "Architecture: Kernel \u2190syscall\u2192 Services \u2190IPC\u2192 Shell\n"
    "Features: pipes (|), chains (&&, ||, ;), $VAR, $(cmd), redirects (>, >>)\n"
    "          scripting (if/for/while), functions, persistence\n"
    "\n";

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// family added without a heading.
std::string_view heading(Family f) {
    switch (f) {
        case Family::Files:
            return "Filesystem (IPC \u2192 fshost):";
        case Family::Storage:
            return "Storage (real disks, not the virtual store):";
        case Family::Text:
            return "Text Processing (pipe-aware):";
        case Family::KernelObjects:
            return "Kernel Objects (direct syscalls):";
        case Family::Channels:
            return "VMO / Channels:";
        case Family::Devices:
            return "Devices (IPC \u2192 devmgr):";
        case Family::Network:
            return "Network (IPC \u2192 netstack):";
        case Family::Display:
            return "Display (IPC \u2192 display):";
        case Family::Session:
            return "Session (IPC \u2192 sessionmgr):";
        case Family::Admin:
            return "System Administration:";
        case Family::Applications:
            return "Applications:";
        case Family::Hardware:
            return "Hardware (shell \u2192 console bridge):";
        case Family::Http:
            return "HTTP Server & Client:";
        case Family::Packages:
            return "Package Manager:";
        case Family::Jobs:
            return "Job Control:";
        case Family::Utilities:
            return "Utilities:";
        case Family::ShellOwn:
            return "Shell:";
    }
    // Reached for a value that no case names; helpText would then print a blank line where the
    // heading belongs.
    return {};
}

// `text` and blanks up to `width`, at least one.
std::string padded(std::string_view text, size_t width) {
    std::string out(text);
    // "hw reg" has 6 characters, so at width 34 it gains 28 blanks. A text of 40 would become 41
    // long, which keeps one blank before whatever follows. The length counts bytes, not columns on
    // the screen.
    out.resize(std::max(width, out.size() + 1), ' ');
    return out;
}

// With the indent of two blanks, the cells of a full line start at columns 2, 28 and 54, unless a
// long cell pushes the next one along.
constexpr size_t kCellWidth = 26, kFormWidth = 34, kCellsPerLine = 3;

// Writes the gathered cells as lines of up to three and empties the list for the next run. Five
// cells give a line of three and a line of two. An empty list adds nothing, so callers need not
// test for it.
void appendCells(std::string& out, std::vector<std::string_view>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
        // True for the third cell of a line and for the final cell of the run. Such a cell gets a
        // line break instead of padding, so lines do not end in blanks.
        const bool last = i + 1 == cells.size() || i % kCellsPerLine == kCellsPerLine - 1;
        if (i % kCellsPerLine == 0) out += "  ";
        out += last ? std::string(cells[i]) : padded(cells[i], kCellWidth);
        if (last) out += '\n';
    }
    cells.clear();
}

// Builds the whole help text by going through all the rows once per family. Within a heading the
// rows therefore keep their table order, even when rows of one family come from different parts of
// the table.
std::string helpText() {
    std::string out(kBanner);
    // Steps through the families by their integer values, so the enumerators must be consecutive,
    // with Files first and ShellOwn last. A family placed after ShellOwn would be missing from the
    // help.
    for (auto f = Family::Files; f <= Family::ShellOwn;
         f = static_cast<Family>(static_cast<int>(f) + 1)) {
        out += heading(f);
        out += '\n';
        // Short forms gather three to a line until a line of its own breaks the run.
        std::vector<std::string_view> cells;
        for (const Command& c : Shell::Commands()) {
            if (c.family != f) continue;
            for (const HelpLine& line : c.help) {
                if (line.kind == HelpLine::Kind::Cell) {
                    cells.push_back(line.form);
                    continue;
                }
                // Cells gathered so far must be written before this line, or they would appear
                // below a line that the table lists after them.
                appendCells(out, cells);
                out += "  ";
                // A described line puts its explanation in a column after the padded form. Other
                // kinds, such as the remark at the end of the hw row, print their form alone.
                out += line.kind == HelpLine::Kind::Described
                           ? padded(line.form, kFormWidth) + std::string(line.about)
                           : std::string(line.form);
                out += '\n';
            }
        }
        // Writes a run of cells that reaches the end of the family. Without it they would be lost,
        // since the list is local to this pass of the loop.
        appendCells(out, cells);
        out += '\n';
    }
    return out;
}

}  // namespace

// The text is put together on the first call and kept, so later calls cost nothing and the
// returned reference stays valid while the program runs.
const std::string& HelpText() {
    static const std::string text = helpText();
    return text;
}

}  // namespace zelko::shell
