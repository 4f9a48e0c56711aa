// The file commands: every one is a request to "fshost" (ls and cat ask "procfs" first for
// /proc and /sys). A command that fails, by a usage line or an error reply, sets status 1 so
// that a chain such as "cp a b && rm a" never goes on after a failure.

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "base/io.h"
#include "base/strings.h"
#include "cli/browser/browser.h"
#include "cli/commands/command.h"
#include "cli/commands/files/files.h"
#include "cli/commands/files/internal.h"
#include "core/svc/fshost/vfs.h"
#include "core/svc/procfs/client.h"

namespace zelko::commands::files {

namespace {

// The value of a "procfs" answer, or nothing when it refused.
template <typename T>
std::optional<T> procfsValue(base::Result<T> r) {
    if (!r.ok()) return std::nullopt;
    return std::move(r).release_value();
}

bool isSynthetic(std::string_view path) {
    return path.substr(0, 5) == "/proc" || path.substr(0, 4) == "/sys";
}

// Prints the error text and fails the command; false when the call succeeded.
template <typename T>
bool failed(CommandContext& ctx, const base::Result<T>& r) {
    if (r.ok()) return false;
    ctx.println(r.error().Message());
    ctx.setExit(1);
    return true;
}

void usage(CommandContext& ctx, std::string_view text) {
    ctx.println(text);
    ctx.setExit(1);
}

// `text` with a final newline unless it has one; `emptyGetsNewline` for file contents, where
// an empty file still shows as one empty line.
std::string withNewline(std::string text, bool emptyGetsNewline) {
    if (text.empty() ? emptyGetsNewline : text.back() != '\n') text += '\n';
    return text;
}

// File names reach the terminal with their control characters shown, never acted on.
void printOneEntry(CommandContext& ctx, std::string_view path, bool longForm) {
    auto stat = ctx.fs().Stat(path);
    if (failed(ctx, stat)) return;
    const svc::StatInfo& info = stat.value();
    if (longForm)
        ctx.printf("-  %6d  %s\n", info.Size, browser::Printable(info.Name));
    else
        ctx.println(browser::Printable(info.Name));
}

void cmdLs(CommandContext& ctx) {
    const Args& args = ctx.args();
    bool longForm = false;
    std::string target = ctx.cwd();
    for (const auto& a : args) {
        if (a == "-l")
            longForm = true;
        else
            target = ctx.absPath(a);
    }

    if (const pathKind kind = statIsDir(ctx, target); kind.exists && !kind.isDir) {
        printOneEntry(ctx, target, longForm);
        return;
    }

    if (isSynthetic(target)) {
        if (auto names = listProcFS(ctx, target)) {
            std::sort(names->begin(), names->end());
            if (longForm) {
                for (const auto& n : *names) ctx.printf("-  %6d  %s\n", 0, browser::Printable(n));
            } else {
                std::string line;
                for (const auto& n : *names)
                    line += (line.empty() ? "" : "  ") + browser::Printable(n);
                ctx.println(line);
            }
            return;
        }
    }

    auto listed = ctx.fs().List(target);
    if (failed(ctx, listed)) return;
    std::vector<svc::DirEntry> entries = std::move(listed).release_value();
    std::sort(entries.begin(), entries.end(),
              [](const svc::DirEntry& a, const svc::DirEntry& b) { return a.Name < b.Name; });
    if (longForm) {
        for (const auto& e : entries)
            ctx.printf("%s  %6d  %s\n", e.IsDir ? "d" : "-", e.Size, browser::Printable(e.Name));
        return;
    }
    if (entries.empty()) return;
    std::string line;
    for (const auto& e : entries) {
        if (!line.empty()) line += "  ";
        line += browser::Printable(e.Name);
        if (e.IsDir) line += '/';
    }
    ctx.println(line);
}

std::optional<std::string> stdinOrPipe(CommandContext& ctx) {
    if (auto pipe = ctx.pipeInput()) return std::string(*pipe);
    struct stat st {};
    if (fstat(0, &st) != 0 || S_ISCHR(st.st_mode)) return std::nullopt;
    // Standard input is a pipe or a file: all of it, up to the end or the first read error.
    base::FdReader in(0);
    std::string text;
    char buf[4096];
    for (;;) {
        auto n = in.Read(buf, sizeof buf);
        if (!n.ok() || n.value() == 0) break;
        text.append(buf, n.value());
    }
    return text;
}

void catOne(CommandContext& ctx, std::string_view path) {
    if (isSynthetic(path)) {
        if (auto text = readProcFS(ctx, path)) {
            ctx.print(withNewline(std::move(*text), true));
            return;
        }
    }
    // Into a capture (a pipe's next stage, a substitution) the text is written as it is read,
    // one copy into memory; a terminal gets it after the read, so a slow one holds no lock.
    if (ctx.capturing()) {
        bool newline = false;
        if (!ctx.readFile(path, ReadAs::Text, [&](std::string_view text) {
                ctx.print(text);
                newline = !text.empty() && text.back() == '\n';
            })) {
            ctx.setExit(1);
            return;
        }
        if (!newline) ctx.print("\n");
        return;
    }
    std::string text;
    if (!ctx.readFile(path, ReadAs::Text, [&](std::string_view s) { text = s; })) {
        ctx.setExit(1);
        return;
    }
    ctx.print(withNewline(std::move(text), true));
}

void cmdCat(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        auto text = stdinOrPipe(ctx);
        if (!text) {
            usage(ctx, "usage: cat <file>");
            return;
        }
        ctx.print(withNewline(std::move(*text), false));
        return;
    }
    // A failed file sets the status through failed(); the others are still printed.
    for (const auto& a : args) catOne(ctx, ctx.absPath(a));
}

void cmdEcho(CommandContext& ctx) {
    const Args& args = ctx.args();
    bool newline = true, escapes = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-n") {
            newline = false;
        } else if (a == "-e") {
            escapes = true;
        } else if (a == "-en" || a == "-ne") {
            newline = false;
            escapes = true;
        } else {
            break;
        }
    }
    std::string text = base::strings::Join(std::span(args).subspan(i), " ");
    if (escapes) text = expandEscapes(text);
    if (newline) text += '\n';
    ctx.print(text);
}

void cmdWrite(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 2) return usage(ctx, "usage: write <file> <content...>");
    failed(ctx, ctx.fs().WriteFile(ctx.absPath(args[0]),
                                   base::strings::Join(std::span(args).subspan(1), " ") + "\n"));
}

void cmdMkdir(CommandContext& ctx) {
    const Args& args = ctx.args();
    bool parents = false;
    std::vector<std::string> dirs;
    for (const auto& a : args) {
        if (a == "-p" || a == "--parents")
            parents = true;
        else if (a != "-v" && a != "--verbose")
            dirs.push_back(a);
    }
    if (dirs.empty()) return usage(ctx, "usage: mkdir [-p] <dir>...");
    for (const auto& d : dirs) {
        const std::string path = ctx.absPath(d);
        if (!parents) {
            failed(ctx, ctx.fs().Mkdir(path));
            continue;
        }
        failed(ctx, mkdirAll(ctx, path));
    }
}

void cmdRm(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return usage(ctx, "usage: rm <path>");
    failed(ctx, ctx.fs().Remove(ctx.absPath(args[0])));
}

void cmdTouch(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return usage(ctx, "usage: touch <file>");
    failed(ctx, ctx.fs().Touch(ctx.absPath(args[0])));
}

void cmdMv(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 2) return usage(ctx, "usage: mv <src> <dst>");
    failed(ctx, ctx.fs().Move(ctx.absPath(args[0]), ctx.absPath(args[1])));
}

void cmdCp(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 2) return usage(ctx, "usage: cp <src> <dst>");
    failed(ctx, ctx.fs().Copy(ctx.absPath(args[0]), ctx.absPath(args[1])));
}

void cmdStat(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return usage(ctx, "usage: stat <path>");
    auto stat = ctx.fs().Stat(ctx.absPath(args[0]));
    if (failed(ctx, stat)) return;
    const svc::StatInfo& info = stat.value();
    ctx.printf("  File: %s\n", info.Name);
    ctx.printf("  Type: %s\n", info.IsDir ? "directory" : "regular file");
    ctx.printf("  Size: %d\n", info.Size);
    ctx.printf("  Perm: %s\n", info.Perm);
    ctx.printf(" Owner: %s\n", info.Owner);
    ctx.printf("  Mod:  %s\n", info.ModTime);
}

void cmdDu(CommandContext& ctx) {
    const Args& args = ctx.args();
    bool human = false;
    std::string target = ctx.cwd();
    for (const auto& a : args) {
        if (a.size() > 1 && a[0] == '-') {
            for (char c : std::string_view(a).substr(1)) {
                if (c == 'h') {
                    human = true;
                } else if (c != 's') {
                    ctx.println("du: unknown option: -" + std::string(1, c));
                    ctx.setExit(1);
                    return;
                }
            }
            continue;
        }
        target = ctx.absPath(a);
    }

    auto du = ctx.fs().DiskUsage(target);
    if (failed(ctx, du)) return;
    const int64_t bytes = du->bytes, files = du->files;
    if (human)
        ctx.printf("%s\t%s (%d files)\n", duHuman(bytes), target, files);
    else
        ctx.printf("%d bytes, %d files\n", bytes, files);
}

void cmdFind(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 2) return usage(ctx, "usage: find <path> <pattern>");
    auto found = ctx.fs().Find(ctx.absPath(args[0]), args[1]);
    if (failed(ctx, found)) return;
    std::vector<std::string> paths = std::move(found).release_value();
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) ctx.println(p);
}

void cmdChmod(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 2) return usage(ctx, "usage: chmod <perm> <path>");
    failed(ctx, ctx.fs().Chmod(ctx.absPath(args[1]), args[0]));
}

void cmdCd(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.setCwd(ctx.getVar("HOME"));
        return;
    }
    if (args[0] == "..") {
        const std::string& cwd = ctx.cwd();
        if (cwd == "/") return;
        const size_t slash = cwd.rfind('/');
        ctx.setCwd(slash == std::string::npos || slash == 0 ? "/" : cwd.substr(0, slash));
        return;
    }
    const std::string path = ctx.absPath(args[0]);
    auto stat = ctx.fs().Stat(path);
    if (!stat.ok()) {
        ctx.printf("cd: %s\n", stat.error().Message());
        ctx.setExit(1);
        return;
    }
    if (!stat->IsDir) {
        ctx.printf("cd: not a directory: %s\n", path);
        ctx.setExit(1);
        return;
    }
    ctx.setCwd(path);
}

void cmdLn(CommandContext& ctx) {
    const Args& args = ctx.args();
    const bool symbolic = !args.empty() && args[0] == "-s";
    const size_t first = symbolic ? 1 : 0;
    if (args.size() < first + 2) return usage(ctx, "usage: ln [-s] <target> <link>");
    const std::string link = ctx.absPath(args[first + 1]);
    if (symbolic)
        failed(ctx, ctx.fs().Symlink(args[first], link));
    else
        failed(ctx, ctx.fs().Link(ctx.absPath(args[first]), link));
}

void cmdReadlink(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return usage(ctx, "usage: readlink <path>");
    auto target = ctx.fs().Readlink(ctx.absPath(args[0]));
    if (failed(ctx, target)) return;
    ctx.println(target.value());
}

}  // namespace

std::string duHuman(int64_t bytes) {
    if (bytes < 1024) return base::Sprintf("%dB", bytes);
    static constexpr const char* kUnits[] = {"K", "M", "G", "T", "P"};
    double value = static_cast<double>(bytes);
    int divisions = 0;
    while (value >= 1024 && divisions < 5) {
        value /= 1024;
        ++divisions;
    }
    const std::string unit = kUnits[divisions - 1];
    return value < 10 ? base::Sprintf("%.1f%s", value, unit) : base::Sprintf("%.0f%s", value, unit);
}

std::string expandEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

std::optional<std::string> readProcFS(CommandContext& ctx, std::string_view path) {
    return procfsValue(svc::ProcfsClient(ctx.caller()).Read(path));
}

std::optional<std::vector<std::string>> listProcFS(CommandContext& ctx, std::string_view path) {
    return procfsValue(svc::ProcfsClient(ctx.caller()).List(path));
}

pathKind statIsDir(CommandContext& ctx, std::string_view path) {
    if (isSynthetic(path)) return {};
    auto info = ctx.fs().Stat(path);
    if (!info.ok()) return {};
    return {info->IsDir, true};
}

base::Result<void> mkdirAll(CommandContext& ctx, std::string_view path) {
    if (const pathKind kind = statIsDir(ctx, path); kind.exists) {
        if (kind.isDir) return {};
        return base::Error::New("not a directory: " + std::string(path));
    }

    std::string prefix;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty()) continue;
        prefix += "/";
        prefix += component;

        if (const pathKind kind = statIsDir(ctx, prefix); kind.exists) {
            if (kind.isDir) continue;
            return base::Error::New("not a directory: " + prefix);
        }
        auto made = ctx.fs().Mkdir(prefix);
        if (made.ok()) continue;
        // Somebody else may have made it between the stat and the mkdir.
        if (statIsDir(ctx, prefix).isDir) continue;
        return made;
    }
    return {};
}

std::vector<Command> Rows() {
    using enum Family;
    return {
        {"ls", {}, cmdLs, Files, {Cell("ls [-l] [path]")}},
        {"cat", {}, cmdCat, Files, {Cell("cat <file>")}},
        {"echo", {}, cmdEcho, Files, {Cell("echo [-n] [text]")}},
        {"mkdir", {}, cmdMkdir, Files, {Cell("mkdir <dir>")}},
        {"rm", {}, cmdRm, Files, {Cell("rm <path>")}},
        {"touch", {}, cmdTouch, Files, {Cell("touch <file>")}},
        {"mv", {"move"}, cmdMv, Files, {Cell("mv <src> <dst>")}},
        {"cp", {"copy"}, cmdCp, Files, {Cell("cp <src> <dst>")}},
        {"stat", {}, cmdStat, Files, {Cell("stat <path>")}},
        {"cd", {}, cmdCd, Files, {Cell("cd [dir]")}},
        {"pwd", {}, [](CommandContext& ctx) { ctx.println(ctx.cwd()); }, Files, {Cell("pwd")}},
        {"du", {}, cmdDu, Files, {Cell("du [path]")}},
        {"find", {}, cmdFind, Files, {Cell("find <path> <pat>")}},
        {"chmod", {}, cmdChmod, Files, {Cell("chmod <p> <path>")}},
        {"write", {}, cmdWrite, Files, {Cell("write <file> <text>")}},
        {"tree", {}, internal::cmdTree, Files, {Cell("tree [path]")}},
        {"ln", {}, cmdLn, Files},
        {"readlink", {}, cmdReadlink, Files},
        {"tar", {}, internal::cmdTar, Files, {}, Builtin::No},
    };
}

}  // namespace zelko::commands::files
