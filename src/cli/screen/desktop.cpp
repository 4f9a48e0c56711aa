// The text-mode desktop: the dashboard, its views, and the shell and console run nested.

#include "cli/screen/desktop.h"

#include <algorithm>
#include <utility>

#include "base/fmt.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/time.h"
#include "base/unicode.h"
#include "cli/browser/browser.h"
#include "cli/commands/apps/apps.h"
#include "cli/console/console.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/syscall.h"
#include "core/svc/fshost/client.h"
#include "platform/localtime/localtime.h"

namespace zelko::screen {

namespace {

// Sent as the entry count of the log read. The heading in logView spells out 40 in its text, so
// the two change together.
constexpr uint64_t kLogEntries = 40;
// Two columns and the two blanks between them fill the dashboard: 36 + 2 + 36 = 74, the value of
// width_.
constexpr int kColumnWidth = 36;
constexpr std::string_view kLauncher =
    "[a]Apps  [s]Shell  [c]Console  [f]Files  [d]Dmesg  [p]Procs  [r]Refresh  [q]Quit";

// A name from the file tree, the registry or the kernel, safe to draw: no control character
// reaches the terminal. A tab is shown as well, so that every character takes one column.
std::string shown(std::string_view name) {
    std::string out;
    for (char c : browser::Printable(name)) {
        if (c == '\t')
            out += "^I";
        else
            out += c;
    }
    return out;
}

// The slash is added before fsLines cuts to 22 code points, so a directory with a name that long
// loses it there, while fileView prints it in full.
std::string entryName(const svc::DirEntry& e) {
    return shown(e.Name) + (e.IsDir ? "/" : "");
}

std::string lowerTrimmed(std::string_view line) {
    return base::unicode::ToLower(base::strconv::TrimSpace(line));
}

// 1-based index when `text` is a decimal number from 1 to `count`, else 0.
size_t pickNumber(std::string_view text, size_t count) {
    // 0 can stand for "no number" because the list counts from 1, and the upper bound keeps
    // names[n - 1] in appsView within range. With a count of 7, "7" gives 7, while "0", "8" and
    // "nope" give 0.
    const auto n = base::strconv::ParseUint(text, 10);
    return n.ok() && n.value() >= 1 && n.value() <= count ? n.value() : 0;
}

}  // namespace

std::unique_ptr<Desktop> Desktop::New(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host,
                                      svc::SessionMgr& sessMgr, shell::Shell& sh,
                                      console::Console& con,
                                      std::shared_ptr<base::LineReader> scanner,
                                      base::Writer& out) {
    return std::unique_ptr<Desktop>(
        new Desktop(k, proc, host, sessMgr, sh, con, std::move(scanner), out));
}

Desktop::Desktop(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host,
                 svc::SessionMgr& sessMgr, shell::Shell& sh, console::Console& con,
                 std::shared_ptr<base::LineReader> scanner, base::Writer& out)
    : k_(k),
      proc_(proc),
      host_(host),
      sessMgr_(sessMgr),
      sh_(sh),
      con_(con),
      scanner_(std::move(scanner)),
      out_(out) {}

void Desktop::write(std::string_view text) {
    (void)out_.Write(text);
}

void Desktop::Run() {
    // Kept in the member, so the views, pause and the nested front ends go on reading from the
    // same reader as this prompt.
    if (!scanner_) scanner_ = base::LineReader::FromFd(0);
    for (;;) {
        render();
        write("\n  desktop> ");
        const std::optional<std::string> line = scanner_->ReadLine();
        // A view that meets the end of input just returns, so the dashboard is drawn once more and
        // this read then ends the loop.
        if (!line) return;
        const std::string cmd = lowerTrimmed(*line);
        if (cmd == "1" || cmd == "s" || cmd == "shell") {
            runNested(sh_);
        } else if (cmd == "2" || cmd == "f" || cmd == "files") {
            fileView();
        } else if (cmd == "3" || cmd == "c" || cmd == "console") {
            runNested(con_);
        } else if (cmd == "4" || cmd == "d" || cmd == "dmesg") {
            logView();
        } else if (cmd == "5" || cmd == "a" || cmd == "apps") {
            appsView();
        } else if (cmd == "6" || cmd == "p" || cmd == "procs") {
            procsView();
        } else if (cmd == "q" || cmd == "quit" || cmd == "exit") {
            return;
        }
        // Anything else, "r" and "refresh" included, just draws the dashboard again.
    }
}

// NOTE: the switch a nested front end asks for is dropped, not followed: from here, moving
// between the shell and the console always passes through the dashboard. Clearing it keeps
// it from reaching the boot menu at a later visit.
template <typename FrontEnd>
void Desktop::runNested(FrontEnd& front) {
    clear(out_);
    // Shares the reader before Run, so the lines after the command go to the front end and
    // whatever it leaves unread comes back to the desktop prompt.
    front.SetScanner(scanner_);
    front.Run();
    front.ClearSwitchTo();
}

void Desktop::render() {
    clear(out_);
    const int inner = width_ - 4;
    const base::CivilTime now = base::Civil(base::Now(), localtime::Location());
    const std::string left = user() + "@zelko";
    const std::string right = base::Sprintf("Zelko %s   %02d:%02d:%02d   up %s", kernel::Version(),
                                            now.hour, now.minute, now.second, uptime());
    // Pushes the right part against the edge of the 70 code points inside the frame: parts of 11
    // and 33 leave a gap of 26. When both together exceed the line, one blank still separates them
    // and box cuts the end.
    const int gap = std::max(1, inner - runeCount(left) - runeCount(right));
    std::vector<std::string> rows =
        box("Zelko Desktop", {left + std::string(static_cast<size_t>(gap), ' ') + right}, width_);

    std::vector<std::string> leftCol = box("System", systemLines(), kColumnWidth);
    // 32 is kColumnWidth less the 4 that box takes for borders and blanks, so a line filled with
    // several names is not cut by the frame.
    const std::vector<std::string> services = box("Services", serviceLines(32), kColumnWidth);
    leftCol.insert(leftCol.end(), services.begin(), services.end());
    std::vector<std::string> rightCol = box("Filesystem  /", fsLines(), kColumnWidth);
    const std::string blank(kColumnWidth, ' ');
    const size_t height = std::max(leftCol.size(), rightCol.size());
    // The shorter column gets blank rows of full column width, so the loop can index both and the
    // right column keeps its place.
    leftCol.resize(height, blank);
    rightCol.resize(height, blank);
    for (size_t i = 0; i < height; ++i) rows.push_back(leftCol[i] + "  " + rightCol[i]);

    for (auto& row : box("ZelkoKernel", kernelLines(inner), width_)) rows.push_back(row);
    for (auto& row : box("Launcher", {std::string(kLauncher)}, width_)) rows.push_back(row);
    printLines(out_, rows);
}

std::vector<std::string> Desktop::systemLines() {
    return {
        base::Sprintf("kernel  : Zelko %s", kernel::Version()),
        base::Sprintf("uptime  : %s", uptime()),
        base::Sprintf("services: %d", host_.ListServices().size()),
        base::Sprintf("user    : %s", user()),
    };
}

std::string Desktop::uptime() {
    const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysClockMono, {});
    // The clock value counts nanoseconds: 12300000000 becomes "12.3s".
    return base::Sprintf("%.1fs", static_cast<double>(r.Value) / 1e9);
}

std::string Desktop::user() {
    const std::string name = sessMgr_.CurrentUser();
    return name.empty() ? "guest" : shown(name);
}

std::vector<std::string> Desktop::serviceLines(int limit) {
    std::vector<std::string> lines;
    std::string cur;
    // Fills greedily in the order given, without splitting a name. With a limit of 17, "fshost"
    // and "sessionmgr" need 6 + 1 + 10 = 17 and share a line; adding "svchost" would need 25, so
    // it starts the next. The first name of a line is taken unchecked, which lets one longer than
    // the limit stand alone.
    for (const std::string& raw : host_.ListServices()) {
        const std::string name = shown(raw);
        if (cur.empty()) {
            cur = name;
        } else if (runeCount(cur) + 1 + runeCount(name) <= limit) {
            cur += " " + name;
        } else {
            lines.push_back(std::move(cur));
            cur = name;
        }
    }
    // The last line is still in cur when the loop ends; without services it is empty and no line
    // is added.
    if (!cur.empty()) lines.push_back(std::move(cur));
    return lines;
}

std::vector<std::string> Desktop::fsLines() {
    std::vector<std::string> lines;
    for (const svc::DirEntry& e : readDir()) {
        // %-22s pads but does not cut, hence runeTrunc first. The size takes at least 6 columns;
        // up to 9 digits still fit, as 22 + 1 + 9 = 32 is what the box holds.
        lines.push_back(base::Sprintf("%-22s %6d", runeTrunc(entryName(e), 22), e.Size));
    }
    if (lines.empty()) lines.push_back("(empty)");
    return lines;
}

std::vector<std::string> Desktop::kernelLines(int limit) {
    const kernel::SyscallResult procs = k_.Syscall(proc_, kernel::kSysProcessList, {});
    const kernel::SyscallResult jobs = k_.Syscall(proc_, kernel::kSysJobList, {});
    int64_t handles = 0;
    for (const kernel::ProcessInfo& p : procs.Procs) handles += p.Handles;
    return {
        runeTrunc(base::Sprintf("procs: %-4d  jobs: %-4d  handles: %-5d  kernel: ZelkoKernel %s",
                                procs.Procs.size(), jobs.Procs.size(), handles, kernel::Version()),
                  limit)};
}

std::vector<svc::DirEntry> Desktop::readDir() {
    auto listed = svc::FsClient(host_).List("/");
    // A failed listing looks like an empty root to the callers: fsLines shows "(empty)" and
    // fileView just its heading.
    if (!listed.ok()) return {};
    std::vector<svc::DirEntry> entries = std::move(listed).release_value();
    // Sorts the raw names by byte value, so "Z" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const svc::DirEntry& a, const svc::DirEntry& b) { return a.Name < b.Name; });
    return entries;
}

void Desktop::fileView() {
    clear(out_);
    std::string text = "── Filesystem: / ──\n";
    for (const svc::DirEntry& e : readDir()) {
        text += base::Sprintf("  %s  %8d  %s\n", e.IsDir ? "d" : "-", e.Size, entryName(e));
    }
    write(text);
    pause();
}

void Desktop::logView() {
    kernel::SyscallArgs args;
    args.U0 = kLogEntries;
    const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysDebugRead, args);
    clear(out_);
    std::string text = "── Kernel log (last 40) ──\n";
    // Line by line, so the log's own line ends stay while anything else is made visible.
    std::string_view log = r.Str;
    while (!log.empty()) {
        const size_t nl = log.find('\n');
        // Without a further newline nl is npos, substr takes the rest and the break adds no line
        // end: "a\nb" comes out as it went in.
        text += shown(log.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text += '\n';
        log.remove_prefix(nl + 1);
    }
    write(text);
    pause();
}

void Desktop::procsView() {
    const kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysProcessList, {});
    clear(out_);
    std::string text = "── ZelkoKernel processes ──\n";
    text += base::Sprintf("  %-6s  %-22s  %-10s  %-6s  %s\n", "KOID", "NAME", "STATE", "THRD",
                          "MEM(KB)");
    for (const kernel::ProcessInfo& p : r.Procs) {
        // Uses the column widths of the heading line above. shown runs before the padding, so a
        // replaced control character is counted by what is drawn.
        text += base::Sprintf("  %-6d  %-22s  %-10s  %-6d  %d\n", p.Koid, shown(p.Name),
                              shown(p.State), p.Threads, p.MemKB);
    }
    text += base::Sprintf("\n  total: %d processes\n", r.Procs.size());
    write(text);
    pause();
}

void Desktop::appsView() {
    for (;;) {
        const auto apps = commands::apps::AppCatalog();
        std::vector<std::string> names;
        clear(out_);
        std::string text = "  ── Apps ──  number to launch · Enter to go back\n\n";
        for (const auto& [name, desc] : apps) {
            names.emplace_back(name);
            // names already holds the current entry, so its size is the 1-based number to print;
            // names[n - 1] below reverses it.
            text += base::Sprintf("   %d) %-9s %s\n", names.size(), std::string(name),
                                  std::string(desc));
        }
        text += "\n  app> ";
        write(text);
        const std::optional<std::string> line = scanner_->ReadLine();
        if (!line) return;
        const std::string pick = lowerTrimmed(*line);
        if (pick.empty() || pick == "q") return;
        // A number is tried before a name. Names are compared with the lower-cased answer, so
        // "Wordle" finds "wordle".
        const size_t n = pickNumber(pick, names.size());
        if (n != 0) {
            (void)commands::apps::OpenApp(sh_, names[n - 1]);
        } else if (std::find(names.begin(), names.end(), pick) != names.end()) {
            (void)commands::apps::OpenApp(sh_, pick);
        }
    }
}

void Desktop::pause() {
    write("\n  [Enter] back to desktop ");
    (void)scanner_->ReadLine();
}

}  // namespace zelko::screen
