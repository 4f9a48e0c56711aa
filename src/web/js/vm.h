#pragma once

// The page-script interpreter instance: one per page. It owns the heap and the global scope
// and runs scripts by walking their syntax trees, under four limits that scripts cannot
// catch: a step budget (node evaluations per run), a call depth, a maximum string length
// and a maximum heap size. A host may also bound the steps of several runs together (a
// page load) and ask, now and then during a run, whether its user wants it stopped.
//
// The heap size is measured, not counted as it changes: the heap's meter (heap.h) adds up
// the large storage made, and once it has passed a threshold the next step collects the
// heap and adds up what is live. The step count's own comparison is what notices: the
// meter lowers the ceiling that step() compares against, so the hot path pays nothing.
//
// A run goes on a thread of the VM's own with a large stack (kEvalStackSize), and the
// evaluator also checks how much of that stack is left at every call, so neither deep script
// recursion nor calls that the depth does not count (getters, setters, library callbacks)
// can exhaust the native stack: running short of it raises the call-depth error. The caller
// waits while the run goes on, so the VM and its values are still used by one thread at a
// time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "web/js/ast.h"
#include "web/js/heap.h"
#include "web/js/json.h"
#include "web/js/scope.h"
#include "web/js/value.h"

namespace zelko::js {

// The four limit errors, recognised by identity: "js: script exceeded step budget",
// "js: script exceeded call depth", "js: script exceeded max string length" and
// "js: script exceeded max heap size".
const base::Error& ErrStepBudget();
const base::Error& ErrCallDepth();
const base::Error& ErrStringLength();
const base::Error& ErrHeapSize();
// "js: script interrupted": the host's Interrupted said so. Like the limit errors, scripts
// cannot catch it.
const base::Error& ErrInterrupted();

inline constexpr int64_t kDefaultBudget = 1000000;
inline constexpr int64_t kDefaultMaxDepth = 20000;
inline constexpr int64_t kDefaultMaxHeapBytes = int64_t{512} << 20;
// Steps between two calls of the host's Interrupted during a run.
inline constexpr int64_t kInterruptPollSteps = 65536;
// The stack of the thread a run goes on; reserved address space, touched only as used. Under
// AddressSanitizer, which cannot unwind a throw across more than 64 MiB of stack, it is kept
// below that (still room for the default call depth with its larger frames).
#if defined(__SANITIZE_ADDRESS__)
#define ZELKO_JS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELKO_JS_ASAN 1
#endif
#endif
#if defined(ZELKO_JS_ASAN)
inline constexpr size_t kEvalStackSize = size_t{63} << 20;
#else
inline constexpr size_t kEvalStackSize = size_t{256} << 20;
#endif
// Stack kept free below the deepest call; reaching into it raises the call-depth error.
inline constexpr size_t kStackReserve = size_t{1} << 20;
// An array write by index further than this past the end is dropped; so is a "length" write
// growing an array by more.
inline constexpr int64_t kMaxArrayGrowth = 4194304;

// A script throw on its way to a try statement or the outermost entry.
struct jsThrow {
    Value val;
};
// A failure that scripts cannot catch (the limit errors) or an internal one, raised through
// the evaluator to the outermost entry.
struct jsFault {
    base::Error err;
};

// A completion record: how a statement ended. Return carries its value; break and continue
// their label (null when unlabelled), which points into the syntax tree.
struct ctrl {
    enum Kind : uint8_t { kNormal, kReturn, kBreak, kContinue };
    Kind kind = kNormal;
    Value val;
    const std::string* label = nullptr;
};

// Keeps a parsed script alive while function values made from it exist.
class progCell : public Cell {
  public:
    explicit progCell(std::unique_ptr<Program> p) : prog(std::move(p)) {}
    std::unique_ptr<Program> prog;

    // What a function of this script with these parameters and body can read of what its
    // calls bind: its `arguments` and its `this` (the name appears in it outside nested
    // non-arrow functions; `super` and a class there count as reading `this`); worked out
    // once per function of the script.
    struct bodyUse {
        bool arguments = false;
        bool self = false;
    };
    bodyUse uses(const std::vector<param>& params, const nodeList& body);

  private:
    std::unordered_map<const nodeList*, bodyUse> uses_;
};

// JSON reaches member reads, calls and throws through the VM's JSONHost side (lib_bind.cpp).
class VM final : public JSONHost {
  public:
    // A new VM with its global scope and the built-in globals (console, parseInt,
    // parseFloat, isNaN) and the standard library; no event loop.
    VM();
    ~VM();
    VM(const VM&) = delete;
    VM& operator=(const VM&) = delete;

    // Runs `src` in the global scope: the completion value of the script, or undefined with
    // Err set ("js: uncaught %s", a limit error, or "js: internal error: %v").
    Value Eval(std::string_view src);
    // The error of the last Eval, or none.
    const std::optional<base::Error>& Err() const { return err_; }
    // Forgets it, so that the host sees the next failure of its callbacks as new.
    void ClearErr() { err_.reset(); }
    // Sets the limits in force when they are not set yet (for host callbacks).
    void ensureLimits();

    Heap& heap() override { return heap_; }
    Scope& global() { return *global_; }

    // Host settings: the step budget of a run, the call-depth limit and the maximum heap size
    // in bytes; 0 or less means the default. Read at the start of each Eval.
    int64_t Budget = 0;
    int64_t MaxDepth = 0;
    int64_t MaxHeapBytes = 0;
    // Asked every kInterruptPollSteps steps of a run, on the run's thread while the host's
    // waits; true stops the run with ErrInterrupted. May be empty.
    std::function<bool()> Interrupted;

    // The steps that all runs and guarded callbacks from now on may take together: each gets
    // the smaller of its own budget and what is left, and what it took is taken off. None:
    // no such bound (the start). A run inside a run shares that run's count.
    void SetStepAllowance(std::optional<int64_t> steps) { allowance_ = steps; }
    std::optional<int64_t> StepAllowance() const { return allowance_; }
    // Where console output goes; never null.
    base::Writer* Out = &base::Stdout();

    // Statements and function values.
    // An expression statement (the kinds of nodeKind after the statements') is evaluated in
    // place, the rest are run by execStmt.
    ctrl exec(const node* n, Scope& sc) {
        if (n != nullptr && n->kind > nodeKind::labeledNode) return {ctrl::kNormal, eval(n, sc)};
        return execStmt(n, sc);
    }
    ctrl execStmts(const nodeList& list, Scope& sc);
    void hoistFns(const nodeList& list, Scope& sc);
    // A new function object over `sc` for a declaration or expression. A named function
    // binds its name in each call's scope under `nameKey` (the node's record of the name),
    // or under a string made from `name` when that is empty.
    Value makeFn(Scope& sc, bool arrow, const std::string& name, const std::vector<param>& params,
                 const nodeList& body, const Str& nameKey = Str());
    // Calls a function value; anything not callable gives undefined. Neither counts depth
    // nor sets a receiver.
    Value callValue(const Value& fn, Args args);
    // Calls with `self` as the pending receiver, restored on every way out.
    Value callWithThis(const Value& fn, const Value& self, Args args);
    // The receiver the next script function takes, which it clears.
    Value takeThis();

    // Expressions.
    Value eval(const node* n, Scope& sc);
    // As eval, with a name or a number (the most common operands and arguments) evaluated
    // in place and a call or a binary operator at once, with the step eval would count,
    // instead of through eval.
    Value evalOperand(const node* n, Scope& sc) {
        if (n != nullptr) {
            if (n->kind == nodeKind::identNode) {
                step();
                return readName(Cast<identNode>(*n), sc);
            }
            if (n->kind == nodeKind::numNode) {
                step();
                return Value::Num(Cast<numNode>(*n).val);
            }
            if (n->kind == nodeKind::callNode) {
                step();
                const auto& c = Cast<callNode>(*n);
                return evalCall(c.fn, c.args, sc, false);
            }
            if (n->kind == nodeKind::binopNode) {
                step();
                return evalBinary(Cast<binopNode>(*n), sc);
            }
        }
        return eval(n, sc);
    }
    // The value of a name in `sc`: its binding, NaN and Infinity when none binds them, else
    // undefined.
    Value readName(const identNode& id, Scope& sc) {
        if (const Value* v = sc.lookup(id.key(), id.hint)) return *v;
        return readUnbound(id);
    }
    [[gnu::noinline]] static Value readUnbound(const identNode& id);
    // The expression forms off the hot path, apart so that eval's frame (on the path of
    // every nested call) stays small.
    [[gnu::noinline]] Value evalRest(const node* n, Scope& sc);

    // Member access.
    Value getMember(const Value& obj, std::string_view name);
    void setMemberVal(const Value& obj, std::string_view name, Value v);
    void setIndexVal(const Value& obj, const Value& idx, Value v);
    Value construct(const Value& callee, Args args);
    Value objectMember(const Ref<Object>& o, std::string_view name);
    Value functionMember(const Ref<natObj>& f, std::string_view name);
    // The "prototype" object of a function, made on first need.
    Ref<Object> prototypeOf(natObj& f);

    // Classes, parameters and patterns (classes.cpp).
    // Declares a function's parameters in its scope `sc` from the arguments: defaults
    // evaluated in `sc` for missing or undefined arguments, a rest parameter collecting the
    // tail, patterns bound by bindPattern.
    void bindParams(const std::vector<param>& params, Args args, Scope& sc);
    // Declares in `sc` what a pattern (an objPatNode, an arrayPatNode, or none) takes from
    // `v`. A value with nothing to take apart gives undefined to every target. Each level of
    // nesting counts as a call against the depth limit.
    void bindPattern(const node* pat, Value v, Scope& sc);
    // One target of a pattern: its default when `v` is undefined, then its nested pattern or
    // its name.
    void bindTarget(Value v, Scope& sc, const patTarget& t);
    // A destructuring assignment: the pattern is bound into a scratch scope inside `sc`, then
    // each name it bound is assigned from `sc` outward.
    void assignPattern(const node* pat, const Value& v, Scope& sc);
    // A new class function object for a class declaration or expression (not declared).
    Value execClass(const classNode& n, Scope& sc);
    // `expr` evaluated in a new scope inside `sc` whose "this" is `self`.
    Value execWithThis(const node* expr, Scope& sc, const Value& self);
    friend class classFn;

    // Joins two strings under the string-length limit.
    Str concat(Str a, std::string_view b);

    // Raises the step-budget error when this evaluation exceeds the budget, and the heap-size
    // error when a measurement due finds more live than the maximum heap size.
    void step() {
        if (++steps_ > stepCeil_) [[unlikely]]
            stepSlow();
    }
    // Charges `n` elements of storage that an element list grew by in place to the heap's
    // meter.
    void chargeElems(size_t n) { heap_.Meter().Charge(n * sizeof(Value)); }
    // Counts `n` steps of work a host function does for the run (a walk over the page's
    // tree), with step()'s errors.
    void chargeSteps(int64_t n) {
        steps_ += n;
        if (steps_ > stepCeil_) [[unlikely]]
            stepSlow();
    }
    // Charges `bytes` of storage that a host function is about to make for the page (canvas
    // pixels, a copy of a string in the page's tree) before it makes them. When that makes a
    // measurement due it measures at once, and raises the heap-size error when what is live
    // and the new storage together pass the limit, so the storage is never made.
    void chargeHost(size_t bytes);
    // Raises the call-depth error when the native stack runs short.
    void checkStack() const;
    // Raises the call-depth error; apart, so that the frames of the calls that check stay
    // small.
    [[noreturn]] [[gnu::noinline]] [[gnu::cold]] static void throwCallDepth();

    int64_t depth() const { return depth_; }

    // The library's part, built with the VM (lib_*.cpp).
    void initBuiltins();
    void installStdlib();

    // Promises, async functions and the event loop (promise.cpp, loop.cpp).
    //
    // The loop has no thread: the host runs queued work with RunTasksN and its own callbacks
    // into script code with guard; an await drives the same loop on the spot, in virtual
    // time, until its promise settles. Queued microtasks and timers hold their values as
    // outside references, so they keep what they will run alive.

    // Gives the VM its event loop, with the clock at the wall-clock time, and the globals
    // Promise, queueMicrotask, setTimeout, setInterval, clearTimeout, clearInterval,
    // requestAnimationFrame and cancelAnimationFrame. A second call does nothing.
    void EnableEventLoop();
    // Sets the loop clock to the wall-clock time and runs, as one guarded batch under one
    // step budget, up to n tasks counted together: the queued microtasks, then each due
    // timer followed by the microtasks it queued. Without a loop nothing happens.
    void RunTasksN(int64_t n);
    void RunTasks() { RunTasksN(10000); }
    // Whether the VM has a loop with a microtask queued or a live timer.
    bool HasPendingWork() const;
    // The timers that can still fire.
    size_t liveTimers() const;
    // Runs a host callback into script code under the VM's limits with a fresh step count
    // and depth, on a run's stack. A script throw that escapes becomes Err as
    // "js: uncaught %s" of errText, an error (the limit errors among them) becomes Err
    // unchanged, anything else "js: internal error: %v"; guard itself always returns. Called
    // during a run (a host function calling back), it shares that run's budget and depth.
    void guard(const std::function<void()>& fn);

    // Appends a task to the microtask queue, or runs it at once when there is no loop.
    void queueMicro(std::function<void()> task);
    // Runs queued microtasks in order, those queued meanwhile included, while count is below
    // n, counting each.
    void drainMicro(int64_t& count, int64_t n);
    // The result of an await: a promise's (or thenable's) outcome, driving the loop until it
    // settles; a rejection is thrown as a script throw; anything else is the result itself.
    Value awaitValue(const Value& v);
    // Runs loop work for an await until `done` holds, for at most `most` iterations (each one
    // step of the budget), moving the loop clock forward to the next due timer when nothing
    // else is left.
    void drainFor(const std::function<bool()>& done, int64_t most);

    // A timer of the loop. Times are nanoseconds since the Unix epoch on the loop clock. A
    // cleared timer leaves the list at once, dropping its callback.
    struct timer {
        int64_t id = 0;
        int64_t due = 0;
        int64_t interval = 0;  // the repeat period; 0 for a one-shot timer
        Value fn;
        std::vector<Value> args;
        int64_t seq = 0;  // creation order: breaks ties between equal due times
    };
    // The timer to fire now: the live one due earliest (then created first) whose due time
    // is not after the loop clock. An interval is re-armed from the clock first; a one-shot
    // timer leaves the list.
    std::optional<timer> nextDueTimer();
    void fireTimer(const timer& t);

    // A new pending promise.
    Ref<promiseVal> newPromise();
    // Settles a pending promise once (a settled one ignores the call) and runs the callbacks
    // waiting on it, in order, before returning. Fulfilling with a promise adopts it: this
    // one stays pending until that one settles, then takes its outcome.
    void settle(promiseVal& p, promiseVal::State s, Value v);
    // Runs a parameterless callback value now when `p` is settled, else when it settles.
    void onDone(promiseVal& p, Value cb);
    // then: the derived promise of `p` with the two handlers, run as a microtask.
    Ref<promiseVal> chain(const Ref<promiseVal>& p, const Value& onF, const Value& onR);
    // Calls `cb` with the state (1 fulfilled, 2 rejected) and the value of `x` as soon as it
    // is settled (at once for a value that is not a promise), with no microtask in between.
    void adopt(const Value& x, const Value& cb);
    // A promise settled by calling `then` of a thenable with its resolve and reject.
    Ref<promiseVal> newPromiseFromThenable(const Value& thenable, const Value& then);
    // An async call: runs the body's native call with the arguments (and the pending
    // receiver) at once; its result fulfils the returned promise, a script throw rejects it.
    Value runAsync(const Value& body, Args args);
    // Makes a function object from makeFn async: each call runs through runAsync.
    Value asyncFn(Value fn);
    // The native function of Promise.all (false) or Promise.allSettled (true).
    Value promiseAll(bool settled);
    void installPromise();
    void installTimers();

  private:
    struct eventLoop;
    struct loopDeleter {
        void operator()(eventLoop* l) const;
    };
    void guardedCall(const std::function<void()>& fn);
    std::unique_ptr<eventLoop, loopDeleter> loop;

  public:
    // While one exists, `p` is the program of the run in progress: the functions and classes
    // that script code makes meanwhile are made from it and keep it alive, also when it is
    // not the program of the run (a function of an earlier script, called by a later one).
    // The previous program comes back on every way out.
    class ProgramScope {
      public:
        // Nothing to do when `p` is the current program already (a call from a function of
        // the same script).
        ProgramScope(VM& vm, const Ref<progCell>& p) : vm_(vm), same_(vm.current_ == p) {
            if (!same_) saved_ = std::exchange(vm.current_, p);
        }
        ~ProgramScope() {
            if (!same_) vm_.current_ = std::move(saved_);
        }
        ProgramScope(const ProgramScope&) = delete;
        ProgramScope& operator=(const ProgramScope&) = delete;

      private:
        VM& vm_;
        Ref<progCell> saved_;
        bool same_ = false;
    };

    // JSONHost.
    Value GetMember(const Value& v, std::string_view name) override;
    Value Call(const Value& fn, const Value* self, Args args) override;
    [[noreturn]] void Throw(Value v) override;
    [[noreturn]] void StringTooLong() override;

  private:
    friend class scriptFn;
    Value runParsed(std::string_view src);
    // Runs `body` on a thread of the VM's own with a stack of kEvalStackSize, whose limit
    // checkStack watches and whose strings are charged to this heap's meter, and waits for
    // it; a thread that cannot start is recorded as the run's error.
    void onOwnStack(const std::function<void()>& body);
    // The cold path of step(): a measurement due, or the budget exceeded.
    [[gnu::noinline]] void stepSlow();
    // Sets the heap-size limit and the meter's threshold from MaxHeapBytes.
    void setHeapLimit();
    // Collects the heap and raises the heap-size error when more than the limit is live,
    // counting `pending` bytes about to be made with it.
    void measureHeap(size_t pending = 0);
    // The ceiling step() compares against while a run goes on: the budget, or the next
    // call of Interrupted when that comes first.
    int64_t nextCeil() const;
    // The budget of a run that starts now: `own`, or what is left of the allowance when
    // that is less.
    int64_t allowed(int64_t own) const;
    // Takes the steps of the run that ended off the allowance.
    void spend();

    // A statement that is not an expression.
    [[gnu::noinline]] ctrl execStmt(const node* n, Scope& sc);
    // The statements off the hot path of exec, apart so that its frame (on the path of every
    // nested call) stays small: a program, a function declaration, throw, break and continue.
    [[gnu::noinline]] ctrl execRest(const node* n, Scope& sc);
    [[gnu::noinline]] ctrl execVar(const varNode& v, Scope& sc);
    // A block's statements in a new scope inside `sc`.
    [[gnu::noinline]] ctrl execScoped(const nodeList& list, Scope& sc);
    [[gnu::noinline]] ctrl execLoopWhile(const whileNode& n, Scope& sc);
    [[gnu::noinline]] ctrl execFor(const forNode& n, Scope& sc);
    [[gnu::noinline]] ctrl execForIn(const forInNode& n, Scope& sc);
    [[gnu::noinline]] ctrl execSwitch(const switchNode& n, Scope& sc);
    [[gnu::noinline]] ctrl execTry(const tryNode& n, Scope& sc);
    [[gnu::noinline]] ctrl execLabeled(const labeledNode& n, Scope& sc);
    const std::string* takeLabel();

    [[gnu::noinline]] Value evalCall(const node* callee, const nodeList& args, Scope& sc,
                                     bool optional);
    // The rest of a call with more arguments than evalCall holds in place, or a spread one:
    // the arguments evaluated into a list, then the call.
    [[gnu::noinline]] Value callWide(const Value& fn, Value&& self, const nodeList& args,
                                     Scope& sc);
    // The function and receiver of a call whose callee is a member, an index or super; false
    // when an optional chain ends the call with undefined. Apart from evalCall, whose frame
    // a deep recursion holds at every level.
    [[gnu::noinline]] bool evalCallee(const node* callee, Scope& sc, bool optional, Value& fn,
                                      Value& self);
    [[gnu::noinline]] Value evalNew(const newNode& n, Scope& sc);
    [[gnu::noinline]] Value evalTagged(const taggedTmplNode& n, Scope& sc);
    std::vector<Value> evalArgs(const nodeList& args, Scope& sc);
    [[gnu::noinline]] Value evalUnary(const unaryNode& n, Scope& sc);
    [[gnu::noinline]] Value evalBinary(const binopNode& b, Scope& sc);
    [[gnu::noinline]] Value evalIndex(const Value& obj, const Value& idx);
    [[gnu::noinline]] Value evalObject(const objectNode& n, Scope& sc);
    [[gnu::noinline]] Value evalCompound(const compoundNode& n, Scope& sc);
    [[gnu::noinline]] Value evalIncDec(const incDecNode& n, Scope& sc);
    Value readTarget(const node* t, Scope& sc);
    void writeTarget(const node* t, Scope& sc, Value v);
    [[gnu::noinline]] bool evalIn(const Value& key, const Value& obj);
    void enterCall();
    // As callWithThis, for a function value that the caller holds until the call returns, so
    // that its native function needs no count of its own meanwhile.
    Value callHeld(const Value& fn, Value&& self, Args args);

    Heap heap_;  // first: destroyed last
    Ref<Scope> global_;
    // The names every call binds, made once.
    const Str thisKey_{"this"};
    const Str argumentsKey_{"arguments"};
    Ref<progCell> current_;  // the program of the run in progress

    int64_t budget_ = 0;
    int64_t steps_ = 0;
    // What step() compares the count against: the budget, or the count itself while a
    // measurement is due, so that the next step takes the cold path.
    int64_t stepCeil_ = 0;
    int64_t maxHeap_ = 0;
    std::optional<int64_t> allowance_;
    int64_t maxDepth_ = 0;
    int64_t depth_ = 0;
    std::optional<base::Error> err_;
    Value thisVal_;
    const std::string* pendingLabel_ = nullptr;
    uintptr_t stackLimit_ = 0;  // lowest usable stack address of the run's thread
    bool running_ = false;
};

// The binary operators on two values, as the infix forms compute them (strings joined under
// the VM's string-length limit).
Value binaryOp(VM& vm, tokenKind op, Value a, Value b);
// The text of a thrown value: a plain object's "name: message", else toStr.
std::string errText(const Value& v);
base::Error errUncaught(const Value& v);

}  // namespace zelko::js
