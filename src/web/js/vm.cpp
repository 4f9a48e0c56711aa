// The VM, script runs and their limits, statements and script function values.

#include "web/js/vm.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "base/fmt.h"
#include "base/sync.h"
#include "web/js/convert.h"
#include "web/js/parser.h"

namespace zelko::js {

const base::Error& ErrStepBudget() {
    static const base::Error err =
        base::Error::New("js: script exceeded step budget", base::ErrorCode::OutOfRange);
    return err;
}

const base::Error& ErrCallDepth() {
    static const base::Error err =
        base::Error::New("js: script exceeded call depth", base::ErrorCode::OutOfRange);
    return err;
}

const base::Error& ErrStringLength() {
    static const base::Error err =
        base::Error::New("js: script exceeded max string length", base::ErrorCode::OutOfRange);
    return err;
}

const base::Error& ErrHeapSize() {
    static const base::Error err =
        base::Error::New("js: script exceeded max heap size", base::ErrorCode::OutOfRange);
    return err;
}

const base::Error& ErrInterrupted() {
    static const base::Error err =
        base::Error::New("js: script interrupted", base::ErrorCode::Canceled);
    return err;
}

namespace {

bool isLimit(const base::Error& e) {
    return e.Is(ErrStepBudget()) || e.Is(ErrCallDepth()) || e.Is(ErrStringLength()) ||
           e.Is(ErrHeapSize()) || e.Is(ErrInterrupted());
}

// What the heap holds live: each cell, its ExternalBytes and HostBytes and the strings it
// holds, each string record once. Left out: what values outside the heap keep (the C++
// stack, queued tasks).
size_t liveBytes(const Heap& heap) {
    size_t cells = heap.Live() * Heap::kCellBytes;
    StringTally strings;
    heap.ForEachCell([&](const Cell& c) {
        cells += c.ExternalBytes() + c.HostBytes();
        c.TallyStrings(strings);
    });
    return cells + strings.Bytes();
}

// The lowest address of the calling thread's stack, or 0 when it cannot be told.
uintptr_t stackLow() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* addr = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0) return 0;
    return reinterpret_cast<uintptr_t>(addr);
}

}  // namespace

// A script function: the `call` of a function object made by makeFn.
class scriptFn final : public nativeFn {
  public:
    scriptFn(VM& vm, Ref<Scope> scope, Ref<progCell> prog, bool arrow, const std::string& name,
             Str nameKey, const std::vector<param>& params, const nodeList& body)
        : vm_(vm),
          scope_(std::move(scope)),
          prog_(std::move(prog)),
          arrow_(arrow),
          name_(name),
          nameKey_(std::move(nameKey)),
          params_(params),
          body_(body) {}

    Value Call(Args args) override {
        vm_.checkStack();
        // What the body makes is made from this function's program.
        VM::ProgramScope program(vm_, prog_);
        Ref<Scope> sc = newScope(vm_.heap(), scope_);
        if (plainCall()) {
            // Bound in place: `this` when the body can read it and the function's name (not
            // for an arrow), the parameters.
            Value self = vm_.takeThis();
            if (!arrow_) {
                if (usesThis()) sc->add(vm_.thisKey_, std::move(self));
                if (!name_.empty() && fnObj_ != nullptr) {
                    sc->add(nameKey_, Value(Ref<natObj>(fnObj_)));
                }
            }
            for (size_t i = 0; i < params_.size(); ++i) {
                sc->add(params_[i].key(), i < args.size() ? args[i] : Value());
            }
        } else {
            bindAll(args, *sc);
        }
        // The body's statements as execStmts runs them, in this frame rather than one more
        // per level of a recursion: the first record that is not normal ends the call.
        for (const node* stmt : body_) {
            ctrl c = vm_.exec(stmt, *sc);
            if (c.kind == ctrl::kReturn) return std::move(c.val);
            if (c.kind != ctrl::kNormal) break;
        }
        return Value();
    }
    void Trace(Tracer& t) const override {
        t.Visit(scope_.get());
        t.Visit(prog_.get());
    }
    void ClearRefs() override {
        scope_.reset();
        prog_.reset();
    }

    // The function object this call belongs to: a borrow, since the object holds this call.
    natObj* fnObj_ = nullptr;

  private:
    // Binds what a call binds before its body runs into its new scope `sc`.
    [[gnu::noinline]] void bindAll(Args args, Scope& sc) {
        Value self = vm_.takeThis();
        // Room for what the call binds past what the scope holds itself, made at once.
        const size_t binds = params_.size() + (arrow_ ? 0 : nameKey_.empty() ? 1 : 2);
        if (binds > Scope::kHeld) sc.vars.Reserve(binds - Scope::kHeld);
        if (!arrow_) {
            sc.add(vm_.thisKey_, std::move(self));
            const bool withArguments = usesArguments();
            if (withArguments) {
                sc.add(vm_.argumentsKey_,
                       NewArray(vm_.heap(), std::vector<Value>(args.begin(), args.end())));
            }
            if (!name_.empty() && fnObj_ != nullptr) {
                // Only a function named "arguments" finds a binding of its name to replace.
                if (withArguments && name_ == "arguments") {
                    sc.set(nameKey_, Value(Ref<natObj>(fnObj_)));
                } else {
                    sc.add(nameKey_, Value(Ref<natObj>(fnObj_)));
                }
            }
        }
        if (plainParams()) {
            for (size_t i = 0; i < params_.size(); ++i) {
                sc.add(params_[i].key(), i < args.size() ? args[i] : Value());
            }
        } else {
            vm_.bindParams(params_, args, sc);
        }
        if (declaresFns()) vm_.hoistFns(body_, sc);
    }

    // Whether a call binds no more than `this`, the name and plain parameters, each at most
    // once, and hoists nothing.
    bool plainCall() {
        if (plainCall_ < 0) {
            plainCall_ = plainParams() && !declaresFns() && (arrow_ || !usesArguments()) &&
                         params_.size() + 2 <= Scope::kHeld;
        }
        return plainCall_ == 1;
    }
    // Whether the parameters are plain distinct names, none of them a name the call binds
    // before them: each then takes its argument into the new scope with no lookup, exactly
    // as bindParams would bind it.
    bool plainParams() {
        if (plain_ < 0) {
            plain_ = 1;
            for (size_t i = 0; i < params_.size() && plain_ == 1; ++i) {
                const param& p = params_[i];
                if (p.rest || p.def != nullptr || p.pat != nullptr || p.name.empty() ||
                    p.name == "this" || p.name == "arguments" || p.name == name_) {
                    plain_ = 0;
                }
                for (size_t j = 0; j < i && plain_ == 1; ++j) {
                    if (params_[j].name == p.name) plain_ = 0;
                }
            }
        }
        return plain_ == 1;
    }
    // Whether the body declares functions at its top, which each call hoists.
    bool declaresFns() {
        if (declaresFns_ < 0) {
            declaresFns_ = std::any_of(body_.begin(), body_.end(), [](const node* n) {
                return n != nullptr && n->kind == nodeKind::fnDeclNode;
            });
        }
        return declaresFns_ == 1;
    }
    bool usesArguments() {
        if (usesArgs_ < 0) askUses();
        return usesArgs_ == 1;
    }
    // Whether the body can read its `this`; without a program to tell, it can.
    bool usesThis() {
        if (usesThis_ < 0) askUses();
        return usesThis_ == 1;
    }
    void askUses() {
        const progCell::bodyUse u =
            prog_ != nullptr ? prog_->uses(params_, body_) : progCell::bodyUse{false, true};
        usesArgs_ = u.arguments ? 1 : 0;
        usesThis_ = u.self ? 1 : 0;
    }

    VM& vm_;
    Ref<Scope> scope_;
    Ref<progCell> prog_;
    bool arrow_;
    const std::string& name_;
    const Str nameKey_;  // the name bound in each call's scope, made once
    const std::vector<param>& params_;
    const nodeList& body_;
    int8_t usesArgs_ = -1;  // usesArguments, once asked
    int8_t usesThis_ = -1;  // usesThis, once asked
    int8_t plain_ = -1;     // plainParams, once asked
    int8_t declaresFns_ = -1;
    int8_t plainCall_ = -1;
};

namespace {

// Whether a pattern assigns to the name `this` at its top.
bool writesThis(const node* n) {
    const std::vector<patTarget>* ts = nullptr;
    if (const auto* o = As<objPatNode>(n)) ts = &o->props;
    if (const auto* a = As<arrayPatNode>(n)) ts = &a->elems;
    if (ts == nullptr) return false;
    return std::any_of(ts->begin(), ts->end(), [](const patTarget& t) { return t.name == "this"; });
}

}  // namespace

progCell::bodyUse progCell::uses(const std::vector<param>& params, const nodeList& body) {
    auto [it, fresh] = uses_.try_emplace(&body);
    bodyUse& u = it->second;
    if (!fresh) return u;
    std::vector<const node*> todo(body.begin(), body.end());
    for (const param& p : params) {
        if (p.def != nullptr) todo.push_back(p.def);
        if (p.pat != nullptr) todo.push_back(p.pat);
    }
    std::vector<const node*> kids;
    while (!todo.empty() && !(u.arguments && u.self)) {
        const node* n = todo.back();
        todo.pop_back();
        if (n == nullptr) continue;
        if (const auto* id = As<identNode>(n)) {
            if (id->name == "arguments") u.arguments = true;
            if (id->name == "this") u.self = true;
            continue;
        }
        if (n->kind == nodeKind::superNode || n->kind == nodeKind::classNode) u.self = true;
        // A write to the name counts as a read: it would find the binding.
        if (const auto* a = As<assignNode>(n); a && a->name == "this") u.self = true;
        if (writesThis(n)) u.self = true;
        // A nested function has its own; an arrow sees this one's.
        if (n->kind == nodeKind::fnDeclNode) continue;
        if (n->kind == nodeKind::fnExprNode && !Cast<fnExprNode>(*n).arrow) continue;
        kids.clear();
        children(*n, kids);
        todo.insert(todo.end(), kids.begin(), kids.end());
    }
    return u;
}

VM::VM() : global_(newScope(heap_, nullptr)) {
    // A measurement falling due makes the next step take the cold path.
    heap_.Meter().onDue = [this] { stepCeil_ = steps_; };
    heap_.Meter().onWork = [this](int64_t n) {
        steps_ += n;
        if (steps_ > stepCeil_) stepSlow();
    };
    initBuiltins();
    installStdlib();
}

VM::~VM() {
    heap_.Meter().onDue = nullptr;
    heap_.Meter().onWork = nullptr;
    thisVal_ = Value();
    current_.reset();
    global_->ClearRefs();
    global_.reset();
}

void VM::ensureLimits() {
    if (budget_ < 1) budget_ = Budget > 0 ? Budget : kDefaultBudget;
    if (maxDepth_ < 1) maxDepth_ = MaxDepth > 0 ? MaxDepth : kDefaultMaxDepth;
    if (maxHeap_ < 1) setHeapLimit();
}

void VM::setHeapLimit() {
    maxHeap_ = MaxHeapBytes > 0 ? MaxHeapBytes : kDefaultMaxHeapBytes;
    // A measurement falls due every 64 MiB made, or every eighth of the limit when that is
    // less: a small limit cannot be passed many times over between two measurements.
    const auto eighth = static_cast<size_t>(maxHeap_ / 8 + 1);
    heap_.Meter().SetThreshold(std::min(ByteMeter::kDefaultThreshold, eighth));
}

int64_t VM::allowed(int64_t own) const {
    return allowance_ ? std::min(own, *allowance_) : own;
}

void VM::spend() {
    if (allowance_) *allowance_ = std::max<int64_t>(0, *allowance_ - std::min(steps_, budget_));
}

Value VM::Eval(std::string_view src) {
    const int64_t own = Budget > 0 ? Budget : kDefaultBudget;
    budget_ = allowed(own);
    maxDepth_ = MaxDepth > 0 ? MaxDepth : kDefaultMaxDepth;
    setHeapLimit();
    steps_ = 0;
    stepCeil_ = 0;  // the first step sets the ceiling, measuring first if that is due
    depth_ = 0;
    err_.reset();
    Value out;
    if (running_) {
        // A run inside a run (a host function calling back): already on the run's stack.
        out = runParsed(src);
        return out;
    }
    running_ = true;
    onOwnStack([&] { out = runParsed(src); });
    running_ = false;
    spend();
    // Callbacks guarded later get the whole budget again, not what the allowance left.
    budget_ = own;
    return out;
}

void VM::onOwnStack(const std::function<void()>& body) {
    auto task = base::Task::Start(
        "js-eval",
        [&](base::CancelToken&) {
            const uintptr_t low = stackLow();
            stackLimit_ = low == 0 ? 0 : low + kStackReserve;
            ByteMeter::Use meter(heap_.Meter());
            body();
            stackLimit_ = 0;
        },
        kEvalStackSize);
    if (!task.ok()) {
        err_ = base::Errorf("js: internal error: %v", task.error());
        return;
    }
    task->Join();
}

Value VM::runParsed(std::string_view src) {
    Ref<progCell> saved = current_;
    Value result;
    try {
        auto parsed = Parse(src);
        if (!parsed.ok()) {
            err_ = base::Errorf("js: internal error: %v", parsed.error());
            return Value();
        }
        current_ = heap_.New<progCell>(std::move(parsed.value()));
        ctrl c = exec(current_->prog->root, *global_);
        result = std::move(c.val);
    } catch (jsThrow& t) {
        err_ = base::Errorf("js: uncaught %s", toStr(t.val));
    } catch (jsFault& f) {
        if (isLimit(f.err)) {
            err_ = f.err;
        } else {
            err_ = base::Errorf("js: internal error: %v", f.err);
        }
    } catch (std::bad_alloc&) {
        err_ = base::Error::New("js: internal error: out of memory");
    } catch (std::exception& e) {
        err_ = base::Errorf("js: internal error: %v", std::string(e.what()));
    }
    current_ = std::move(saved);
    if (err_.has_value()) return Value();
    return result;
}

int64_t VM::nextCeil() const {
    if (!Interrupted) return budget_;
    return std::min(budget_, steps_ + kInterruptPollSteps);
}

void VM::stepSlow() {
    stepCeil_ = nextCeil();
    if (heap_.Meter().Due()) measureHeap();
    if (steps_ > budget_) throw jsFault{ErrStepBudget()};
    if (Interrupted && Interrupted()) throw jsFault{ErrInterrupted()};
}

void VM::measureHeap(size_t pending) {
    if (!heap_.CanCollect()) {
        // Conversions hold the collector off while they run: try again at the next step.
        stepCeil_ = steps_;
        return;
    }
    heap_.Collect();
    heap_.Meter().Reset();
    if (liveBytes(heap_) + pending > static_cast<size_t>(maxHeap_)) throw jsFault{ErrHeapSize()};
}

void VM::chargeHost(size_t bytes) {
    heap_.Meter().Charge(bytes);
    // Outside a run nothing can raise the error; the next run measures first.
    if (heap_.Meter().Due() && running_) measureHeap(bytes);
}

void VM::checkStack() const {
    if (stackLimit_ == 0) return;
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here < stackLimit_) throwCallDepth();
}

void VM::throwCallDepth() {
    throw jsFault{ErrCallDepth()};
}

Value VM::takeThis() {
    return std::exchange(thisVal_, Value());
}

Value VM::makeFn(Scope& sc, bool arrow, const std::string& name, const std::vector<param>& params,
                 const nodeList& body, const Str& nameKey) {
    Ref<natObj> f = heap_.New<natObj>();
    f->name = name;
    Ref<scriptFn> call = heap_.New<scriptFn>(*this, Ref<Scope>(&sc), current_, arrow, f->name,
                                             nameKey.empty() ? Str(name) : nameKey, params, body);
    call->fnObj_ = f.get();
    f->call = Value(Ref<nativeFn>(call));
    return Value(f);
}

Value VM::callValue(const Value& fn, Args args) {
    if (const natObj* f = fn.as<natObj>()) {
        Value call = f->call;  // the object may drop it while it runs
        if (nativeFn* n = call.as<nativeFn>()) return n->Call(args);
        return Value();
    }
    if (nativeFn* n = fn.as<nativeFn>()) {
        checkStack();
        Ref<nativeFn> keep(n);
        return n->Call(args);
    }
    return Value();
}

Value VM::callWithThis(const Value& fn, const Value& self, Args args) {
    Value saved = std::exchange(thisVal_, self);
    struct restore {
        VM& vm;
        Value& saved;
        ~restore() { vm.thisVal_ = std::move(saved); }
    } r{*this, saved};
    return callValue(fn, args);
}

void VM::hoistFns(const nodeList& list, Scope& sc) {
    for (const node* n : list) {
        if (const auto* d = As<fnDeclNode>(n)) {
            Value f = makeFn(sc, false, d->name, d->params, d->body, d->key());
            sc.set(d->key(), d->isAsync ? asyncFn(std::move(f)) : std::move(f));
        }
    }
}

ctrl VM::execStmts(const nodeList& list, Scope& sc) {
    if (list.empty()) return {};
    // The record of the last statement run: one that ends abruptly, or the list's last.
    const size_t last = list.size() - 1;
    for (size_t i = 0; i < last; ++i) {
        ctrl c = exec(list[i], sc);
        if (c.kind != ctrl::kNormal) return c;
    }
    return exec(list[last], sc);
}

const std::string* VM::takeLabel() {
    return std::exchange(pendingLabel_, nullptr);
}

namespace {

const std::string kNoLabel;

// Whether statement `n`, run in a scope, binds a name in that scope itself.
bool bindsHere(const node* n) {
    if (n == nullptr) return false;
    switch (n->kind) {
        case nodeKind::varNode:
        case nodeKind::fnDeclNode:
        case nodeKind::progNode:
            return true;
        case nodeKind::ifNode:
            return bindsHere(Cast<ifNode>(*n).then) || bindsHere(Cast<ifNode>(*n).els);
        case nodeKind::labeledNode:
            return bindsHere(Cast<labeledNode>(*n).body);
        default:
            return false;
    }
}

// Whether a statement list must run in a scope of its own: it declares something, or holds
// a class anywhere (a named class binds its name where it is evaluated). Any other list runs
// in the scope around it, which sees exactly the same names, so a block or loop pass that
// declares nothing makes no scope.
bool needsOwnScope(const nodeList& list) {
    if (std::any_of(list.begin(), list.end(), bindsHere)) return true;
    std::vector<const node*> todo(list.begin(), list.end());
    while (!todo.empty()) {
        const node* n = todo.back();
        todo.pop_back();
        if (n == nullptr) continue;
        if (n->kind == nodeKind::classNode) return true;
        children(*n, todo);
    }
    return false;
}

// What a loop does with a record from its body: true to stop; `up` is set when the record
// goes on up.
bool loopCtrl(ctrl& c, const std::string& label, bool& up) {
    up = false;
    if (c.kind == ctrl::kNormal) return false;
    if (c.kind == ctrl::kReturn) {
        up = true;
        return true;
    }
    const bool mine = c.label == nullptr || *c.label == label;
    if (c.kind == ctrl::kBreak) {
        up = !mine;
        return true;
    }
    if (mine) return false;
    up = true;
    return true;
}

}  // namespace

ctrl VM::execStmt(const node* n, Scope& sc) {
    // An if statement goes on with its branch here, rather than in one more frame.
    for (;;) {
        if (n == nullptr) {
            step();
            return {};
        }
        switch (n->kind) {
            case nodeKind::returnNode:
                step();
                return {ctrl::kReturn, evalOperand(Cast<returnNode>(*n).expr, sc)};
            case nodeKind::ifNode: {
                step();
                const auto& i = Cast<ifNode>(*n);
                if (truthy(evalOperand(i.cond, sc))) {
                    n = i.then;
                    continue;
                }
                if (i.els == nullptr) return {};
                n = i.els;
                continue;
            }
            case nodeKind::blockNode: {
                step();
                const auto& b = Cast<blockNode>(*n);
                if (!b.ownScope.get([&] { return needsOwnScope(b.stmts); })) {
                    return execStmts(b.stmts, sc);
                }
                return execScoped(b.stmts, sc);
            }
            case nodeKind::varNode:
                step();
                return execVar(Cast<varNode>(*n), sc);
            case nodeKind::whileNode:
                step();
                return execLoopWhile(Cast<whileNode>(*n), sc);
            case nodeKind::forNode:
                step();
                return execFor(Cast<forNode>(*n), sc);
            case nodeKind::forInNode:
                step();
                return execForIn(Cast<forInNode>(*n), sc);
            case nodeKind::switchNode:
                step();
                return execSwitch(Cast<switchNode>(*n), sc);
            case nodeKind::tryNode:
                step();
                return execTry(Cast<tryNode>(*n), sc);
            case nodeKind::labeledNode:
                step();
                return execLabeled(Cast<labeledNode>(*n), sc);
            case nodeKind::progNode:
            case nodeKind::fnDeclNode:
            case nodeKind::throwNode:
            case nodeKind::breakNode:
            case nodeKind::continueNode:
                return execRest(n, sc);
            default:
                return {ctrl::kNormal, eval(n, sc)};
        }
    }
}

namespace {

// Binds what a var statement declares to its value; apart from execVar, whose frame is on the
// path of every call its initialiser makes.
[[gnu::noinline]] void declare(VM& vm, const varNode& v, const Value& val, Scope& sc) {
    if (v.pat != nullptr) {
        vm.bindPattern(v.pat, val, sc);
    } else {
        sc.set(v.key(), val);
    }
}

}  // namespace

ctrl VM::execVar(const varNode& v, Scope& sc) {
    Value val = eval(v.init, sc);
    declare(*this, v, val, sc);
    return {ctrl::kNormal, std::move(val)};
}

ctrl VM::execScoped(const nodeList& list, Scope& sc) {
    Ref<Scope> inner = newScope(heap_, Ref<Scope>(&sc));
    return execStmts(list, *inner);
}

ctrl VM::execRest(const node* n, Scope& sc) {
    switch (n->kind) {
        case nodeKind::progNode: {
            step();
            const auto& p = Cast<progNode>(*n);
            hoistFns(p.stmts, sc);
            return execStmts(p.stmts, sc);
        }
        case nodeKind::fnDeclNode: {
            step();
            const auto& d = Cast<fnDeclNode>(*n);
            Value f = makeFn(sc, false, d.name, d.params, d.body, d.key());
            if (d.isAsync) f = asyncFn(std::move(f));
            sc.set(d.key(), f);
            return {ctrl::kNormal, std::move(f)};
        }
        case nodeKind::throwNode:
            step();
            throw jsThrow{eval(Cast<throwNode>(*n).expr, sc)};
        case nodeKind::breakNode: {
            step();
            const auto& b = Cast<breakNode>(*n);
            return {ctrl::kBreak, Value(), b.label.empty() ? nullptr : &b.label};
        }
        case nodeKind::continueNode: {
            step();
            const auto& b = Cast<continueNode>(*n);
            return {ctrl::kContinue, Value(), b.label.empty() ? nullptr : &b.label};
        }
        default:
            return {ctrl::kNormal, eval(n, sc)};
    }
}

ctrl VM::execLoopWhile(const whileNode& n, Scope& sc) {
    const std::string* lp = takeLabel();
    const std::string& label = lp == nullptr ? kNoLabel : *lp;
    bool up = false;
    if (!n.post && !isTruthy(eval(n.cond, sc))) return {};
    const bool scoped = n.ownScope.get([&] { return needsOwnScope(n.body); });
    for (;;) {
        step();  // a pass with an empty body and no test still counts
        Ref<Scope> pass = scoped ? newScope(heap_, Ref<Scope>(&sc)) : Ref<Scope>();
        ctrl c = execStmts(n.body, scoped ? *pass : sc);
        if (loopCtrl(c, label, up)) return up ? c : ctrl{};
        if (!isTruthy(eval(n.cond, sc))) return {};
    }
}

ctrl VM::execFor(const forNode& n, Scope& sc) {
    const std::string* lp = takeLabel();
    const std::string& label = lp == nullptr ? kNoLabel : *lp;
    bool up = false;
    Ref<Scope> loop = newScope(heap_, Ref<Scope>(&sc));
    if (n.init != nullptr) exec(n.init, *loop);
    const bool scoped = n.ownScope.get([&] { return needsOwnScope(n.body); });
    for (;;) {
        step();  // a pass with an empty body and no test still counts
        if (n.cond != nullptr && !isTruthy(eval(n.cond, *loop))) return {};
        Ref<Scope> pass = scoped ? newScope(heap_, loop) : Ref<Scope>();
        ctrl c = execStmts(n.body, scoped ? *pass : *loop);
        if (loopCtrl(c, label, up)) return up ? c : ctrl{};
        if (n.incr != nullptr) eval(n.incr, *loop);
    }
}

ctrl VM::execForIn(const forInNode& n, Scope& sc) {
    const std::string* lp = takeLabel();
    const std::string& label = lp == nullptr ? kNoLabel : *lp;
    bool up = false;
    Value obj = eval(n.obj, sc);
    std::vector<Value> items;
    if (n.of) {
        items = iterate(heap_, obj);
    } else {
        for (Str& k : enumKeys(obj)) items.emplace_back(std::move(k));
    }
    for (Value& item : items) {
        Ref<Scope> pass = newScope(heap_, Ref<Scope>(&sc));
        if (n.pat != nullptr) {
            bindPattern(n.pat, std::move(item), *pass);
        } else {
            pass->set(n.name, std::move(item));
        }
        ctrl c = execStmts(n.body, *pass);
        if (loopCtrl(c, label, up)) return up ? c : ctrl{};
    }
    return {};
}

ctrl VM::execSwitch(const switchNode& n, Scope& sc) {
    Value disc = eval(n.disc, sc);
    Ref<Scope> inner = newScope(heap_, Ref<Scope>(&sc));
    size_t entry = n.cases.size();
    for (size_t i = 0; i < n.cases.size(); ++i) {
        const switchCase& c = n.cases[i];
        if (c.isDefault) continue;
        if (strictEq(eval(c.test, *inner), disc)) {
            entry = i;
            break;
        }
    }
    if (entry == n.cases.size()) {
        for (size_t i = 0; i < n.cases.size(); ++i) {
            if (n.cases[i].isDefault) {
                entry = i;
                break;
            }
        }
    }
    for (size_t i = entry; i < n.cases.size(); ++i) {
        ctrl c = execStmts(n.cases[i].body, *inner);
        if (c.kind == ctrl::kBreak && c.label == nullptr) return {};
        if (c.kind != ctrl::kNormal) return c;
    }
    return {};
}

ctrl VM::execTry(const tryNode& n, Scope& sc) {
    ctrl result;
    // What the body or the catch body raised and finally must not lose.
    std::exception_ptr pending;
    auto runCatch = [&](Value caught) {
        try {
            Ref<Scope> cs = newScope(heap_, Ref<Scope>(&sc));
            if (!n.catchParam.empty()) cs->set(n.catchParam, std::move(caught));
            result = execStmts(n.catchBody, *cs);
        } catch (jsFault& g) {
            if (isLimit(g.err)) throw;
            pending = std::current_exception();
        } catch (jsThrow&) {
            pending = std::current_exception();
        }
    };
    try {
        Ref<Scope> inner = newScope(heap_, Ref<Scope>(&sc));
        result = execStmts(n.body, *inner);
    } catch (jsFault& f) {
        if (isLimit(f.err)) throw;
        if (n.hasCatch) {
            runCatch(Value::String("internal error: " + f.err.Message()));
        } else {
            pending = std::current_exception();
        }
    } catch (jsThrow& t) {
        if (n.hasCatch) {
            runCatch(std::move(t.val));
        } else {
            pending = std::current_exception();
        }
    }
    if (!n.finallyBody.empty()) {
        Ref<Scope> fs = newScope(heap_, Ref<Scope>(&sc));
        ctrl f = execStmts(n.finallyBody, *fs);
        if (f.kind != ctrl::kNormal) return f;
    }
    if (pending) std::rethrow_exception(pending);
    return result;
}

ctrl VM::execLabeled(const labeledNode& n, Scope& sc) {
    const std::string* saved = pendingLabel_;
    pendingLabel_ = &n.label;
    struct restore {
        VM& vm;
        const std::string* saved;
        ~restore() { vm.pendingLabel_ = saved; }
    } r{*this, saved};
    ctrl c = exec(n.body, sc);
    if (c.kind == ctrl::kBreak && c.label != nullptr && *c.label == n.label) return {};
    return c;
}

std::string errText(const Value& v) {
    if (const Object* o = v.as<Object>()) {
        const Value* name = o->Find("name");
        const Value* msg = o->Find("message");
        const bool hasName = name != nullptr && name->isString() && !name->str().empty();
        const bool hasMsg = msg != nullptr && msg->isString() && !msg->str().empty();
        if (hasName && hasMsg) return std::string(name->str()) + ": " + std::string(msg->str());
        if (hasMsg) return std::string(msg->str());
        if (hasName) return std::string(name->str());
    }
    return toStr(v);
}

base::Error errUncaught(const Value& v) {
    return base::Errorf("js: uncaught %s", errText(v));
}

}  // namespace zelko::js
