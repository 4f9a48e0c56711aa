#pragma once

// The agent command's session as its own files see it: the state kept in the shell's agent
// slot, the spinner, the background line reader and the router's pieces, and the functions
// the command, the loop, the slash commands and the gate give each other.
//
// Threads: the shell's thread runs the command, the loop and the router; a request runs on a
// task of its own; a background line read and the spinner's animation each run on one more.
// `brolState::out` is fixed by the command before any request starts and only read while a
// request runs; the session pointer is swapped only at the prompt, under the state's lock,
// because the interrupt watcher reads it from its own thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/dezaru/agent.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/linereader.h"
#include "base/sync.h"
#include "cli/commands/brol/internal/brol.h"
#include "cli/commands/command.h"

namespace zelko::commands::brol {

// The terminal spinner: one animated line, erased before anything else is written.
class spinner {
  public:
    explicit spinner(base::Writer* write) : write_(write) {}
    ~spinner();
    spinner(const spinner&) = delete;
    spinner& operator=(const spinner&) = delete;

    // Points the spinner at the writer of the command now running; only between requests.
    void bind(base::Writer* write) EXCLUDES(mu_);
    // Stops any animation, then animates `label` with the seconds since now.
    void Start(std::string_view label) EXCLUDES(mu_);
    // Erases the line and returns once the animation has ended; nothing when none runs.
    void Stop() EXCLUDES(mu_);

  private:
    void stopLocked() REQUIRES(mu_);

    base::Mutex mu_;
    base::Writer* write_ GUARDED_BY(mu_);
    base::Task anim_ GUARDED_BY(mu_);
};
// Both do nothing on an absent spinner.
void spinStart(const std::shared_ptr<spinner>& s, std::string_view label);
void spinStop(const std::shared_ptr<spinner>& s);

// The agent and its session, one pair per shell.
class brolState final : public SessionState {
  public:
    dezaru::Agent agent;
    // Where the agent's terminal text goes during the running command: the session's writer
    // as it was when the command began, never a capture a tool has put in its place.
    base::Writer* out = nullptr;

    explicit brolState(std::shared_ptr<brolSession> s) : s_(std::move(s)) {}

    brolSession& session() EXCLUDES(mu_);
    // A new session in place of the old (the reset); only while no request runs.
    void replaceSession(std::shared_ptr<brolSession> s) EXCLUDES(mu_);
    // Cancels the running request; true when there was one, and also while the interactive
    // loop reads its prompt: the interrupt is then the loop's (its line editor drops the
    // typed line), and the shell's watcher must not wait for the session, which the loop
    // holds, or it would miss every later interrupt.
    bool Interrupt() override EXCLUDES(mu_);
    // Set while the interactive loop runs.
    std::atomic<bool> looping{false};

  private:
    base::Mutex mu_;
    std::shared_ptr<brolSession> s_ GUARDED_BY(mu_);
};

// The shell's agent state; null before the first brol command made one.
std::shared_ptr<brolState> stateOf(CommandContext& sh);

// --- The command (brol.cpp) ----------------------------------------------------------------

// The Messages API endpoint when no other server is configured.
inline constexpr std::string_view kDefaultModelLabel = "dezaru-opus-5-5 (Dezaru API)";

struct modelConfig {
    std::string baseURL;
    std::string model;
    std::string key;
};
// A setting: the session's variable trimmed when it is not empty, else the process's.
std::string brolSetting(CommandContext& sh, std::string_view name);
base::Result<modelConfig> brolModelConfig(CommandContext& sh);
std::string dezaruKey(CommandContext& sh);
std::shared_ptr<brolSession> newBrolSession();
void brolConfigure(CommandContext& sh, brolState& st);
std::string brolPrepare(CommandContext& sh, brolState& st, std::string_view text);
class lineReader;
// Runs one request; gives the lines typed and queued while it ran. Leaves the status.
std::vector<std::string> brolRunOnce(CommandContext& sh, brolState& st, std::string_view text,
                                     lineReader* reader);
// What a request's error shows and the status it leaves.
int64_t brolOutcome(base::Writer& w, const std::optional<base::Error>& err);
void cmdDezaru(CommandContext& sh);

// --- The loop (loop.cpp) -------------------------------------------------------------------

// Wakes the router when any of the things it waits on is ready.
class wakeup {
  public:
    uint64_t seen() const EXCLUDES(mu_);
    void notify() EXCLUDES(mu_);
    // Waits until notify has been called after `seen` gave `since`.
    void waitPast(uint64_t since) const EXCLUDES(mu_);

  private:
    mutable base::Mutex mu_;
    mutable base::CondVar cv_;
    uint64_t n_ GUARDED_BY(mu_) = 0;
};

// The terminal's lines, read one at a time on a task of their own so that the terminal stays
// live while a request runs. Used only from the shell's thread.
class lineReader final : public lineSource {
  public:
    explicit lineReader(std::shared_ptr<base::LineReader> sc);
    ~lineReader() override;
    lineReader(const lineReader&) = delete;
    lineReader& operator=(const lineReader&) = delete;

    // Starts a background read unless one is pending.
    void request();
    // request, then waits for the line.
    lineResult next() override;
    // A line the background read delivered, without waiting; clears pending when there is one.
    std::optional<lineResult> poll();
    const std::shared_ptr<wakeup>& wake() const { return wake_; }
    // Ends a pending read: one not begun is called off, and a line it read already goes back
    // in front of the terminal's input, so that whoever reads the terminal next gets it.
    void takeBack();

  private:
    // Whether a read may be called off before its line is typed: only the reads the router
    // starts may be left untaken.
    enum class CallOff { May, Never };
    void start(CallOff callOff);

    std::shared_ptr<base::LineReader> sc_;
    std::shared_ptr<wakeup> wake_;
    std::shared_ptr<base::Chan<lineResult>> lines_;
    bool pending_ = false;
    base::Task task_;
};

// Runs `request` on a task of its own while the shell's thread routes terminal lines: to a
// question the request asks, to `stop` ("/stop" or the end of input), or to the queue. All
// routed text goes to `out`. Gives the queued lines and the request's error.
struct routedResult {
    std::vector<std::string> queued;
    std::optional<base::Error> err;
};
routedResult brolRunRouted(CommandContext& sh, base::Writer& out, const std::function<void()>& stop,
                           const std::function<std::optional<base::Error>()>& request,
                           lineReader& reader);
std::string brolModelName(const dezaru::Agent& agent);
void brolLoop(CommandContext& sh, brolState& st);
void brolLoopWithQueue(CommandContext& sh, brolState& st, std::vector<std::string> queue);

// --- Slash commands (slash.cpp) ------------------------------------------------------------

struct slashResult {
    bool handled = false;
    bool leave = false;
};
slashResult brolSlash(CommandContext& sh, brolState& st, std::string_view line, lineReader& reader);
std::string kTokens(int64_t n);
void brolUsageLine(brolState& st, base::Writer& w);

// --- The gate (gate.cpp) -------------------------------------------------------------------

const base::Error& errDenied();
std::optional<base::Error> brolModeGate(const brolSession* s, std::string_view name,
                                        const base::json::Value& input);
// The gate of every tool call; `w` is where the question goes.
std::optional<base::Error> dezaruPermit(CommandContext& sh, brolSession& s, base::Writer& w,
                                        std::string_view name, const base::json::Value& input);
struct change {
    std::string before;
    std::string after;
};
std::optional<change> proposedChange(CommandContext& sh, std::string_view name,
                                     const base::json::Value& input);

}  // namespace zelko::commands::brol
