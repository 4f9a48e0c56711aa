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
#include "platform/lang/code.h"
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

// How deep script calls may nest (the parser bounds the nesting of everything else).
// Evaluation also stops while kStackReserve bytes of the running thread's stack are still
// free, whatever that stack's size, so a small task stack ends a deep script with an error
// too.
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
    std::function<bool()> shouldStop{};            // asked as often as the flag is read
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

    // The evaluator (eval.cpp) runs the loaded form of the program (code.h) over frames of
    // slots. Each step gives a value, or a stop with the reason held in the interpreter
    // until the construct that stops it.
    using Val = internal::Val;
    using Code = internal::Code;

    // Runs a script function on `args` (a builtin's or method's form); nullptr when it
    // stopped.
    ValueRef callFunc(const FuncDef& fn, const std::vector<ValueRef>& args);
    // Runs `fn` in `frame`, pushed for it with its parameters bound.
    Val callCode(const internal::FnCode& fn, Val* frame);
    Val returned(Val v);
    ValueRef callMethod(const ValueRef& recv, const std::string& name,
                        const std::vector<ValueRef>& args);

    Val eval(Val* frame, const Code& c);
    Val evalTop(Val* frame, const Code& c);  // eval, for Run
    friend struct internal::Steps;
    // Whether one more call may nest; false (with the failure held) when it may not.
    bool nestAllowed();
    // The failure of a step that finds the stack too deep; always a stop.
    Val tooDeep();
    Val evalNode(Val* frame, const Code& c);
    Val evalPart(Val* frame, const std::unique_ptr<Code>& c);
    Val evalBlock(Val* frame, const std::vector<Code>& body);
    Val evalScoped(Val* frame, const std::vector<Code>& body, internal::ScopeSlots scope);
    Val evalIf(Val* frame, const Code& c);
    Val evalReturn(Val* frame, const Code& c);
    Val evalWhile(Val* frame, const Code& c);
    Val evalFor(Val* frame, const Code& c);
    Val evalForIn(Val* frame, const Code& c);
    Val evalCall(Val* frame, const Code& c);
    bool bindRepeated(Val* frame, const Code& c, const internal::FnCode& fn, Val* slots);
    Val callOther(Val* frame, const Code& c, const Val& target);
    Val evalIndex(Val* frame, const Code& c);
    Val evalIndexAssign(Val* frame, const Code& c);
    Val evalMap(Val* frame, const Code& c);
    Val evalTryCatch(Val* frame, const Code& c);
    Val evalBinary(Val* frame, const Code& c);
    Val binaryRest(const Code& c, const Val& l, const Val& r);
    Val evalUnary(Val* frame, const Code& c);
    // The arguments as records, in a list taken from spareArgs_; false when one stopped.
    bool evalArgs(Val* frame, const std::vector<Code>& nodes, std::vector<ValueRef>& out);
    // Handles the outcome of one loop turn; true when the loop goes on.
    bool loopTurn(Val turn, Val& result);

    Val get(Val* frame, const internal::NameRef& name);
    void set(Val* frame, const internal::NameRef& name, const Val& v);
    // The record the name holds where it is, without a copy: null for an inline value or
    // an undefined name.
    const Value* record(Val* frame, const internal::NameRef& name);

    ValueRef stringMethod(const ValueRef& s, const std::string& name,
                          const std::vector<ValueRef>& args);
    ValueRef arrayMethod(const ValueRef& a, const std::string& name,
                         const std::vector<ValueRef>& args);
    ValueRef mapMethod(const ValueRef& m, const std::string& name,
                       const std::vector<ValueRef>& args);

    Val arith(internal::Op op, const Val& a, const Val& b);
    Val add(const Val& a, const Val& b);
    Val mul(const Val& a, const Val& b);

    // A failure with `text`; always gives nullptr.
    ValueRef fail(std::string text, base::ErrorCode code = base::ErrorCode::InvalidArgument);
    // The same as a stopped step.
    Val failV(std::string text, base::ErrorCode code = base::ErrorCode::InvalidArgument);
    Val signal(Flow f, Val payload);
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
    Val payload_;  // a return's or throw's value
    // Every program run so far in its loaded form: the functions it defines point into it.
    std::vector<std::unique_ptr<const internal::ProgramCode>> loaded_;
    internal::FrameStack frames_;
    base::ErrorCode failCode_ = base::ErrorCode::InvalidArgument;
    std::string failText_;
    ValueRef thrown_;

    // Emptied argument lists kept for the next calls (see callOther).
    std::vector<std::vector<ValueRef>> spareArgs_;

    std::vector<std::weak_ptr<Value>> tracked_;
    std::unordered_map<const Value*, size_t> trackedIndex_;
    size_t collectAt_ = 4096;
};

// A new interpreter with the built-ins, PI, E and INF defined and its random generator
// seeded from the clock.
std::unique_ptr<Interpreter> NewInterpreter();

}  // namespace zelko::lang
