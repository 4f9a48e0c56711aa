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
#include "base/json.h"
#include "cli/browser/browser.h"
#include "cli/shell/shell.h"
#include "core/svc/vfs.h"

namespace zelko::shell {

namespace {

using svc::chmodArg;
using svc::findArg;
using svc::pairArg;
using svc::symlinkArg;
using svc::writeArg;

constexpr uint32_t kOpList = 100, kOpWrite = 102, kOpMkdir = 103, kOpRemove = 104, kOpStat = 105,
                   kOpMove = 106, kOpCopy = 107, kOpDiskUsage = 108, kOpTouch = 109, kOpFind = 110,
                   kOpChmod = 111, kOpSymlink = 112, kOpReadlink = 113, kOpLink = 114;

bool isSynthetic(std::string_view path) {
    return path.substr(0, 5) == "/proc" || path.substr(0, 4) == "/sys";
}

// Prints the reply's error text and fails the command; false when the reply succeeded.
bool failed(Shell& sh, const svc::Msg& reply) {
    if (reply.Err.empty()) return false;
    sh.println(reply.Err);
    sh.setExit(1);
    return true;
}

void usage(Shell& sh, std::string_view text) {
    sh.println(text);
    sh.setExit(1);
}

// The decoded result of a successful reply; a reply that does not decode counts as empty.
template <typename T>
T decoded(const svc::Msg& reply) {
    T value{};
    if (!base::json::Unmarshal(reply.Data.str(), value).ok()) value = T{};
    return value;
}

// `text` with a final newline unless it has one; `emptyGetsNewline` for file contents, where
// an empty file still shows as one empty line.
std::string withNewline(std::string text, bool emptyGetsNewline) {
    if (text.empty() ? emptyGetsNewline : text.back() != '\n') text += '\n';
    return text;
}

std::string joinWords(std::vector<std::string>::const_iterator begin,
                      std::vector<std::string>::const_iterator end) {
    std::string out;
    for (auto it = begin; it != end; ++it) {
        if (it != begin) out += ' ';
        out += *it;
    }
    return out;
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

std::pair<bool, bool> Shell::statIsDir(std::string_view path) {
    if (isSynthetic(path)) return {false, false};
    svc::Msg reply = fsCall(kOpStat, std::string(path));
    if (!reply.Err.empty()) return {false, false};
    svc::StatInfo info;
    if (!base::json::Unmarshal(reply.Data.str(), info).ok()) return {false, false};
    return {info.IsDir, true};
}

// File names reach the terminal with their control characters shown, never acted on.
void Shell::printOneEntry(std::string_view path, bool longForm) {
    svc::Msg reply = fsCall(kOpStat, std::string(path));
    if (failed(*this, reply)) return;
    const auto info = decoded<svc::StatInfo>(reply);
    if (longForm)
        printf("-  %6d  %s\n", info.Size, browser::Printable(info.Name));
    else
        println(browser::Printable(info.Name));
}

void Shell::cmdLs(const std::vector<std::string>& args) {
    bool longForm = false;
    std::string target = cwd_;
    for (const auto& a : args) {
        if (a == "-l")
            longForm = true;
        else
            target = absPath(a);
    }

    const auto [isDir, exists] = statIsDir(target);
    if (exists && !isDir) {
        printOneEntry(target, longForm);
        return;
    }

    if (isSynthetic(target)) {
        if (auto names = listProcFS(target)) {
            std::sort(names->begin(), names->end());
            if (longForm) {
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

    svc::Msg reply = fsCall(kOpList, target);
    if (failed(*this, reply)) return;
    auto entries = decoded<std::vector<svc::DirEntry>>(reply);
    std::sort(entries.begin(), entries.end(),
              [](const svc::DirEntry& a, const svc::DirEntry& b) { return a.Name < b.Name; });
    if (longForm) {
        for (const auto& e : entries)
            printf("%s  %6d  %s\n", e.IsDir ? "d" : "-", e.Size, browser::Printable(e.Name));
        return;
    }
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
    if (pipeActive_) return pipeInput_;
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
        print(withNewline(std::move(*text), false));
        return;
    }
    // A failed file sets the status through failed(); the others are still printed.
    for (const auto& a : args) catOne(absPath(a));
}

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
    std::string text = joinWords(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (escapes) text = expandEscapes(text);
    if (newline) text += '\n';
    print(text);
}

void Shell::cmdWrite(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(*this, "usage: write <file> <content...>");
    writeArg a{absPath(args[0]), joinWords(args.begin() + 1, args.end()) + "\n", false};
    failed(*this, fsCall(kOpWrite, a));
}

std::string Shell::mkdirAll(std::string_view path) {
    if (auto [isDir, exists] = statIsDir(path); exists)
        return isDir ? std::string() : "not a directory: " + std::string(path);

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

        auto [isDir, exists] = statIsDir(prefix);
        if (exists) {
            if (isDir) continue;
            return "not a directory: " + prefix;
        }
        svc::Msg reply = fsCall(kOpMkdir, prefix);
        if (reply.Err.empty()) continue;
        // Somebody else may have made it between the stat and the mkdir.
        if (statIsDir(prefix).first) continue;
        return reply.Err;
    }
    return {};
}

void Shell::cmdMkdir(const std::vector<std::string>& args) {
    bool parents = false;
    std::vector<std::string> dirs;
    for (const auto& a : args) {
        if (a == "-p" || a == "--parents")
            parents = true;
        else if (a != "-v" && a != "--verbose")
            dirs.push_back(a);
    }
    if (dirs.empty()) return usage(*this, "usage: mkdir [-p] <dir>...");
    for (const auto& d : dirs) {
        const std::string path = absPath(d);
        if (!parents) {
            failed(*this, fsCall(kOpMkdir, path));
            continue;
        }
        if (std::string err = mkdirAll(path); !err.empty()) {
            println(err);
            setExit(1);
        }
    }
}

void Shell::cmdRm(const std::vector<std::string>& args) {
    if (args.empty()) return usage(*this, "usage: rm <path>");
    failed(*this, fsCall(kOpRemove, absPath(args[0])));
}

void Shell::cmdTouch(const std::vector<std::string>& args) {
    if (args.empty()) return usage(*this, "usage: touch <file>");
    failed(*this, fsCall(kOpTouch, absPath(args[0])));
}

void Shell::cmdMv(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(*this, "usage: mv <src> <dst>");
    failed(*this, fsCall(kOpMove, pairArg{absPath(args[0]), absPath(args[1])}));
}

void Shell::cmdCp(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(*this, "usage: cp <src> <dst>");
    failed(*this, fsCall(kOpCopy, pairArg{absPath(args[0]), absPath(args[1])}));
}

void Shell::cmdStat(const std::vector<std::string>& args) {
    if (args.empty()) return usage(*this, "usage: stat <path>");
    svc::Msg reply = fsCall(kOpStat, absPath(args[0]));
    if (failed(*this, reply)) return;
    const auto info = decoded<svc::StatInfo>(reply);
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
        if (a.size() > 1 && a[0] == '-') {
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

    svc::Msg reply = fsCall(kOpDiskUsage, target);
    if (failed(*this, reply)) return;
    int64_t bytes = 0, files = 0;
    if (auto v = base::json::Parse(reply.Data.str()); v.ok()) {
        auto member = [&](std::string_view key) -> int64_t {
            const base::json::Value* m = v.value().Find(key);
            if (!m) return 0;
            auto n = m->AsInt64();
            return n.ok() ? n.value() : 0;
        };
        bytes = member("bytes");
        files = member("files");
    }
    if (human)
        printf("%s\t%s (%d files)\n", duHuman(bytes), target, files);
    else
        printf("%d bytes, %d files\n", bytes, files);
}

void Shell::cmdFind(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(*this, "usage: find <path> <pattern>");
    svc::Msg reply = fsCall(kOpFind, findArg{absPath(args[0]), args[1]});
    if (failed(*this, reply)) return;
    auto paths = decoded<std::vector<std::string>>(reply);
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) println(p);
}

void Shell::cmdChmod(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(*this, "usage: chmod <perm> <path>");
    failed(*this, fsCall(kOpChmod, chmodArg{absPath(args[1]), args[0]}));
}

void Shell::cmdCd(const std::vector<std::string>& args) {
    if (args.empty()) {
        cwd_ = getVar("HOME");
        return;
    }
    if (args[0] == "..") {
        if (cwd_ == "/") return;
        const size_t slash = cwd_.rfind('/');
        cwd_ = slash == std::string::npos || slash == 0 ? "/" : cwd_.substr(0, slash);
        return;
    }
    const std::string path = absPath(args[0]);
    svc::Msg reply = fsCall(kOpStat, path);
    if (!reply.Err.empty()) {
        printf("cd: %s\n", reply.Err);
        setExit(1);
        return;
    }
    if (!decoded<svc::StatInfo>(reply).IsDir) {
        printf("cd: not a directory: %s\n", path);
        setExit(1);
        return;
    }
    cwd_ = path;
}

void Shell::cmdLn(const std::vector<std::string>& args) {
    const bool symbolic = !args.empty() && args[0] == "-s";
    const size_t first = symbolic ? 1 : 0;
    if (args.size() < first + 2) return usage(*this, "usage: ln [-s] <target> <link>");
    const std::string link = absPath(args[first + 1]);
    if (symbolic)
        failed(*this, fsCall(kOpSymlink, symlinkArg{args[first], link}));
    else
        failed(*this, fsCall(kOpLink, pairArg{absPath(args[first]), link}));
}

void Shell::cmdReadlink(const std::vector<std::string>& args) {
    if (args.empty()) return usage(*this, "usage: readlink <path>");
    svc::Msg reply = fsCall(kOpReadlink, absPath(args[0]));
    if (failed(*this, reply)) return;
    println(decoded<std::string>(reply));
}

}  // namespace zelko::shell
