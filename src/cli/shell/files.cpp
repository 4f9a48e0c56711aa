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
#include "cli/shell/shell.h"
#include "core/svc/fshost/vfs.h"

namespace zelko::shell {

namespace {

// For such a path cmdLs and catOne ask procfs first and go on to the file tree when it has no
// answer, while statIsDir makes no request and reports nothing found.
bool isSynthetic(std::string_view path) {
    return path.substr(0, 5) == "/proc" || path.substr(0, 4) == "/sys";
}

// Prints the error text and fails the command; false when the call succeeded.
template <typename T>
bool failed(Shell& sh, const base::Result<T>& r) {
    // A success leaves the status alone, so in a loop over several paths an earlier failure still
    // decides the command's status. Callers with nothing left to do can ignore the result.
    if (r.ok()) return false;
    sh.println(r.error().Message());
    sh.setExit(1);
    return true;
}

void usage(Shell& sh, std::string_view text) {
    sh.println(text);
    sh.setExit(1);
}

// `text` with a final newline unless it has one; `emptyGetsNewline` for file contents, where
// an empty file still shows as one empty line.
std::string withNewline(std::string text, bool emptyGetsNewline) {
    // Empty text is decided by the flag alone, so back() is never called on an empty string.
    if (text.empty() ? emptyGetsNewline : text.back() != '\n') text += '\n';
    return text;
}

}  // namespace

// Below 10 units one decimal is shown, from there on none: 1536 gives "1.5K", 10240 gives "10K"
// and 1048576, after two divisions, "1.0M".
std::string duHuman(int64_t bytes) {
    if (bytes < 1024) return base::Sprintf("%dB", bytes);
    static constexpr const char* kUnits[] = {"K", "M", "G", "T", "P"};
    double value = static_cast<double>(bytes);
    int divisions = 0;
    // The limit of five divisions keeps the index inside kUnits; anything larger stays in P with a
    // bigger number.
    while (value >= 1024 && divisions < 5) {
        value /= 1024;
        ++divisions;
    }
    // Values under 1024 have already returned, so the loop ran at least once and the index is not
    // negative.
    const std::string unit = kUnits[divisions - 1];
    return value < 10 ? base::Sprintf("%.1f%s", value, unit) : base::Sprintf("%.0f%s", value, unit);
}

std::string expandEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // Both characters are consumed together, so two backslashes followed by n give one
        // backslash and the letter n, not a newline. Before any character other than n or t the
        // backslash is simply dropped.
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

// A Stat that fails for whatever reason looks the same as a missing path. cmdLs and mkdirAll then
// make their own request, and the error of that one is what the user sees.
Shell::pathKind Shell::statIsDir(std::string_view path) {
    if (isSynthetic(path)) return {};
    auto info = fs().Stat(path);
    if (!info.ok()) return {};
    return {info->IsDir, true};
}

// File names reach the terminal with their control characters shown, never acted on.
void Shell::printOneEntry(std::string_view path, bool longForm) {
    auto stat = fs().Stat(path);
    if (failed(*this, stat)) return;
    const svc::StatInfo& info = stat.value();
    if (longForm)
        printf("-  %6d  %s\n", info.Size, browser::Printable(info.Name));
    else
        println(browser::Printable(info.Name));
}

void Shell::cmdLs(const std::vector<std::string>& args) {
    bool longForm = false;
    // Without a path the working directory is listed; with several, the last one wins.
    std::string target = cwd_;
    for (const auto& a : args) {
        if (a == "-l")
            longForm = true;
        else
            target = absPath(a);
    }

    // Only a known file stops here. A missing path goes on to List below, which supplies the error
    // text.
    if (const pathKind kind = statIsDir(target); kind.exists && !kind.isDir) {
        printOneEntry(target, longForm);
        return;
    }

    if (isSynthetic(target)) {
        // No answer from procfs is not an error yet: the path then goes to the file tree like any
        // other.
        if (auto names = listProcFS(target)) {
            std::sort(names->begin(), names->end());
            if (longForm) {
                // procfs gives names only, so the type and size columns are filled with fixed
                // values.
                for (const auto& n : *names) printf("-  %6d  %s\n", 0, browser::Printable(n));
            } else {
                std::string line;
                for (const auto& n : *names)
                    line += (line.empty() ? "" : "  ") + browser::Printable(n);
                println(line);
            }
            return;
        }
    }

    auto listed = fs().List(target);
    if (failed(*this, listed)) return;
    std::vector<svc::DirEntry> entries = std::move(listed).release_value();
    // Sorted here, so the listing does not depend on the order of the reply.
    std::sort(entries.begin(), entries.end(),
              [](const svc::DirEntry& a, const svc::DirEntry& b) { return a.Name < b.Name; });
    if (longForm) {
        for (const auto& e : entries)
            printf("%s  %6d  %s\n", e.IsDir ? "d" : "-", e.Size, browser::Printable(e.Name));
        return;
    }
    // Without this an empty directory would print a blank line. The long form needs no such check,
    // since its loop prints nothing.
    if (entries.empty()) return;
    std::string line;
    for (const auto& e : entries) {
        if (!line.empty()) line += "  ";
        line += browser::Printable(e.Name);
        if (e.IsDir) line += '/';
    }
    println(line);
}

std::optional<std::string> Shell::stdinOrPipe() {
    // An active pipe counts even when its text is empty: in "true | cat" the second stage gets
    // empty text and never turns to the process's standard input.
    if (pipeActive_) return pipeInput_;
    struct stat st {};
    // A terminal is a character device. Returning nothing for it lets cmdCat print its usage line
    // instead of waiting for someone to type.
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

void Shell::catOne(std::string_view path) {
    if (isSynthetic(path)) {
        if (auto text = readProcFS(path)) {
            print(withNewline(std::move(*text), true));
            return;
        }
    }
    // Into a capture (a pipe's next stage, a substitution) the text is written as it is read,
    // one copy into memory; a terminal gets it after the read, so a slow one holds no lock.
    if (capture_ != nullptr && out_ == capture_) {
        // Starts as false so that an empty file still gets its one newline, matching
        // withNewline(..., true) on the other paths.
        bool newline = false;
        if (!readFile(path, ReadAs::Text, [&](std::string_view text) {
                print(text);
                newline = !text.empty() && text.back() == '\n';
            })) {
            setExit(1);
            return;
        }
        if (!newline) print("\n");
        return;
    }
    std::string text;
    // The view is copied because it may point to a repaired UTF-8 string that readFile destroys as
    // soon as the callback returns.
    if (!readFile(path, ReadAs::Text, [&](std::string_view s) { text = s; })) {
        setExit(1);
        return;
    }
    print(withNewline(std::move(text), true));
}

void Shell::cmdCat(const std::vector<std::string>& args) {
    if (args.empty()) {
        auto text = stdinOrPipe();
        if (!text) {
            usage(*this, "usage: cat <file>");
            return;
        }
        // Unlike an empty file, empty input prints nothing, so "true | cat" stays silent.
        print(withNewline(std::move(*text), false));
        return;
    }
    // A failed file sets the status through failed(); the others are still printed.
    for (const auto& a : args) catOne(absPath(a));
}

// Options count only before the first other word: "echo -n a" prints "a" without a newline, while
// "echo a -n" prints "a -n".
void Shell::cmdEcho(const std::vector<std::string>& args) {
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
    // With no words left i equals the argument count and the span is empty, so a bare "echo"
    // prints just its newline.
    std::string text = base::strings::Join(std::span(args).subspan(i), " ");
    if (escapes) text = expandEscapes(text);
    if (newline) text += '\n';
    print(text);
}

void Shell::cmdWrite(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(*this, "usage: write <file> <content...>");
    // The words are joined with single spaces and closed with a newline: "write /tmp/f from file"
    // stores "from file" and a line end.
    failed(*this, fs().WriteFile(absPath(args[0]),
                                 base::strings::Join(std::span(args).subspan(1), " ") + "\n"));
}

// Creates each missing directory from the root down. For "/a//b" it handles "/a", skips the empty
// part between the slashes, then handles "/a/b". It stops at the first failure and leaves the
// directories made so far in place.
base::Result<void> Shell::mkdirAll(std::string_view path) {
    // An existing directory is a success after one request, with no walk over its parents.
    if (const pathKind kind = statIsDir(path); kind.exists) {
        if (kind.isDir) return {};
        return base::Error::New("not a directory: " + std::string(path));
    }

    std::string prefix;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(pos, end - pos);
        // Steps over the slash. After the last component this lands past the end of the path,
        // which ends the loop.
        pos = end + 1;
        if (component.empty()) continue;
        prefix += "/";
        prefix += component;

        if (const pathKind kind = statIsDir(prefix); kind.exists) {
            if (kind.isDir) continue;
            return base::Error::New("not a directory: " + prefix);
        }
        auto made = fs().Mkdir(prefix);
        if (made.ok()) continue;
        // Somebody else may have made it between the stat and the mkdir.
        if (statIsDir(prefix).isDir) continue;
        // Returns the error of the Mkdir itself, which tells why the directory could not be made.
        return made;
    }
    return {};
}

void Shell::cmdMkdir(const std::vector<std::string>& args) {
    bool parents = false;
    std::vector<std::string> dirs;
    // Options and names are sorted out before anything is created, so "mkdir a/b -p" works like
    // "mkdir -p a/b". The verbose option is accepted and has no effect.
    for (const auto& a : args) {
        if (a == "-p" || a == "--parents")
            parents = true;
        else if (a != "-v" && a != "--verbose")
            dirs.push_back(a);
    }
    if (dirs.empty()) return usage(*this, "usage: mkdir [-p] <dir>...");
    // One failure does not stop the others: the remaining directories are still tried, and the
    // status stays 1.
    for (const auto& d : dirs) {
        const std::string path = absPath(d);
        if (!parents) {
            failed(*this, fs().Mkdir(path));
            continue;
        }
        failed(*this, mkdirAll(path));
    }
}

void Shell::cmdRm(const std::vector<std::string>& args) {
    if (args.empty()) return usage(*this, "usage: rm <path>");
    failed(*this, fs().Remove(absPath(args[0])));
}

void Shell::cmdTouch(const std::vector<std::string>& args) {
    if (args.empty()) return usage(*this, "usage: touch <file>");
    failed(*this, fs().Touch(absPath(args[0])));
}

void Shell::cmdMv(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(*this, "usage: mv <src> <dst>");
    failed(*this, fs().Move(absPath(args[0]), absPath(args[1])));
}

void Shell::cmdCp(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(*this, "usage: cp <src> <dst>");
    failed(*this, fs().Copy(absPath(args[0]), absPath(args[1])));
}

void Shell::cmdStat(const std::vector<std::string>& args) {
    if (args.empty()) return usage(*this, "usage: stat <path>");
    auto stat = fs().Stat(absPath(args[0]));
    if (failed(*this, stat)) return;
    const svc::StatInfo& info = stat.value();
    printf("  File: %s\n", info.Name);
    printf("  Type: %s\n", info.IsDir ? "directory" : "regular file");
    printf("  Size: %d\n", info.Size);
    printf("  Perm: %s\n", info.Perm);
    printf(" Owner: %s\n", info.Owner);
    printf("  Mod:  %s\n", info.ModTime);
}

void Shell::cmdDu(const std::vector<std::string>& args) {
    bool human = false;
    std::string target = cwd_;
    for (const auto& a : args) {
        // A lone "-" is not an option here and is taken as a path.
        if (a.size() > 1 && a[0] == '-') {
            // Letters may be combined, as in "-sh". The s is accepted but changes nothing, since
            // only a total is printed anyway.
            for (char c : std::string_view(a).substr(1)) {
                if (c == 'h') {
                    human = true;
                } else if (c != 's') {
                    println("du: unknown option: -" + std::string(1, c));
                    setExit(1);
                    return;
                }
            }
            continue;
        }
        target = absPath(a);
    }

    auto du = fs().DiskUsage(target);
    if (failed(*this, du)) return;
    const int64_t bytes = du->bytes, files = du->files;
    if (human)
        printf("%s\t%s (%d files)\n", duHuman(bytes), target, files);
    else
        printf("%d bytes, %d files\n", bytes, files);
}

void Shell::cmdFind(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(*this, "usage: find <path> <pattern>");
    auto found = fs().Find(absPath(args[0]), args[1]);
    if (failed(*this, found)) return;
    std::vector<std::string> paths = std::move(found).release_value();
    // Sorted so that the same tree prints the same list whatever order the reply has.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) println(p);
}

void Shell::cmdChmod(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(*this, "usage: chmod <perm> <path>");
    // The order is swapped: the command line has the permission first, the request has the path
    // first.
    failed(*this, fs().Chmod(absPath(args[1]), args[0]));
}

void Shell::cmdCd(const std::vector<std::string>& args) {
    if (args.empty()) {
        cwd_ = getVar("HOME");
        return;
    }
    // Works on the text of cwd_ alone and asks the file tree nothing, so it can leave a directory
    // that has since been removed.
    if (args[0] == "..") {
        if (cwd_ == "/") return;
        const size_t slash = cwd_.rfind('/');
        // "/a/b" becomes "/a". In "/a" the only slash is at position 0, where cutting would leave
        // an empty string, so the root is set instead.
        cwd_ = slash == std::string::npos || slash == 0 ? "/" : cwd_.substr(0, slash);
        return;
    }
    const std::string path = absPath(args[0]);
    // cwd_ changes only after both checks, so a failed cd leaves the shell where it was.
    auto stat = fs().Stat(path);
    if (!stat.ok()) {
        printf("cd: %s\n", stat.error().Message());
        setExit(1);
        return;
    }
    if (!stat->IsDir) {
        printf("cd: not a directory: %s\n", path);
        setExit(1);
        return;
    }
    cwd_ = path;
}

void Shell::cmdLn(const std::vector<std::string>& args) {
    const bool symbolic = !args.empty() && args[0] == "-s";
    // Shifts the operands past "-s": "ln -s t l" needs three words and "ln t l" two.
    const size_t first = symbolic ? 1 : 0;
    if (args.size() < first + 2) return usage(*this, "usage: ln [-s] <target> <link>");
    const std::string link = absPath(args[first + 1]);
    // A symbolic link stores its target as typed, so a relative one stays relative. A hard link
    // needs the target file itself, so that name is first resolved against the working directory.
    if (symbolic)
        failed(*this, fs().Symlink(args[first], link));
    else
        failed(*this, fs().Link(absPath(args[first]), link));
}

void Shell::cmdReadlink(const std::vector<std::string>& args) {
    if (args.empty()) return usage(*this, "usage: readlink <path>");
    auto target = fs().Readlink(absPath(args[0]));
    if (failed(*this, target)) return;
    println(target.value());
}

}  // namespace zelko::shell
