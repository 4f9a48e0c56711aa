// The interactive session: the login dialogue, the prompt, the loop that reads lines and
// gathers blocks and function definitions, the history, the interrupt watcher, and Exec,
// which runs one line without a terminal.
//
// Locks: only execMu_. The loop takes it around everything that runs a command or prints,
// never while it waits for a line, so an Exec on another thread can run meanwhile and the
// loop's output never lands in the text that Exec captures.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "cli/commands/apps/apps.h"
#include "cli/commands/storage/storage.h"
#include "cli/shell/shell.h"
#include "core/svc/accounts/client.h"
#include "core/svc/fshost/state.h"
#include "graphics/style/style.h"

namespace zelko::shell {

namespace {

constexpr int kLoginAttempts = 3;

// Interrupts seen by the process; each watcher compares against the count it last saw, so
// signals that arrive while one is being handled fold into it (a queue of one).
std::atomic<uint64_t> interrupts{0};
base::Mutex sigMu;
int sigSubscribers GUARDED_BY(sigMu) = 0;
struct sigaction oldAction GUARDED_BY(sigMu);  // the disposition before the first watcher

void onInterrupt(int) {
    interrupts.fetch_add(1, std::memory_order_relaxed);
}

void subscribeInterrupts() {
    base::MutexLock lock(sigMu);
    if (sigSubscribers++ > 0) return;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &oldAction);
}

void unsubscribeInterrupts() {
    base::MutexLock lock(sigMu);
    if (--sigSubscribers == 0) ::sigaction(SIGINT, &oldAction, nullptr);
}

// Runs one piece of work of the session; an exception ends only that piece (this shell may
// be PID 1), with status 1.
template <typename F>
void guarded(Shell& sh, F&& f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        sh.println("vez: out of memory");
        sh.setExit(1);
    } catch (const std::exception& e) {
        sh.println(std::string("vez: ") + e.what());
        sh.setExit(1);
    } catch (...) {
        sh.println("vez: internal error");
        sh.setExit(1);
    }
}

bool endsFunctionHeader(std::string_view line) {
    return line.ends_with("() {") || line.ends_with("(){");
}

}  // namespace

struct Shell::interruptWatch {
    base::Task task;
};

void Shell::Run() {
    {
        base::MutexLock lock(execMu_);
        if (!scanner_) scanner_ = base::LineReader::FromFd(STDIN_FILENO);
        loopReader_ = scanner_;
    }
    if (!loggedIn_ && !login()) return;

    running_ = true;
    auto locked = [this](auto&& f) {
        base::MutexLock lock(execMu_);
        guarded(*this, f);
    };
    locked([&] { switchTo_.clear(); });
    if (!signalsStarted_) {
        setupSignals();
        signalsStarted_ = true;
    }
    locked([&] { loadProfile(); });

    std::vector<std::string> block;
    int depth = 0;
    while (running_) {
        locked([&] { print(block.empty() ? prompt() : std::string("> ")); });
        auto read = readLoopLine();
        if (!read) break;
        const std::string line(base::strconv::TrimSpace(*read));
        if (line.empty() || line.front() == '#') continue;
        recordHistory(line);

        if (!block.empty() || blockDelta(line) > 0) {
            block.push_back(line);
            depth += blockDelta(line);
            if (depth > 0) continue;
            locked([&] { runLine([&] { executeScript(block); }); });
            block.clear();
            depth = 0;
        } else if (endsFunctionHeader(line)) {
            defineFunction(line);
        } else if (isAssignment(line)) {
            locked([&] {
                runLine([&] {
                    auto [name, value] = parseAssignment(expandVars(line));
                    if (!stopRequested()) setVar(name, std::move(value));
                });
            });
        } else {
            locked([&] { runLine([&] { processLine(line); }); });
        }
    }
    running_ = false;
    // Input cut short by an over-long line is a failure, not an ordinary end.
    if (loopReader_->Overlong()) lastExit_ = 1;

    if (!stateDir_.empty() && fsHost_ != nullptr) {
        base::MutexLock lock(execMu_);
        (void)svc::SaveState(stateDir_, *fsHost_, sessMgr_);  // the next save tries again
    }
}

void Shell::loopPrint(std::string_view s) {
    base::MutexLock lock(execMu_);
    print(s);
}

std::optional<std::string> Shell::readLoopLine() {
    return loopReader_->ReadLine();
}

std::optional<std::string> Shell::readPassword() {
    const int fd = loopReader_->fd();
    struct termios saved {};
    const bool quiet = fd >= 0 && ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
    if (!quiet) return readLoopLine();

    struct termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSANOW, &silent);
    // The echo comes back on every way out, the end of input included.
    struct echoRestore {
        int fd;
        const struct termios& saved;
        ~echoRestore() { ::tcsetattr(fd, TCSANOW, &saved); }
    } restore{fd, saved};
    auto line = readLoopLine();
    loopPrint("\n");  // the typed newline was not echoed
    return line;
}

bool Shell::login() {
    loopPrint("  (empty line, \"exit\" or Ctrl-D returns to the boot menu)\n");
    for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
        loopPrint("login: ");
        auto name = readLoopLine();
        if (!name) return false;
        const std::string user(base::strconv::TrimSpace(*name));
        const std::string key = base::strings::ToLowerASCII(user);
        if (user.empty() || key == "q" || key == "exit" || key == "menu" || key == "quit") {
            loopPrint("  back to the menu\n");
            return false;
        }
        loopPrint("password: ");
        auto pass = readPassword();
        if (!pass) return false;

        if (auto info = svc::SessionClient(host_).LogIn(user, base::strconv::TrimSpace(*pass));
            info.ok()) {
            base::MutexLock lock(execMu_);
            cwd_ = info->Home;
            setVar("HOME", info->Home);
            setVar("USER", info->Name);
            loggedIn_ = true;
            loginUser_ = info->Name;
            print("Welcome to Zelko \u2014 Zelko\n");
            printf("Logged in as %s (uid=%d)\n\n", info->Name, info->UID);
            return true;
        }
        loopPrint("Login incorrect\n");
    }
    loopPrint(
        "  A freshly flashed image has the template logins root and user\n"
        "  when the kernel command line sets zelko.insecure_users=1;\n"
        "  on a developer's host, ZELKO_ALLOW_INSECURE_DEFAULT_USERS=1 does\n"
        "  the same, and ZELKO_USER_PASSWORD / ZELKO_ROOT_PASSWORD (what\n"
        "  make run asks for) set their passwords.\n"
        "  An installed disk uses the owner account created at setup\n"
        "  instead.\n"
        "  back to the menu\n");
    return false;
}

std::string Shell::prompt() const {
    const std::string user = getVar("USER");
    const std::string home = getVar("HOME");
    std::string path = cwd_;
    if (!home.empty() && path.starts_with(home)) path = "~" + path.substr(home.size());
    const std::string mark = user == "root" ? "#" : "$";
    return style::Ok(user) + style::Muted("@zelko:") + style::Accent(path) + style::Muted(mark) +
           " ";
}

std::optional<std::string> Shell::accountCommandIn(std::string_view line, int depth) const {
    if (depth > kMaxExpandDepth) return std::nullopt;
    for (const chainEntry& e : parseChain(tokenize(line))) {
        for (const command& c : e.pipe.cmds) {
            std::vector<std::string> words{c.name};
            words.insert(words.end(), c.args.begin(), c.args.end());
            // time runs its words as a line of their own, which looks up its alias again.
            for (int hop = 0; !words.empty() && hop <= kMaxExpandDepth; ++hop) {
                // As executeSingle runs it: an alias's words, then the arguments.
                if (auto alias = aliases_.find(words[0]); alias != aliases_.end()) {
                    std::vector<std::string> expanded = splitWords(alias->second);
                    expanded.insert(expanded.end(), words.begin() + 1, words.end());
                    words = std::move(expanded);
                    if (words.empty()) break;
                }
                if (words[0] == "useradd" || words[0] == "owner" || words[0] == "passwd")
                    return words.size() > 1 ? words[0] + " " + words[1] : words[0];
                if (words[0] != "time") break;
                words.erase(words.begin());
            }
        }
    }
    // Each command substitution is a line of its own.
    for (size_t at = line.find("$("); at != std::string_view::npos; at = line.find("$(", at + 2)) {
        int open = 1;
        size_t end = at + 2;
        for (; end < line.size() && open > 0; ++end) {
            if (line[end] == '(') ++open;
            if (line[end] == ')') --open;
        }
        const size_t innerEnd = open == 0 ? end - 1 : line.size();
        if (auto found = accountCommandIn(line.substr(at + 2, innerEnd - at - 2), depth + 1))
            return found;
    }
    return std::nullopt;
}

void Shell::recordHistory(std::string_view line) {
    // Password arguments never enter the history: of a line that runs an account command
    // (in a chain, through an alias, inside a substitution or under time) only the command
    // word and the account name stay.
    std::string entry = accountCommandIn(line, 0).value_or(std::string(line));
    base::MutexLock lock(execMu_);
    history_.push_back(std::move(entry));
}

void Shell::defineFunction(std::string_view header) {
    std::string_view name = header;
    name.remove_suffix(name.ends_with("() {") ? 4 : 3);
    name = base::strconv::TrimSpace(name);
    std::vector<std::string> body;
    while (true) {
        loopPrint("> ");
        auto line = readLoopLine();
        if (!line) break;
        const std::string_view text = base::strconv::TrimSpace(*line);
        if (text == "}") break;
        body.emplace_back(text);
    }
    base::MutexLock lock(execMu_);
    funcs_[std::string(name)] = std::move(body);
}

void Shell::setupSignals() {
    subscribeInterrupts();
    uint64_t seen = interrupts.load();
    auto body = [this, seen](base::CancelToken& token) mutable {
        while (!token.WaitFor(std::chrono::milliseconds(50))) {
            const uint64_t now = interrupts.load();
            if (now == seen) continue;
            seen = now;
            // A waiting fg or wait holds the execution lock: free it before taking that lock.
            interruptJobWaits();
            if (brolInterrupt()) continue;
            base::MutexLock lock(execMu_);
            println("");
        }
    };
    auto task = base::Task::Start("vez-interrupt", std::move(body), size_t{256} << 10);
    if (!task.ok()) {
        // Without a watcher an interrupt is only swallowed; the session works on.
        unsubscribeInterrupts();
        return;
    }
    watch_ = decltype(watch_)(new interruptWatch{std::move(task).release_value()},
                              [](interruptWatch* w) {
                                  w->task.Stop();
                                  delete w;
                                  unsubscribeInterrupts();
                              });
}

// The session's writer, capture, line source and no-input flag, put back when it ends.
struct Shell::savedIO {
    explicit savedIO(Shell& s)
        : sh(s), out(s.out_), capture(s.capture_), scanner(s.scanner_), noInput(s.noInput_) {}
    savedIO(const savedIO&) = delete;
    savedIO& operator=(const savedIO&) = delete;
    ~savedIO() {
        sh.out_ = out;
        sh.capture_ = capture;
        sh.scanner_ = std::move(scanner);
        sh.noInput_ = noInput;
    }
    Shell& sh;
    base::Writer* const out;
    captureBuffer* const capture;
    std::shared_ptr<base::LineReader> scanner;
    const bool noInput;
};

bool Shell::brolInterrupt() {
    const std::shared_ptr<SessionState> state = agentState();
    return state != nullptr && state->Interrupt();
}

std::shared_ptr<SessionState> Shell::agentState() {
    base::MutexLock lock(agentMu_);
    return agent_;
}

void Shell::setAgentState(std::shared_ptr<SessionState> state) {
    std::shared_ptr<SessionState> old;
    {
        base::MutexLock lock(agentMu_);
        old = std::exchange(agent_, std::move(state));
    }
    // Dropped outside the lock: its destructor may wait for a request to end.
}

std::shared_ptr<base::LineReader> Shell::swapScanner(std::shared_ptr<base::LineReader> scanner) {
    return std::exchange(scanner_, std::move(scanner));
}

namespace {

// Runs `f`; an exception that escapes it is written to `w` as a panic and gives status 1.
template <typename F>
void panicGuarded(Shell& sh, base::Writer& w, F&& f) {
    std::string what;
    try {
        f();
        return;
    } catch (const std::bad_alloc&) {
        what = "out of memory";
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown fault";
    }
    (void)w.Write("\ncommand panicked: " + what + "\n");
    sh.setExit(1);
}

}  // namespace

CapturedRun Shell::runCaptured(std::string_view line) {
    const savedIO restore(*this);
    captureBuffer notices;
    scanner_ = base::LineReader::FromString("");
    noInput_ = true;
    lastExit_ = 0;
    std::string captured;
    panicGuarded(*this, notices, [&] { captured = captureOutput([&] { processLine(line); }); });
    return {notices.Take() + captured, lastExit_};
}

namespace {

// Every chunk to the shown writer first, then to the copy.
class teeWriter final : public base::Writer {
  public:
    teeWriter(base::Writer& shown, base::Writer& copy) : shown_(shown), copy_(copy) {}
    base::Result<void> Write(std::string_view data) override {
        auto shown = shown_.Write(data);
        (void)copy_.Write(data);
        return shown;
    }

  private:
    base::Writer& shown_;
    base::Writer& copy_;
};

}  // namespace

CapturedRun Shell::runTee(const std::function<void()>& op) {
    base::Writer& shown = Writer();
    captureBuffer copy;
    teeWriter tee(shown, copy);
    struct swap {
        Shell& sh;
        base::Writer* const out;
        captureBuffer* const capture;
        ~swap() {
            sh.out_ = out;
            sh.capture_ = capture;
        }
    } restore{*this, out_, capture_};
    out_ = &tee;
    capture_ = nullptr;
    lastExit_ = 0;
    panicGuarded(*this, copy, op);
    return {copy.Take(), lastExit_};
}

void Shell::LoginAs(std::string_view user) {
    base::MutexLock lock(execMu_);
    loggedIn_ = true;
    loginUser_ = std::string(user);
    const std::string home = user == "root" ? "/root" : "/home/" + std::string(user);
    setVar("USER", std::string(user));
    setVar("HOME", home);
    cwd_ = home;
}

void Shell::LoginAsInteractive(std::string_view user) {
    LoginAs(user);
    base::MutexLock lock(execMu_);
    printf("Zelko \u2014 logged in as %s (ssh)\n\n", std::string(user));
}

std::string Shell::Exec(std::string_view line) {
    base::MutexLock lock(execMu_);
    // Bounded as any capture: the text goes back in one reply.
    captureBuffer buffer;
    const savedIO restore(*this);
    out_ = &buffer;
    capture_ = &buffer;
    scanner_ = base::LineReader::FromString("");
    noInput_ = true;
    guarded(*this, [&] {
        addInstalledPackagesToPath();
        runLine([&] { processLine(line); });
    });
    if (buffer.State() != captureBuffer::fill::Full) return buffer.Take();
    // The note could not join the full buffer: it is all the caller gets.
    noteOverlongCapture({});
    return std::exchange(stopNote_, {});
}

bool Shell::isRootOrOwner() const {
    return loggedIn_ && svc::RootOrOwner(loginUser_, sessMgr_.OwnerUser());
}

svc::CallerID Shell::actingFor() const {
    if (!loggedIn_) return svc::CurrentCaller();
    return svc::CallerID{loginUser_, isRootOrOwner()};
}

void Shell::runAfterLogin(std::string_view name, const std::function<void()>& fn) {
    {
        base::MutexLock lock(execMu_);
        if (!scanner_) scanner_ = base::LineReader::FromFd(STDIN_FILENO);
        loopReader_ = scanner_;
    }
    if (!loggedIn_ && !login()) return;
    base::MutexLock lock(execMu_);
    lastExit_ = 0;
    currentCmd_ = std::string(name);
    fn();
}

void Shell::RunSetup() {
    // The installer erases a disk: the console's person logs in as root or the owner first.
    runAfterLogin("setup", [this] { commands::storage::Setup(*this, {}); });
}

void Shell::RunEditor() {
    // The editor reads and writes the machine's files: as an account of it, never as PID 1.
    runAfterLogin("edit", [this] { commands::apps::Edit(*this, {}); });
}

}  // namespace zelko::shell
