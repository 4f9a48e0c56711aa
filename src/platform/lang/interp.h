#pragma once
// The Tarvesh interpreter: owns a global scope and runs parsed programs in it, with the
// bounds that keep a script from exhausting the stack, the memory or the patience of the
// program that hosts it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "platform/lang/builtins.h"
#include "platform/lang/env.h"
#include "platform/lang/node.h"

namespace zelko::lang {

// The errors a script's control flow makes, told apart with Is. A return never leaves Run
// (its value is the result); a break or continue outside a loop gives "break" or
// "continue"; an uncaught throw gives "throw: " and the thrown value's text form, with
// ErrThrow() in its chain and the value in Interpreter::Thrown().
const base::Error& ErrBreak();
const base::Error& ErrContinue();
const base::Error& ErrThrow();
// A run stopped from outside (Canceled: "interrupted").
const base::Error& ErrInterrupted();

// How deep evaluation may nest (calls, blocks and expressions together). Nesting also
// stops while kStackReserve bytes of the running thread's stack are still free, whatever
// that stack's size, so a small task stack ends a deep script with an error too.
constexpr int kMaxEvalDepth = 20000;
constexpr size_t kStackReserve = size_t{256} << 10;
// The longest string (bytes) and the longest array or largest map (elements) a script may
// build: "string exceeds the limit of 67108864 bytes", "array exceeds ...".
constexpr size_t kMaxStringBytes = size_t{64} << 20;
constexpr size_t kMaxArrayLen = size_t{4} << 20;

// Bounds of one Run; zero means none.
struct RunLimits {
    uint64_t maxSteps = 0;                         // evaluation steps
    std::chrono::nanoseconds timeLimit{0};         // wall time of the run
    const std::atomic<bool>* interrupt = nullptr;  // set from any thread to stop the run
    std::function<bool()> shouldStop;              // asked as often as the flag is read
};

class Interpreter final : public BuiltinHost {
  public:
    Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;
    // Breaks the cycles among the arrays and maps the interpreter made, so they are freed;
    // values the caller still holds are left as they are.
    ~Interpreter() override;

    // Evaluates the statements in the global scope, in order. The result is the last
    // statement's value (nil for none) or a top-level return's value. A failure keeps what
    // ran before it. Errors: the control-flow errors above; run-time errors with their
    // texts (code InvalidArgument); "evaluation nested too deeply",
    // "step limit of N exceeded", "time limit of D exceeded", a size bound (code
    // OutOfRange); "interrupted" (Canceled); "out of memory" (NoMemory); "panic: " and the
    // description of any other fault a built-in raises (Internal). The program's
    // nodes must outlive every function it defines, so keep it as long as the interpreter.
    base::Result<ValueRef> Run(const std::vector<Node>& program);

    // The bounds of later runs.
    void SetLimits(RunLimits limits) { limits_ = std::move(limits); }
    // Where the script's standard output goes from now on (borrowed; it must outlive the
    // runs); nullptr restores the process's standard output.
    void SetStdout(base::Writer* out);
    // Everything the printing built-ins wrote, in order.
    const std::string& GetOutput() const { return output_; }
    // The value of the last uncaught throw (nil before any).
    const ValueRef& Thrown() const { return thrown_; }
    const EnvRef& Global() const { return global_; }

    // Frees arrays and maps that only reference each other (cycles nothing else reaches).
    // Safe at any time between runs; the run itself also calls it as it makes containers.
    void Collect();
    // How many arrays and maps the interpreter tracks (live or not yet pruned).
    size_t Tracked() const { return tracked_.size(); }

    // BuiltinHost.
    void Emit(std::string_view text) override;
    void WriteStdout(std::string_view text) override;
    uint64_t NextRandom() override;

  private:
    enum class Flow { None, Return, Break, Continue, Throw, Fail };

    // The evaluator (eval.cpp). Each step gives a value, or nullptr with the reason held
    // in the interpreter until the construct that stops it.
    ValueRef callFunc(const FuncDef& fn, const std::vector<ValueRef>& args);
    ValueRef callMethod(const ValueRef& recv, const std::string& name,
                        const std::vector<ValueRef>& args);

    ValueRef eval(const EnvRef& env, const Node& n);
    ValueRef evalNode(const EnvRef& env, const Node& n);
    ValueRef evalBlock(const EnvRef& env, const std::vector<Node>& body);
    ValueRef evalScoped(const EnvRef& env, const std::vector<Node>& body);
    ValueRef evalIf(const EnvRef& env, const Node& n);
    ValueRef evalWhile(const EnvRef& env, const Node& n);
    ValueRef evalFor(const EnvRef& env, const Node& n);
    ValueRef evalForIn(const EnvRef& env, const Node& n);
    ValueRef evalCall(const EnvRef& env, const Node& n);
    ValueRef evalIndex(const EnvRef& env, const Node& n);
    ValueRef evalIndexAssign(const EnvRef& env, const Node& n);
    ValueRef evalTryCatch(const EnvRef& env, const Node& n);
    ValueRef evalBinary(const EnvRef& env, const Node& n);
    ValueRef evalUnary(const EnvRef& env, const Node& n);
    ValueRef evalArgs(const EnvRef& env, const std::vector<Node>& nodes,
                      std::vector<ValueRef>& out);
    // Handles the outcome of one loop turn; true when the loop goes on.
    bool loopTurn(ValueRef turn, ValueRef& result);

    ValueRef stringMethod(const ValueRef& s, const std::string& name,
                          const std::vector<ValueRef>& args);
    ValueRef arrayMethod(const ValueRef& a, const std::string& name,
                         const std::vector<ValueRef>& args);
    ValueRef mapMethod(const ValueRef& m, const std::string& name,
                       const std::vector<ValueRef>& args);

    ValueRef add(const ValueRef& a, const ValueRef& b);
    ValueRef mul(const ValueRef& a, const ValueRef& b);
    ValueRef applyCompound(const std::string& op, const ValueRef& cur, const ValueRef& v);

    // A failure with `text`; always gives nullptr.
    ValueRef fail(std::string text, base::ErrorCode code = base::ErrorCode::InvalidArgument);
    ValueRef signal(Flow f, ValueRef payload);
    // Counts a step and checks the run's limits; false (with the failure held) when the
    // run must stop.
    bool stepAllowed() { return ++steps_ < nextCheck_ || checkLimits(); }
    bool checkLimits();
    // The string or array made by a script, or a failure when it is larger than its bound.
    ValueRef boundedString(std::string s);
    bool lengthAllowed(size_t n, size_t bound, const char* what);

    // Records a container the script can reach, so Collect can free its cycles.
    ValueRef track(ValueRef v);
    // Tracks a value a built-in or method made, with every untracked container in it.
    void trackDeep(const ValueRef& v);
    void maybeCollect();

    EnvRef global_;
    std::unordered_map<std::string, EnvRef> modules_;
    std::string output_;
    base::Writer* stdout_ = nullptr;
    std::unique_ptr<base::Writer> processStdout_;
    uint64_t rng_;

    RunLimits limits_;
    std::chrono::steady_clock::time_point deadline_;
    uint64_t steps_ = 0;
    uint64_t nextCheck_ = 0;  // the step at which the limits are next looked at
    static constexpr uint64_t kCheckEvery = 4096;
    int depth_ = 0;
    const char* stackFloor_ = nullptr;  // the lowest frame address a step may use

    Flow flow_ = Flow::None;
    ValueRef payload_;  // a return's or throw's value
    base::ErrorCode failCode_ = base::ErrorCode::InvalidArgument;
    std::string failText_;
    ValueRef thrown_;

    // Per block of the programs run: whether it can define a name (see evalScoped). Keyed
    // by address, which the rule that programs outlive the interpreter keeps valid.
    std::unordered_map<const std::vector<Node>*, bool> blockBinds_;

    // Emptied argument lists kept for the next calls (see evalCall).
    std::vector<std::vector<ValueRef>> spareArgs_;

    std::vector<std::weak_ptr<Value>> tracked_;
    std::unordered_map<const Value*, size_t> trackedIndex_;
    size_t collectAt_ = 4096;
};

// A new interpreter with the built-ins, PI, E and INF defined and its random generator
// seeded from the clock.
std::unique_ptr<Interpreter> NewInterpreter();

}  // namespace zelko::lang
