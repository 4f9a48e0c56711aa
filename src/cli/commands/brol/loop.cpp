// The interactive loop: the prompt, the background line reader that keeps the terminal live
// while a request runs, and the router that hands typed lines to the request's questions, to
// "/stop" or to the queue.
//
// Channels: the reader's lines have one slot, so a line read as a request ends waits there
// for the next prompt; an ask carries a reply channel of one slot, so the router never waits
// to answer; the request's result has one slot. The router waits on one wakeup that every
// sender notifies after sending, and then looks at each channel without waiting.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "base/strconv.h"
#include "cli/commands/brol/internal/session.h"

namespace zelko::commands::brol {

namespace {

using replyChan = base::Chan<lineResult>;
using askChan = base::Chan<std::shared_ptr<replyChan>>;

void put(base::Writer& w, std::string_view text) {
    [[maybe_unused]] const bool written = w.Write(text).ok();
}

// How often a background read that may be called off looks whether it has been.
constexpr auto kReadyPoll = std::chrono::milliseconds(50);

// The byte source of the scanner that stands in for the terminal while a request runs: each
// line it hands out is one ask answered by the router.
class askReader final : public base::Reader {
  public:
    askReader(std::shared_ptr<askChan> asks, std::shared_ptr<wakeup> wake)
        : asks_(std::move(asks)), wake_(std::move(wake)) {}

    base::Result<size_t> Read(char* buf, size_t n) override {
        if (buf_.empty()) {
            auto reply = std::make_shared<replyChan>(1);
            if (!asks_->Send(reply).ok()) return size_t{0};
            wake_->notify();
            std::optional<lineResult> got = reply->Recv();
            if (!got || !got->ok) return size_t{0};
            buf_ = got->text + "\n";
        }
        const size_t k = std::min(n, buf_.size());
        std::copy_n(buf_.data(), k, buf);
        buf_.erase(0, k);
        return k;
    }

  private:
    std::shared_ptr<askChan> asks_;
    std::shared_ptr<wakeup> wake_;
    std::string buf_;
};

// The shell's line source, shared with the shell (null when it has none).
std::shared_ptr<base::LineReader> scannerOf(CommandContext& sh) {
    std::shared_ptr<base::LineReader> sc = sh.swapScanner(nullptr);
    (void)sh.swapScanner(sc);
    return sc;
}

std::string prompt(const brolSession& s) {
    return base::Sprintf("\n%syou [%s] \u203a %s", kCyan, s.mode, kReset);
}

}  // namespace

// --- wakeup --------------------------------------------------------------------------------

uint64_t wakeup::seen() const {
    base::MutexLock lock(mu_);
    return n_;
}

void wakeup::notify() {
    base::MutexLock lock(mu_);
    ++n_;
    cv_.NotifyAll();
}

void wakeup::waitPast(uint64_t since) const {
    base::MutexLock lock(mu_);
    while (n_ == since) cv_.Wait(mu_);
}

// --- lineReader ----------------------------------------------------------------------------

lineReader::lineReader(std::shared_ptr<base::LineReader> sc)
    : sc_(std::move(sc)),
      wake_(std::make_shared<wakeup>()),
      lines_(std::make_shared<base::Chan<lineResult>>(1)) {}

lineReader::~lineReader() {
    takeBack();
}

void lineReader::request() {
    if (!pending_) start(CallOff::May);
}

void lineReader::start(CallOff callOff) {
    pending_ = true;
    task_ = base::Task();  // the last read has delivered its line
    auto body = [sc = sc_, lines = lines_, wake = wake_, callOff](base::CancelToken& stop) {
        if (sc != nullptr && callOff == CallOff::May) {
            // Called off (the loop ended) before anything was typed: nothing is consumed.
            while (!sc->WaitReady(kReadyPoll))
                if (stop.IsCanceled()) return;
            if (stop.IsCanceled()) return;
        }
        std::optional<std::string> line = sc != nullptr ? sc->ReadLine() : std::nullopt;
        (void)lines->TrySend(line ? lineResult{std::move(*line), true} : lineResult{});
        wake->notify();
    };
    auto task = base::Task::Start("brol-lines", std::move(body), size_t{256} << 10);
    if (!task.ok()) {
        // Without a reading task the terminal cannot be read: its input has ended.
        (void)lines_->TrySend(lineResult{});
        wake_->notify();
        return;
    }
    task_ = std::move(task).release_value();
}

lineResult lineReader::next() {
    // The prompt's own read is always taken, so it reads at once, with the terminal's line
    // editing.
    if (!pending_) start(CallOff::Never);
    std::optional<lineResult> got = lines_->Recv();
    pending_ = false;
    return got ? std::move(*got) : lineResult{};
}

std::optional<lineResult> lineReader::poll() {
    base::Received<lineResult> got = lines_->RecvFor(std::chrono::nanoseconds(0));
    if (!got.ok()) return std::nullopt;
    pending_ = false;
    return std::move(*got.value);
}

void lineReader::takeBack() {
    if (!pending_) return;
    task_.Stop();
    task_ = base::Task();
    pending_ = false;
    base::Received<lineResult> got = lines_->RecvFor(std::chrono::nanoseconds(0));
    if (got.ok() && got.value->ok && sc_ != nullptr) sc_->Unread(got.value->text);
}

// --- The router ----------------------------------------------------------------------------

routedResult brolRunRouted(CommandContext& sh, base::Writer& out, const std::function<void()>& stop,
                           const std::function<std::optional<base::Error>()>& request,
                           lineReader& reader) {
    const std::shared_ptr<wakeup>& wake = reader.wake();
    auto asks = std::make_shared<askChan>(1);
    struct putBack {
        CommandContext& sh;
        std::shared_ptr<base::LineReader> kept;
        ~putBack() { (void)sh.swapScanner(std::move(kept)); }
    } restoring{
        sh, sh.swapScanner(base::LineReader::FromReader(std::make_shared<askReader>(asks, wake)))};

    // The request's error, written before `done` is sent and read after it is received (the
    // channel orders the two).
    struct requestEnd {
        std::optional<base::Error> err;
        base::Chan<bool> done{1};
    };
    auto result = std::make_shared<requestEnd>();
    auto body = [&request, result, wake](base::CancelToken&) {
        std::optional<base::Error> err;
        // Whatever happens in the request, the router hears of its end.
        try {
            err = request();
        } catch (const std::bad_alloc&) {
            err = base::Error::New("out of memory", base::ErrorCode::NoMemory);
        } catch (const std::exception& e) {
            err = base::Error::New(base::Sprintf("request failed: %s", e.what()),
                                   base::ErrorCode::Internal);
        }
        result->err = std::move(err);
        (void)result->done.TrySend(true);
        wake->notify();
    };
    auto task = base::Task::Start("brol-request", std::move(body));
    if (!task.ok()) return {{}, task.error()};
    const base::Task running = std::move(task).release_value();

    routedResult r;
    std::shared_ptr<replyChan> waiting;  // the question waiting for a line
    bool ended = false;                  // the terminal's input ended during this request
    reader.request();
    for (;;) {
        const uint64_t seen = wake->seen();
        // A question that asked is taken first, so that a line typed for it goes to it.
        if (base::Received<std::shared_ptr<replyChan>> ask =
                asks->RecvFor(std::chrono::nanoseconds(0));
            ask.ok()) {
            if (ended) {
                (void)(*ask.value)->TrySend(lineResult{});
            } else {
                waiting = std::move(*ask.value);
            }
            continue;
        }
        if (std::optional<lineResult> line = reader.poll()) {
            if (waiting != nullptr) {
                (void)waiting->TrySend(*line);
                waiting = nullptr;
            } else if (line->ok) {
                const std::string text(base::strconv::TrimSpace(line->text));
                if (text == "/stop") {
                    stop();
                } else if (!text.empty()) {
                    put(out, base::Sprintf("%s  (queued: %s)%s\n", kDim, text, kReset));
                    r.queued.push_back(text);
                }
            } else {
                stop();
            }
            if (line->ok) {
                reader.request();
            } else {
                ended = true;
            }
            continue;
        }
        if (result->done.RecvFor(std::chrono::nanoseconds(0)).ok()) {
            r.err = std::move(result->err);
            break;
        }
        wake->waitPast(seen);
    }
    return r;
}

// --- The loop ------------------------------------------------------------------------------

std::string brolModelName(const dezaru::Agent& agent) {
    if (agent.BaseURL.empty()) return std::string(kDefaultModelLabel);
    return agent.Model + " @ " + agent.BaseURL;
}

void brolLoop(CommandContext& sh, brolState& st) {
    put(*st.out, base::Sprintf("%sBrol \u2014 %s \u2014 /help for commands, /exit to leave. Mode: "
                               "%s%s\n",
                               kDim, brolModelName(st.agent), st.session().mode, kReset));
    brolLoopWithQueue(sh, st, {});
}

void brolLoopWithQueue(CommandContext& sh, brolState& st, std::vector<std::string> queue) {
    base::Writer& out = *st.out;
    struct loopingScope {
        brolState& st;
        explicit loopingScope(brolState& s) : st(s) { st.looping = true; }
        ~loopingScope() { st.looping = false; }
    } looping(st);
    lineReader reader(scannerOf(sh));
    int64_t status = 0;
    for (;;) {
        std::string text;
        if (!queue.empty()) {
            text = std::move(queue.front());
            queue.erase(queue.begin());
            put(out, prompt(st.session()) + text + "\n");
        } else {
            put(out, prompt(st.session()));
            lineResult line = reader.next();
            if (!line.ok) {
                put(out, "\n");
                break;
            }
            text = std::string(base::strconv::TrimSpace(line.text));
        }
        if (text.empty()) continue;
        const slashResult slash = brolSlash(sh, st, text, reader);
        if (slash.leave || text == "exit") break;
        if (slash.handled) continue;
        // Each request is a line of its own to the session, as if typed at the shell: an
        // interrupt that stopped an earlier request, or came at the prompt, must not stop this
        // request's command lines before they start.
        std::vector<std::string> more;
        sh.runLine([&] { more = brolRunOnce(sh, st, text, &reader); });
        status = sh.LastExit();
        for (std::string& q : more) queue.push_back(std::move(q));
    }
    // A read the last request left pending gives its line back: it is the shell's.
    reader.takeBack();
    for (const std::string& q : queue)
        put(out, base::Sprintf("%s  (not run, queued after exit: %s)%s\n", kDim, q, kReset));
    sh.setExit(status);
}

}  // namespace zelko::commands::brol
