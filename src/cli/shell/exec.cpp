// Running a parsed line: chain operators, pipeline stages one after another with the text of
// one stage handed to the next, aliases, redirections into the file tree, text input of
// filters, and host programs found on PATH.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "base/utf8.h"
#include "cli/commands/text/text.h"
#include "cli/shell/shell.h"
#include "core/svc/child.h"
#include "core/svc/fshost/fshost.h"

extern char** environ;

namespace zelko::shell {

namespace {

// How often a running host program's wait looks for a stop of the line.
constexpr int kStopPollMs = 100;

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool isHostDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool Shell::chainRuns(chainOp op) const {
    if (op == chainOp::And) return lastExit_ == 0;
    if (op == chainOp::Or) return lastExit_ != 0;
    return true;
}

void Shell::executeChain(const std::vector<chainEntry>& chain) {
    for (const chainEntry& entry : chain) {
        if (stopRequested()) return;
        if (chainRuns(entry.op)) executePipeline(entry.pipe.cmds);
    }
}

void Shell::executePipeline(const std::vector<command>& cmds) {
    if (cmds.empty()) return;
    if (cmds.size() == 1) {
        executeSingle(cmds[0]);
        return;
    }
    // Cleared on every way out, so a failure inside a stage leaves no stale pipe behind.
    struct stageReset {
        Shell* sh;
        ~stageReset() {
            sh->pipeInput_.clear();
            sh->pipeActive_ = false;
        }
    } reset{this};
    std::string pending;
    for (size_t i = 0; i < cmds.size(); ++i) {
        if (stopRequested()) return;
        pipeInput_ = std::move(pending);
        pending.clear();
        pipeActive_ = i > 0;
        if (i + 1 == cmds.size()) {
            executeSingle(cmds[i]);
        } else {
            pending = captureUnasked([&] { executeSingle(cmds[i]); }, cmds[i].name,
                                     linesReadBy(cmds[i + 1]));
        }
        pipeInput_.clear();
        pipeActive_ = false;
    }
}

void Shell::executeSingle(const command& cmd) {
    if (cmd.name.empty()) return;
    std::string name = cmd.name;
    std::vector<std::string> args = cmd.args;
    if (auto it = aliases_.find(name); it != aliases_.end()) {
        std::vector<std::string> words = splitWords(it->second);
        if (words.empty() && args.empty()) return;
        words.insert(words.end(), args.begin(), args.end());
        name = std::move(words.front());
        args.assign(std::make_move_iterator(words.begin() + 1),
                    std::make_move_iterator(words.end()));
    }

    if (!cmd.errRedir.empty() && cmd.errRedir != "/dev/null") {
        printf("vez: 2>%s: only 2>/dev/null and 2>&1 are supported\n", cmd.errRedir);
        lastExit_ = 2;
        return;
    }
    struct stderrScope {
        bool& flag;
        const bool was;
        stderrScope(bool& f, bool on) : flag(f), was(f) {
            if (on) flag = true;
        }
        ~stderrScope() { flag = was; }
    } discard(discardStderr_, !cmd.errRedir.empty());

    if (!cmd.redir) {
        lastExit_ = executeCmd(name, args);
        return;
    }
    const std::string content = captureUnasked([&] { lastExit_ = executeCmd(name, args); }, name);
    // A cut command's output is not written: the file keeps what it held.
    if (stopRequested()) return;
    auto written = fs().WriteFile(absPath(cmd.redir->target), content,
                                  cmd.redir->appendMode ? svc::Append::Yes : svc::Append::No);
    if (!written.ok()) {
        println(written.error().Message());
        lastExit_ = 1;
    }
}

int64_t Shell::linesReadBy(const command& next) const {
    // An alias may make "head" something else; the stage then gets everything.
    if (next.name != "head" || aliases_.count(next.name)) return 0;
    return commands::text::headCount(next.args);
}

bool Shell::stopRequested() {
    if (jobInterrupts_.load() != lineInterrupts_) {
        lineInterrupted_ = true;
        return true;
    }
    if (!stopNote_.empty()) return true;
    return capture_ != nullptr && capture_->State() != captureBuffer::fill::Open;
}

void Shell::noteOverlongCapture(std::string_view what) {
    lastExit_ = 1;
    if (!stopNote_.empty()) return;  // the first stop is the one to tell
    stopNote_ = base::Sprintf("vez: %s: output over %d MiB: stopped\n",
                              std::string(what.empty() ? currentCmd_ : what),
                              captureBuffer::kMaxBytes >> 20);
}

std::optional<std::string_view> Shell::pipeInput() const {
    if (!pipeActive_) return std::nullopt;
    return pipeInput_;
}

void Shell::runNested(std::string_view caller, const std::string& name, const Args& args) {
    // The pipe is given back on every way out.
    struct pipeScope {
        Shell& sh;
        std::string input;
        bool active;
        explicit pipeScope(Shell& s)
            : sh(s), input(std::move(s.pipeInput_)), active(s.pipeActive_) {
            sh.pipeInput_.clear();
            sh.pipeActive_ = false;
        }
        ~pipeScope() {
            sh.pipeInput_ = std::move(input);
            sh.pipeActive_ = active;
        }
    } scope(*this);
    nestedCall(caller, [&] { setExit(executeCmd(name, args)); });
}

bool Shell::readFile(std::string_view path, ReadAs form,
                     const std::function<void(std::string_view)>& fn) {
    // Reading the tree in place spares a copy, and above all encoding the whole file as a
    // JSON string and decoding it again.
    if (fsHost_) {
        auto scanned = fsHost_->ScanFile(path, [&](std::string_view bytes) {
            if (form == ReadAs::Stored || base::utf8::Valid(bytes)) {
                fn(bytes);
            } else {
                fn(base::utf8::ToValid(bytes));
            }
        });
        if (scanned.ok()) return true;
        println(scanned.error().Message());
        return false;
    }
    auto content = fs().ReadFile(path);
    if (!content.ok()) {
        println(content.error().Message());
        return false;
    }
    fn(content.value());
    return true;
}

std::string Shell::lookPathExt(std::string_view name, std::string_view pathList) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) {
        std::string candidate(name);
        return isExecutableFile(candidate) ? candidate : std::string();
    }
    for (const std::string& dir : splitAt(pathList, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + std::string(name);
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

std::vector<std::string> Shell::buildEnv() const {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        if (env_.count(std::string(entry.substr(0, eq)))) continue;
        if (svc::IsSecretEnv(entry)) continue;  // the boot passwords stay in this process
        out.emplace_back(entry);
    }
    for (const auto& [key, value] : env_) out.push_back(key + "=" + value);
    return out;
}

int64_t Shell::runExternal(std::string_view name, const std::vector<std::string>& args) {
    const std::string path = lookPathExt(name, getVar("PATH"));
    if (path.empty()) return 127;

    ProgramSession session;
    session.launcherIsRoot = ::geteuid() == 0;
    session.host = hostKind_;
    session.privileged = isRootOrOwner();
    if (loggedIn_) session.account = sessMgr_.Account(loginUser_);
    auto identity = HostProgramIdentity(session);
    if (!identity.ok()) {
        printf("vez: %s: %s\n", name, identity.error().Message());
        return 1;
    }

    base::SpawnOptions options;
    options.run_as = std::move(identity.value());
    options.path = path;
    options.argv.push_back(path);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = buildEnv();
    options.inherit_env = base::InheritEnv::No;
    if (isHostDir(cwd_)) options.cwd = cwd_;
    options.fds.push_back({STDIN_FILENO, STDIN_FILENO});
    if (!discardStderr_) options.fds.push_back({STDERR_FILENO, STDERR_FILENO});

    // Without a capture the program owns the terminal's output; under one, its bytes are
    // copied into the session's writer so that they land where the command's text goes.
    base::Fd readEnd, writeEnd;
    if (out_ == nullptr) {
        options.fds.push_back({STDOUT_FILENO, STDOUT_FILENO});
    } else {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            printf("vez: %s: pipe: %s\n", name, std::string(std::strerror(errno)));
            return 1;
        }
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
        options.fds.push_back({writeEnd.get(), STDOUT_FILENO});
    }

    auto child = base::Spawn(options);
    writeEnd.reset();
    if (!child.ok()) {
        printf("vez: %s\n", child.error().Message());
        return 1;
    }
    // The program is interrupted with the line; a capture that takes no more closes its pipe,
    // so the program's next write fails as on any closed pipe.
    bool interrupted = false;
    auto stopped = [&] {
        if (!stopRequested()) return false;
        if (lineInterrupted_ && !interrupted) {
            interrupted = true;
            (void)child.value().Kill(SIGINT);  // fails only when it has already ended
        }
        return true;
    };
    if (readEnd.valid()) {
        char buf[8192];
        struct pollfd readable {
            readEnd.get(), POLLIN, 0
        };
        while (!stopped()) {
            const int ready = ::poll(&readable, 1, kStopPollMs);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            const ssize_t n = ready < 0 ? -1 : ::read(readEnd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            print(std::string_view(buf, static_cast<size_t>(n)));
        }
        readEnd.reset();
    }
    auto status = child.value().WaitFor(std::chrono::milliseconds(kStopPollMs));
    while (!status.ok() && base::IsTimeout(status.error())) {
        (void)stopped();
        status = child.value().WaitFor(std::chrono::milliseconds(kStopPollMs));
    }
    if (!status.ok()) return 1;
    if (status.value().kind == base::ExitStatus::Kind::Signaled) return -1;
    return status.value().code;
}

}  // namespace zelko::shell
